// libSDL2's own definitions of its functions. The process stands in for some
// SDL functions (the engine phase's window registration and event pump);
// whoever needs SDL's behaviour itself asks here. The library is named rather
// than reached with RTLD_NEXT, which finds it only from an object loaded
// before it.
#pragma once

namespace host {

// The function of that name in libSDL2, or null (dlerror() tells why).
void* SDLLibraryFunction(const char* name);

template <class F>
F SDLLibraryFunction(const char* name) {
  return reinterpret_cast<F>(SDLLibraryFunction(name));
}

}  // namespace host
