// FileFilter: class operations for the file work around a game folder.
#pragma once

#include "host/foundation/foundation.h"
#include "host/runtime/runtime.h"

class FileFilter : public host::NSObject {
 public:
  // Game folder preparation. Each takes an absolute path under one of the
  // application's standard folders; any other path is left alone.

  // At the first start of game folder G (no item "base" in it) moves G's
  // top-level regular files and folders into the engine root G/base; then, at
  // every start, unzipRenpyFile with the engine root.
  static void rebaseRenpyFile(host::NSStringRef path);
  // Extracts the engine payload over engine root R, and the font archive into
  // R/game when R/game/DejaVuSans.ttf is missing after that.
  static void unzipRenpyFile(host::NSStringRef path);
  // Lets G/save replace the save folder G/base/game/saves (removed only after a
  // good copy) and makes sure the save folder exists.
  static void newSavePatj(host::NSStringRef path);
};
