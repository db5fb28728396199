/*
 * Checks that SDL_UIKitRunApp calls the given main function once, on the main thread, with a copy
 * of the arguments, in the bundle's Resources folder, while a launch window is shown that the
 * first run-loop turn hides, and then returns that function's status. mainFunction writes what it
 * observes into the global seen, which each case resets before the call and checks afterwards.
 * Work that mainFunction leaves queued must run before the shell returns. The two cases differ
 * only in whether RENPY_PLATFORM is set beforehand.
 */
#include "host/app_shell/app_shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/dispatch/dispatch.h"
#include "host/foundation/bundle.h"
#include "host/foundation/run_loop.h"
#include "host/uikit/application.h"
#include "tests/support/temp_dir.h"

namespace {

// What the main function saw when the shell called it.
struct Seen {
  int calls = 0;
  bool onMainThread = false;
  std::vector<std::string> argv;
  bool argvNullTerminated = false;
  std::vector<char*> pointers;
  std::string cwd;
  std::string platform;
  bool launchWindowShown = false;
  double launchLevel = 0;
  bool launchHiddenInFirstTurn = false;
  bool delayedWorkRan = false;
} seen;

int mainFunction(int argc, char** argv) {
  ++seen.calls;
  seen.onMainThread = host::isMainThread();
  for (int i = 0; i < argc; ++i) {
    seen.argv.emplace_back(argv[i]);
    seen.pointers.push_back(argv[i]);
  }
  // The copy must keep the null entry after the last argument, as a real argv does.
  seen.argvNullTerminated = argv[argc] == nullptr;
  seen.cwd = std::filesystem::current_path().string();
  const char* platform = std::getenv("RENPY_PLATFORM");
  seen.platform = platform ? platform : "";
  auto delegate = host::SDLUIKitDelegate::sharedAppDelegate();
  auto launch = delegate ? delegate->launchWindow() : nullptr;
  if (launch) {
    seen.launchWindowShown = !launch->hidden();
    seen.launchLevel = launch->windowLevel();
    // launch.reset() drops this function's own reference, so the weak pointer expires only if the
    // shell also let go of the window when hiding it.
    std::weak_ptr<host::UIWindow> weak = launch;
    launch.reset();
    // hideLaunchScreen was scheduled just before this call: it runs in the first turn.
    host::NSRunLoop::currentRunLoop()->runMode(host::NSDefaultRunLoopMode,
                                               host::NSDate::dateWithTimeIntervalSinceNow(1));
    seen.launchHiddenInFirstTurn = weak.expired() && !delegate->launchWindow();
  }
  // Work left behind when the main function returns is still done before the shell returns.
  host::NSTimer::scheduledTimerWithTimeInterval(0.1, false, [](host::NSTimer&) {
    host::dispatch_async(host::dispatch_get_main_queue(), [] { seen.delayedWorkRan = true; });
  });
  return 7;
}

struct Case {
  const char* name;
  const char* platformBefore;  // null: unset
  std::string platformSeen;
};

class AppShell : public ::testing::TestWithParam<Case> {};

TEST_P(AppShell, CallsTheMainFunctionOnceWithACopyOfTheArgumentsAndEndsWithItsStatus) {
  // The main bundle is read once per process: one app folder for every case.
  static test::TempDir bundle;
  std::filesystem::create_directories(bundle / "Resources");
  setenv("RENHOST_BUNDLE", bundle.str().c_str(), 1);
  // Starting from "/" means the Resources check below can pass only if the shell changed the
  // directory itself.
  std::filesystem::current_path("/");
  if (GetParam().platformBefore)
    setenv("RENPY_PLATFORM", GetParam().platformBefore, 1);
  else
    unsetenv("RENPY_PLATFORM");
  // seen is global, so the previous case's records are cleared before the call.
  seen = Seen{};
  std::string a0 = "renhost", a1 = "/some/root", a2 = "quit";
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};

  int status = host::SDL_UIKitRunApp(3, argv, mainFunction);

  EXPECT_EQ(status, 7);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_TRUE(seen.onMainThread);
  EXPECT_EQ(seen.argv, (std::vector<std::string>{"renhost", "/some/root", "quit"}));
  EXPECT_TRUE(seen.argvNullTerminated);
  // Each pointer the function received must differ from the caller's pointer at the same index.
  for (std::size_t i = 0; i < seen.pointers.size(); ++i) EXPECT_NE(seen.pointers[i], argv[i]) << "not a copy";
  EXPECT_EQ(std::filesystem::canonical(seen.cwd), std::filesystem::canonical(bundle / "Resources"));
  EXPECT_EQ(seen.platform, GetParam().platformSeen);
  EXPECT_TRUE(seen.launchWindowShown);
  EXPECT_EQ(seen.launchLevel, host::UIWindowLevelNormal + 1);
  EXPECT_TRUE(seen.launchHiddenInFirstTurn);
  EXPECT_TRUE(seen.delayedWorkRan);
  EXPECT_TRUE(host::UIApplication::sharedApplication().windows().empty());
}

// leftAbsent unsets RENPY_PLATFORM and expects the function to see it still unset ("");
// keptWhenGiven expects the given value to pass through unchanged.
INSTANTIATE_TEST_SUITE_P(Platform, AppShell,
                         ::testing::Values(Case{"leftAbsent", nullptr, ""},
                                           Case{"keptWhenGiven", "ios-arm64", "ios-arm64"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
