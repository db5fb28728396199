/*
 * Resolves each Avahi function listed in the definitions file from the two client libraries, once
 * per process, and caches whether usableBy accepts them.
 */
#include "host/http/avahi_library.h"

#include "host/dynlib/dynamic_library.h"

namespace host::http {

bool AvahiLibraryLoaded() {
  static const bool loaded = [] {
    DynamicLibrary common("libavahi-common.so.3"), client("libavahi-client.so.3");
#define AVAHI_FUNCTION(library, name) library.resolve(name, #name);
#include "host/http/avahi_functions.def"
#undef AVAHI_FUNCTION
    return usableBy("BonjourService", common, client);
  }();
  return loaded;
}

}  // namespace host::http
