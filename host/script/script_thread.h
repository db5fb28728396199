// The script bridge's script thread.
#pragma once

#include <exception>
#include <functional>
#include <utility>

#include "host/dispatch/dispatch.h"
#include "host/foundation/foundation.h"

namespace host {

// The script thread: a serial queue whose tasks, should one fail, are logged.
class ScriptThread {
 public:
  using Task = std::function<void()>;

  bool post(Task task) { return queue_.post(guarded(std::move(task))); }
  // last runs after every task posted so far, and nothing runs after it.
  void closeWith(Task last) { queue_.close(last ? guarded(std::move(last)) : Task()); }
  bool isCurrent() const { return queue_.isCurrent(); }

 private:
  static Task guarded(Task task) {
    return [task = std::move(task)] {
      try {
        task();
      } catch (const std::exception& e) {
        NSLog("RCTBridge: a script-thread task failed: {}", e.what());
      }
    };
  }

  SerialQueue queue_{"renhost.script"};
};

}  // namespace host
