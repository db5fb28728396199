#include "host/uikit/sdl_library.h"

#include <dlfcn.h>

namespace host {

void* SDLLibraryFunction(const char* name) {
  static void* const lib = [] {
    void* handle = ::dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    return handle ? handle : ::dlopen("libSDL2-2.0.so.0", RTLD_LAZY);
  }();
  return lib ? ::dlsym(lib, name) : nullptr;
}

}  // namespace host
