// The application main function that SDL2's shell calls once launching has
// finished: shows the launcher, waits for a game start, then runs the engine.
#pragma once

int SDL_main(int argc, char** argv);
