// Boots the engine once, as SDL_main does, with this program's arguments after
// its own name as the engine's argument vector, and exits with its status.
#include "engine_boot/engine_boot.h"

int main(int argc, char** argv) { return engine_main(argc - 1, argv + 1); }
