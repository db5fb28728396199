// The process entry: hands the arguments and SDL_main to SDL2's shell.
#include "host/app_shell/app_shell.h"
#include "launcher/sdl_main.h"

int main(int argc, char** argv) { return host::SDL_UIKitRunApp(argc, argv, SDL_main); }
