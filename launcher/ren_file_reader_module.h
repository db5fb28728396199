// The launcher script's native module: readFile(path, version) starts a game.
#pragma once

#include "host/foundation/foundation.h"
#include "host/script/bridge_module.h"

class RenFileReaderModule : public host::NSObject {
 public:
  // On the module's queue: keeps the version and posts startpjOnKeyWindow with
  // the path to the main queue. The promise is left pending.
  void readFile(host::NSStringRef filePath, host::NSStringRef version, host::RCTPromiseResolveBlockRef resolve,
                host::RCTPromiseRejectBlockRef reject);
};

// The main-queue task: hands {"path": path} to the root view controller of
// each window that is key when it is reached.
void startpjOnKeyWindow(host::NSStringRef path);
