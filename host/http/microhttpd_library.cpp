/*
 * Resolves each function named in the libmicrohttpd definitions file on the first call and caches,
 * for the process, whether usableBy accepts them.
 */
#include "host/http/microhttpd_library.h"

#include "host/dynlib/dynamic_library.h"

namespace host {

bool MicrohttpdLibraryLoaded() {
  static const bool loaded = [] {
    DynamicLibrary microhttpd("libmicrohttpd.so.12");
#define MICROHTTPD_FUNCTION(name) microhttpd.resolve(name, #name);
#include "host/http/microhttpd_functions.def"
#undef MICROHTTPD_FUNCTION
    return microhttpd.usableBy("WebServer");
  }();
  return loaded;
}

}  // namespace host
