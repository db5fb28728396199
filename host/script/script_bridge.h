// The script bridge: one JavaScriptCore context on a script thread of its own,
// with the framework's globals (AppRegistry, NativeModules, console) and the
// registered native modules, each with a serial queue of its own.
//
// All script work happens on the script thread; other threads post to it. The
// bridge never needs the main thread.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/dispatch/dispatch.h"
#include "host/foundation/foundation.h"
#include "host/runtime/runtime.h"

namespace host {

class RCTBridge {
 public:
  // Called on the script thread: the empty text on success, else what failed.
  using Completion = std::function<void(const std::string& error)>;

  // Reads the module list, makes the modules' queues and starts the script
  // thread, which sets up the globals and then evaluates the bundle file at
  // bundlePath (a path or a "file://" URL). loaded reports the outcome.
  explicit RCTBridge(std::string bundlePath, Completion loaded = {});
  // Runs the tasks already posted, then ends the script thread and the context.
  // A module call still queued finds the bridge gone and does nothing to the script.
  ~RCTBridge();
  RCTBridge(const RCTBridge&) = delete;
  RCTBridge& operator=(const RCTBridge&) = delete;

  // Runs the root module registered under moduleName with AppRegistry, with the
  // properties as its props (dictionaries become objects, arrays arrays,
  // strings strings, NSNumbers numbers). Does nothing but report when the bundle
  // failed to load.
  void runApplication(const std::string& moduleName, std::shared_ptr<NSDictionary> initialProperties,
                      Completion done = {});

  // Runs task on the script thread with the bridge's context, after what was
  // posted before. False when the script thread has ended.
  bool dispatchToScriptThread(std::function<void(JSGlobalContextRef)> task);
  // Returns once everything posted to the script thread before the call has run.
  // On the script thread itself it returns at once.
  void waitForScriptThread();
  bool isScriptThread() const;

  // The serial queue on which the module of that script-side name gets its
  // calls, or none for an unknown name.
  dispatch_queue_t methodQueueForModule(std::string_view moduleName) const;
  // The script-side names of the modules, in registration order.
  std::vector<std::string> moduleNames() const;
  const std::string& bundlePath() const { return bundle_path_; }

  struct Impl;

 private:
  std::string bundle_path_;
  std::shared_ptr<Impl> impl_;
};

// Conversions between the script's values and objects; script thread only.
// Objects: NSString, NSNumber, NSArray, NSDictionary; none is null; other
// objects cannot cross and become null (logged).
JSValueRef RCTValueToScript(JSContextRef ctx, const Value& value);
JSValueRef RCTObjectToScript(JSContextRef ctx, const id& object);
// Strings, numbers, booleans, arrays and plain objects; null and undefined give
// none. A function, nesting deeper than 64 levels, or more than 2^20 values in
// all, sets *exception to a TypeError.
id RCTObjectFromScript(JSContextRef ctx, JSValueRef value, JSValueRef* exception);
// The text of a script value, as String(value) gives it.
std::string RCTStringFromScript(JSContextRef ctx, JSValueRef value);

}  // namespace host
