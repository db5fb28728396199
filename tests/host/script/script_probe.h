// A module class for the script framework's tests: it records each call with
// the thread it arrived on, and keeps readFile's promise blocks for the test.
// The fixture writes bundles into a fresh folder and makes root views on them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/script/bridge_module.h"
#include "host/script/root_view.h"
#include "host/script/script_bridge.h"
#include "tests/support/temp_dir.h"

namespace script_test {

struct Call {
  std::string text;
  std::thread::id thread;
  bool onMain;
};

struct Probe {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Call> calls;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  host::RCTPromiseResolveBlockRef keptResolve;
  host::RCTPromiseRejectBlockRef keptReject;

  void add(std::string text);
  // Waits for n calls; a bounded wait, so that a missing call fails the test instead of hanging it.
  std::vector<Call> waitFor(std::size_t n);
  std::vector<std::string> texts(std::size_t n);
  void reset();
};

Probe& probe();

class ScriptBridge : public testing::Test {
 protected:
  void SetUp() override;

  // Writes a bundle and gives its file URL.
  host::NSStringRef bundle(const std::string& source, const std::string& name = "index.jsbundle");
  // A bundle whose "Home" runs body with props in scope.
  host::NSStringRef home(const std::string& body);
  host::RCTRootViewRef rootView(host::NSStringRef url, std::shared_ptr<host::NSDictionary> props = nullptr);
  // Lets the script thread finish what it was given, then runs what it posted to the main queue.
  static void settle(const host::RCTRootViewRef& view);

  test::TempDir dir;
};

}  // namespace script_test
