// The process may end while the script thread and the module queues still run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/host/script/script_probe.h"

namespace script_test {
namespace {

// Parameterized by a Home body: one leaves the script thread idle after its calls, the other keeps
// it spinning in an endless loop.
class ScriptBridgeExit : public ScriptBridge, public testing::WithParamInterface<const char*> {};

TEST_P(ScriptBridgeExit, TheProcessEndsCleanlyWhileScriptAndModuleThreadsLive) {
  // The "threadsafe" style re-executes the test binary for the child instead of forking a process
  // that already has other threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string body = GetParam();
  // The child exits while the script thread and module queues still run, and passes only if it
  // ends with code 0 rather than crashing on the way out.
  EXPECT_EXIT(
      {
        probe().reset();
        auto view = rootView(home(body));
        probe().waitFor(1);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptBridgeExit,
                         testing::Values("NativeModules.Probe.record('idle'); NativeModules.Probe.readFile('/g', '7');",
                                         "NativeModules.Probe.record('busy'); for (;;) {}"));

}  // namespace
}  // namespace script_test
