// The engine phase on this host, as SDL's UIKit backend gives it on the device:
//
// - SDL_PumpEvents, SDL_PollEvent, SDL_WaitEvent and SDL_WaitEventTimeout (through
//   which the engine pumps and reads its events every frame) do SDL's work, then
//   turn the main queue on the main thread, as the device's backend turns the
//   main run loop inside its event pump. Tasks posted during a frame (the movie
//   overlay's frame copy) run before the engine's next frame. Then the render
//   server gets the engine windows' visible player layers, which it shows over
//   the engine's picture, as the device's render server composites them.
// - SDL_CreateWindow registers the engine's window as an application window: a
//   UIWindow whose root view stands for SDL's view, key and visible when the SDL
//   window is shown, and following the SDL window's size at each pump.
//   SDL_ShowWindow makes it key, SDL_DestroyWindow lets it go.
//
// These are defined in the executable and exported, so the engine's compiled
// modules bind to them instead of libSDL2's, which they call in turn.
#pragma once

#include "host/uikit/window.h"

struct SDL_Window;

namespace host {

// The application window registered for an SDL window, or none.
UIWindowRef windowForSDLWindow(SDL_Window* window);

}  // namespace host
