/*
 * Runs the launch sequence on the calling thread and returns once the main run loop has nothing
 * left to run.
 */
#include "host/uikit/application_main.h"

#include "host/dispatch/dispatch.h"
#include "host/foundation/run_loop.h"
#include "host/uikit/application.h"

namespace host {

int UIApplicationMain(int argc, char** argv, const std::shared_ptr<UIApplicationDelegate>& delegate) {
  (void)argc;
  (void)argv;
  // Marked first, so that the delegate's launch code runs on a thread already known as main.
  markMainThread();
  auto loop = NSRunLoop::mainRunLoop();
  if (delegate) delegate->didFinishLaunchingWithOptions(UIApplication::sharedApplication(), nullptr);
  loop->runUntilIdle();
  return 0;
}

}  // namespace host
