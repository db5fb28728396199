/*
 * Opens libSDL2 by name on the first call and looks up symbols in it.
 */
#include "host/uikit/sdl_library.h"

#include "host/dynlib/dynamic_library.h"

namespace host {

void* SDLLibraryFunction(const char* name) {
  static const DynamicLibrary lib("libSDL2-2.0.so.0");
  return lib.symbol(name);
}

}  // namespace host
