// libcurl, opened with the web view's first load. Its functions are pointers
// of the same names in namespace host, found before the library's own
// declarations; a call left to the library itself fails the link.
#pragma once

#include <curl/curl.h>

namespace host {

#define CURL_FUNCTION(name) inline decltype(&::name) name = nullptr;
#include "host/webkit/curl_functions.def"
#undef CURL_FUNCTION

// Loads the library and sets the functions on the first call; false (logged
// once) when it or one of them is missing. Call it before any of the functions.
bool CurlLibraryLoaded();

}  // namespace host
