// libmicrohttpd, opened when a web server first listens. Its functions are
// pointers of the same names in namespace host, found before the library's
// own declarations; a call left to the library itself fails the link.
#pragma once

#include <sys/socket.h>

#include <cstdarg>
#include <cstdint>

#include <microhttpd.h>

namespace host {

#define MICROHTTPD_FUNCTION(name) inline decltype(&::name) name = nullptr;
#include "host/http/microhttpd_functions.def"
#undef MICROHTTPD_FUNCTION

// Loads the library and sets the functions on the first call; false (logged
// once) when it or one of them is missing. Call it before any of the functions.
bool MicrohttpdLibraryLoaded();

}  // namespace host
