/*
 * Opens a library by soname, first reusing a copy the process already has loaded. It records the
 * first failure from opening the library or resolving one of its functions, and usableBy reports
 * that failure under the user's name.
 */
#include "host/dynlib/dynamic_library.h"

#include <dlfcn.h>

#include "host/foundation/foundation.h"

namespace host {

namespace {

std::string lastError(const char* fallback) {
  const char* e = ::dlerror();
  return e ? e : fallback;
}

}  // namespace

DynamicLibrary::DynamicLibrary(const char* soname) : soname_(soname) {
  // RTLD_NOLOAD only finds an already loaded copy and never loads one.
  handle_ = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle_) {
    ::dlerror();  // not loaded yet is no failure
    handle_ = ::dlopen(soname, RTLD_LAZY);
  }
  if (!handle_) failure_ = lastError("cannot be opened");
}

void* DynamicLibrary::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void* DynamicLibrary::resolveSymbol(const char* name) {
  if (!handle_) return nullptr;
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  // Only the first failure is kept; later missing symbols leave it unchanged.
  if (!address && failure_.empty()) failure_ = lastError("a function is missing");
  return address;
}

bool DynamicLibrary::usableBy(std::string_view user) const {
  if (isComplete()) return true;
  NSLog("{}: cannot use {}: {}", user, soname_, failure_);
  return false;
}

}  // namespace host
