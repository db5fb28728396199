// Runs engine_main with this program's arguments after its own name, as SDL_main does.
#include "engine_boot/engine_boot.h"

int main(int argc, char** argv) { return engine_main(argc - 1, argv + 1); }
