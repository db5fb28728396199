// The presenter's input: SDL's mouse and keyboard events of the launcher
// window, handed to the event router.
#pragma once

#include <SDL.h>

namespace host {

enum class UIPresenterEventResult {
  Ignored,  // not the launcher window's, or nothing the router takes
  Handled,
  Exposed,  // the window is shown or exposed: the next frame is drawn in full
};

// Closing the launcher window ends the process.
UIPresenterEventResult UIPresenterHandleEvent(const SDL_Event& e, Uint32 windowId);

}  // namespace host
