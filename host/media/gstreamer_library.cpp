/*
 * Opens the three GStreamer libraries and resolves each listed function from its own library, only
 * once.
 */
#include "host/media/gstreamer_library.h"

#include "host/dynlib/dynamic_library.h"

namespace host {

bool GStreamerLibraryLoaded() {
  // The static result is computed on the first call; later calls return it without loading again.
  static const bool loaded = [] {
    DynamicLibrary core("libgstreamer-1.0.so.0"), app("libgstapp-1.0.so.0"), video("libgstvideo-1.0.so.0");
#define GSTREAMER_FUNCTION(library, name) library.resolve(name, #name);
#include "host/media/gstreamer_functions.def"
#undef GSTREAMER_FUNCTION
    return usableBy("AVPlayer", core, app, video);
  }();
  return loaded;
}

}  // namespace host
