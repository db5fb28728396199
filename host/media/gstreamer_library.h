// GStreamer, opened when the first player is made. Its functions are pointers
// of the same names in namespace host, so that the player's code (and the
// library's macros, such as GST_BIN) reads as GStreamer's and finds them
// first; a call left to the library itself fails the link, as it is not linked.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

namespace host {

#define GSTREAMER_FUNCTION(library, name) inline decltype(&::name) name = nullptr;
#include "host/media/gstreamer_functions.def"
#undef GSTREAMER_FUNCTION

// Loads the libraries and sets the functions on the first call; false (logged
// once) when one of them is missing. Call it before any of the functions.
bool GStreamerLibraryLoaded();

}  // namespace host
