// Avahi's client, opened when a service is first published. Its functions are
// pointers of the same names in namespace host::http, found before the
// library's own declarations; a call left to the library itself fails the link.
#pragma once

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

namespace host::http {

#define AVAHI_FUNCTION(library, name) inline decltype(&::name) name = nullptr;
#include "host/http/avahi_functions.def"
#undef AVAHI_FUNCTION

// Loads the libraries and sets the functions on the first call; false (logged
// once) when one of them is missing. Call it before any of the functions.
bool AvahiLibraryLoaded();

}  // namespace host::http
