// UIApplicationMain and the application delegate.
#pragma once

#include <memory>

#include "host/foundation/foundation.h"
#include "host/runtime/runtime.h"

namespace host {

class UIApplication;

class UIApplicationDelegate : public NSObject {
 public:
  virtual bool didFinishLaunchingWithOptions(UIApplication& application, const std::shared_ptr<NSDictionary>& options) {
    (void)application;
    (void)options;
    return true;
  }
};

// Marks the calling thread as the main thread, tells the delegate that
// launching has finished, then runs the main run loop. On the platform this
// never returns; on this host it returns 0 once the run loop has idled out
// (no main-queue task and no one-shot timer left), so that the process can end.
int UIApplicationMain(int argc, char** argv, const std::shared_ptr<UIApplicationDelegate>& delegate);

}  // namespace host
