/*
 * Opens libcurl once per process, in a function-local static, and resolves each listed function
 * into its pointer.
 */
#include "host/webkit/curl_library.h"

#include "host/dynlib/dynamic_library.h"

namespace host {

bool CurlLibraryLoaded() {
  static const bool loaded = [] {
    DynamicLibrary curl("libcurl.so.4");
#define CURL_FUNCTION(name) curl.resolve(name, #name);
#include "host/webkit/curl_functions.def"
#undef CURL_FUNCTION
    return curl.usableBy("WKWebView");
  }();
  return loaded;
}

}  // namespace host
