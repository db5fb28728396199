// The road from readFile to engine_main, with engine_main standing in for the
// engine boot: it records what SDL_main hands it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/dispatch/dispatch.h"
#include "host/fileutil/fileutil.h"
#include "host/foundation/run_loop.h"
#include "host/script/bridge_module.h"
#include "host/script/root_view.h"
#include "host/uikit/application.h"
#include "host/uikit/color.h"
#include "host/uikit/screen.h"
#include "host/uikit/window.h"
#include "launcher/config_single.h"
#include "launcher/list_view_controller.h"
#include "launcher/ren_file_reader_module.h"
#include "launcher/sdl_main.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// The app folder and home for the whole process: the main bundle is read once.
struct Environment {
  // bundle holds the Resources folder read as the main bundle. home serves as both RENHOST_HOME
  // and HOME.
  test::TempDir bundle, home;
  Environment() {
    // The nib description is copied from the source tree's resources, so ListViewController loads
    // that layout rather than a test-made one.
    test::writeFile(bundle / "Resources/ListViewController.nib.json",
                    test::readFile(RENHOST_SOURCE_DIR "/resources/ListViewController.nib.json"));
    // A minimal script bundle registering a Home component that renders nothing, which is enough
    // for the root script view to start.
    test::writeFile(bundle / "Resources/index.jsbundle",
                    "AppRegistry.registerComponent('Home', function () { return function () { return null; }; });\n");
    setenv("RENHOST_BUNDLE", bundle.str().c_str(), 1);
    setenv("RENHOST_HOME", home.str().c_str(), 1);
    setenv("HOME", home.str().c_str(), 1);
    // Fixes the screen at 1024x768. WindowPass expects this as every window's frame.
    setenv("RENHOST_SCREEN", "1024x768", 1);
    std::filesystem::create_directories(home / "Documents");
  }
};
// Built on first use and kept for the whole process, because the main bundle is read only once.
// Every GameStart SetUp calls it, so the variables are set before any host object reads them.
Environment& env() {
  static Environment e;
  return e;
}

std::string documents() { return (env().home / "Documents").string(); }

// A game folder under Documents with one file, so the preparation has work to do.
std::string gameFolder(const std::string& name) {
  std::string path = documents() + "/" + name;
  // A start is expected to produce base/game/script.rpy from this file, which shows the folder was
  // prepared under base.
  test::writeFile(path + "/game/script.rpy", "label start:\n    return\n");
  return path;
}

// What engine_main was handed, and the state of the windows at that moment.
struct EngineCall {
  int argc = 0;
  std::vector<std::string> argv;
  // Whether argv[argc] was null, as main's argument convention requires.
  bool argvNullTerminated = false;
  std::vector<host::UIWindowRef> windows;
  host::UIWindowRef key;
  std::vector<host::CGRect> frames;
  host::CGRect rootViewFrame;
  host::UIColorRef rootViewColor;
  bool rootViewIsScriptView = false;
};
// Points at engine_main's static record. It stays null until engine_main has run once.
EngineCall* lastEngineCall = nullptr;
int engineCalls = 0;

}  // namespace

// Outside the anonymous namespace so it has external linkage. It records the arguments, the window
// list, the key window and the ListViewController's root view at the moment of the call, then
// returns 42, which SDL_main's result is checked against.
int engine_main(int argc, char** argv) {
  ++engineCalls;
  static EngineCall call;
  // Reset on each call, so a second call keeps nothing from the first.
  call = EngineCall{};
  call.argc = argc;
  for (int i = 0; i < argc; ++i) call.argv.emplace_back(argv[i]);
  // Reads argv[argc], so callers must pass argc + 1 pointers.
  call.argvNullTerminated = argv[argc] == nullptr;
  auto& app = host::UIApplication::sharedApplication();
  call.windows = app.windows();
  call.key = app.keyWindow();
  for (auto& w : call.windows) {
    call.frames.push_back(w->frame());
    // Only a window whose root controller is a ListViewController fills the root view fields; the
    // other windows leave them at their defaults.
    if (auto c = std::dynamic_pointer_cast<ListViewController>(w->rootViewController())) {
      call.rootViewFrame = c->view()->frame();
      call.rootViewColor = c->view()->backgroundColor();
      call.rootViewIsScriptView = std::dynamic_pointer_cast<host::RCTRootView>(c->view()) != nullptr;
    }
  }
  lastEngineCall = &call;
  return 42;
}

namespace {

// A root view controller that takes start requests and only counts them.
class RequestCounter : public host::UIViewController {
 public:
  // Records the request's path as described text and starts nothing.
  void startpj(std::shared_ptr<host::NSDictionary> request) {
    paths.push_back(host::describe(request->objectForKeyedSubscript("path")));
  }
  std::vector<std::string> paths;
};
// Registers RequestCounter under its own class name with the startpj: selector and type encoding.
// Host dispatch by that selector then reaches this C++ method, which
// OnlyTheKeyWindowsRootControllerGetsARequest relies on.
const bool counterRegistered = host::ClassBuilder::make<RequestCounter, host::UIViewController>("GameStartTestCounter")
                                   .method("startpj:", "v24@0:8@16", &RequestCounter::startpj)
                                   .commit();

// Element 0 of the vector ConfigSingle holds, which is the engine root a start stored. Gives an
// empty string when no vector or no element 0 is stored.
std::string storedRoot() {
  char** argv = ConfigSingle::sharedConfigSingle()->getArgvs();
  return argv && argv[0] ? argv[0] : "";
}

class GameStart : public ::testing::Test {
 protected:
  // Marks this thread as main and drains the main run loop, so tasks and timers left by an earlier
  // test do not run inside this one.
  void SetUp() override {
    env();
    host::markMainThread();
    host::NSRunLoop::mainRunLoop()->runUntilIdle();
  }
  // A controller shown in a key window, as SDL_main leaves it for GoSelect.
  std::shared_ptr<ListViewController> shownController() {
    auto c = std::make_shared<ListViewController>();
    // Sized to the main screen's bounds and made key, because start requests go to the key
    // window's root controller.
    window = std::make_shared<host::UIWindow>()->initWithFrame(host::UIScreen::mainScreen().bounds());
    window->setRootViewController(c);
    window->makeKeyAndVisible();
    return c;
  }
  host::UIWindowRef window;
};

// Calls readFile as the framework does: on a serial queue of the module's own.
struct ModuleCall {
  host::dispatch_queue_t queue = host::dispatch_queue_create("RenFileReaderModule");
  std::shared_ptr<RenFileReaderModule> module = std::make_shared<RenFileReaderModule>();
  // Counts calls to either resolve or reject.
  std::atomic<int> settled{0};
  // Blocks until the module method has returned on the queue. Anything the method posts to the
  // main queue has not run yet, because this thread has not turned the main run loop.
  void readFile(host::NSStringRef path, host::NSStringRef version) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    auto resolve = std::make_shared<host::RCTPromiseResolveBlock>([this](const host::id&) { ++settled; });
    auto reject = std::make_shared<host::RCTPromiseRejectBlock>(
        [this](const std::string&, const std::string&, const host::id&) { ++settled; });
    // The block uses the local mutex, condition variable and flag by reference, so readFile must
    // not return before done is set. The wait below keeps that order.
    host::dispatch_async(queue, [&, path, version, resolve, reject] {
      host::send(host::Value(host::id(module)), "readFile:engineVersion:resolver:rejecter:",
                 {host::Value(host::id(path)), host::Value(host::id(version)), host::Value(host::id(resolve)),
                  host::Value(host::id(reject))});
      std::lock_guard lock(m);
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
};

// The module must appear in the bridge's module list under its own name. It must export readFile
// as method 1 with an empty jsName and the full selector text, with isSync false.
TEST_F(GameStart, ModuleIsExportedAsRenFileReaderModuleWithAnAsynchronousReadFile) {
  host::Class* cls = host::lookUpClass("RenFileReaderModule");
  ASSERT_NE(cls, nullptr);
  auto classes = host::RCTGetModuleClasses();
  EXPECT_NE(std::find(classes.begin(), classes.end(), cls), classes.end());
  EXPECT_EQ(host::RCTBridgeModuleNameForClass(cls), "RenFileReaderModule");
  auto* info = static_cast<const host::RCTMethodInfo*>(std::get<void*>(host::send(cls, "__rct_export__1")));
  EXPECT_STREQ(info->jsName, "");
  EXPECT_STREQ(info->objcName,
               "readFile:(NSString *)filePath engineVersion:(NSString *)version "
               "resolver:(RCTPromiseResolveBlock)resolve rejecter:(RCTPromiseRejectBlock)reject");
  EXPECT_FALSE(info->isSync);
}

// Worked timing: readFile stores the version at once on the module's queue and posts work to main.
// GoSelect then turns the main loop, and the start runs at least 0.5 s after the main task.
TEST_F(GameStart, ARequestStoresTheVersionAtOnceAndStartsHalfASecondAfterTheTask) {
  auto c = shownController();
  std::string game = gameFolder("Question");
  ModuleCall call;
  Clock::time_point taskRan{};
  call.readFile(host::NSString::make(game), host::NSString::make("8.0.3"));
  // Before the main-queue task has run.
  EXPECT_EQ(host::describe(ConfigSingle::sharedConfigSingle()->version()), "8.0.3");
  // Queued behind readFile's own main-queue task, so taskRan marks roughly when that task ran.
  host::dispatch_async(host::dispatch_get_main_queue(), [&] { taskRan = Clock::now(); });
  testing::internal::CaptureStderr();
  c->GoSelect();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - taskRan).count(), 0.5);
  EXPECT_FALSE(c->isgoing());
  EXPECT_NE(log.find("pathString[@] - " + game + "\n"), std::string::npos) << log;
  // The stored vector holds one argument, game/base, followed by a null pointer.
  EXPECT_EQ(ConfigSingle::sharedConfigSingle()->getArgc(), 1);
  EXPECT_EQ(storedRoot(), game + "/base");
  EXPECT_EQ(ConfigSingle::sharedConfigSingle()->getArgvs()[1], nullptr);
  EXPECT_TRUE(std::filesystem::exists(game + "/base/game/script.rpy"));  // the folder was prepared
  host::NSRunLoop::mainRunLoop()->runUntilIdle();
  // Neither resolve nor reject is called, even after the loop has drained.
  EXPECT_EQ(call.settled, 0);  // the promise stays pending
}

TEST_F(GameStart, TwoRequestsStartTwiceAndTheSecondWins) {
  auto c = shownController();
  std::string first = gameFolder("First"), second = gameFolder("Second");
  ModuleCall call;
  call.readFile(host::NSString::make(first), host::NSString::make("1"));
  call.readFile(host::NSString::make(second), host::NSString::make("2"));
  // Both starts are due within the same slice or the next; keep going until both ran.
  testing::internal::CaptureStderr();
  while (host::NSRunLoop::mainRunLoop()->timerCount() > 0 || storedRoot() != second + "/base") c->GoSelect();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("pathString[@] - " + first), std::string::npos);
  EXPECT_NE(log.find("pathString[@] - " + second), std::string::npos);
  EXPECT_LT(log.find("pathString[@] - " + first), log.find("pathString[@] - " + second));
  EXPECT_EQ(storedRoot(), second + "/base");
  EXPECT_EQ(host::describe(ConfigSingle::sharedConfigSingle()->version()), "2");
}

// startProject: is scheduled with a zero delay before GoSelect runs. GoSelect must still run one
// loop slice, which runs the earlier queued block and the start. It must then return without
// waiting for the 2 s timer.
TEST_F(GameStart, GoSelectRunsASliceEvenWhenTheStartIsAlreadyDueAndNoSliceAfterIt) {
  auto c = std::make_shared<ListViewController>();
  std::string game = gameFolder("Due");
  bool laterTimerFired = false, queuedRan = false;
  host::dispatch_async(host::dispatch_get_main_queue(), [&] { queuedRan = true; });
  host::performSelector(c, "startProject:",
                        host::NSArray::arrayWithObjects(
                            {host::NSDictionary::dictionaryWithObjects({{"path", host::NSString::make(game)}})}),
                        0);
  auto later =
      host::NSTimer::scheduledTimerWithTimeInterval(2.0, false, [&](host::NSTimer&) { laterTimerFired = true; });
  c->GoSelect();
  EXPECT_TRUE(queuedRan);
  EXPECT_EQ(storedRoot(), game + "/base");
  EXPECT_FALSE(laterTimerFired);  // the slice that ran startProject was the last
  // Stops the 2 s timer so it cannot fire in a later test's run loop.
  later->invalidate();
}

// startpj, called inside a main-queue task, must return with isgoing set and nothing stored yet.
// The root appears only after GoSelect's loop runs the delayed start.
TEST_F(GameStart, StartpjReturnsFirstAndLeavesTheFlagSet) {
  auto c = shownController();
  std::string game = gameFolder("Early");
  bool checked = false;
  host::dispatch_async(host::dispatch_get_main_queue(), [&] {
    std::string before = storedRoot();
    c->startpj(host::NSDictionary::dictionaryWithObjects({{"path", host::NSString::make(game)}}));
    EXPECT_TRUE(c->isgoing());
    EXPECT_EQ(storedRoot(), before);
    checked = true;
  });
  c->GoSelect();
  EXPECT_TRUE(checked);
  EXPECT_EQ(storedRoot(), game + "/base");
}

struct RootCase {
  const char* name;
  std::string path;
  std::string root;
};
class EngineRoot : public GameStart, public ::testing::WithParamInterface<RootCase> {};
// startProject joins the path with base and logs the raw path. "/games/q/" gives "/games/q/base"
// with no doubled slash, "" gives "base", and non-ASCII bytes pass through unchanged.
TEST_P(EngineRoot, IsThePathJoinedWithBase) {
  auto c = std::make_shared<ListViewController>();
  const auto& p = GetParam();
  testing::internal::CaptureStderr();
  c->startProject(host::NSArray::arrayWithObjects(
      {host::NSDictionary::dictionaryWithObjects({{"path", host::NSString::make(p.path)}})}));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(storedRoot(), p.root);
  EXPECT_NE(log.find("pathString[@] - " + p.path + "\n"), std::string::npos) << log;
}
INSTANTIATE_TEST_SUITE_P(Paths, EngineRoot,
                         ::testing::Values(RootCase{"plain", "/games/q", "/games/q/base"},
                                           RootCase{"trailingSlash", "/games/q/", "/games/q/base"},
                                           RootCase{"empty", "", "base"},
                                           RootCase{"nonAscii", "/games/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0",
                                                    "/games/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0/base"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Four steps follow: no key window, b as key, a key window without a root controller, and a null
// path. Only b's counter may record anything, and only once.
TEST_F(GameStart, OnlyTheKeyWindowsRootControllerGetsARequest) {
  auto makeWindow = [] {
    auto w = std::make_shared<host::UIWindow>()->initWithFrame({0, 0, 10, 10});
    w->setRootViewController(std::make_shared<RequestCounter>());
    return w;
  };
  auto a = makeWindow(), b = makeWindow(), noRoot = std::make_shared<host::UIWindow>()->initWithFrame({});
  auto count = [](const host::UIWindowRef& w) {
    // The static cast holds because a and b both have a RequestCounter as root. Only those two
    // windows are passed here.
    return std::static_pointer_cast<RequestCounter>(w->rootViewController())->paths;
  };

  startpjOnKeyWindow(host::NSString::make("/g/none"));  // none is key
  EXPECT_TRUE(count(a).empty());
  EXPECT_TRUE(count(b).empty());

  b->makeKeyAndVisible();
  startpjOnKeyWindow(host::NSString::make("/g/b"));
  EXPECT_TRUE(count(a).empty());
  EXPECT_EQ(count(b), std::vector<std::string>{"/g/b"});

  noRoot->makeKeyAndVisible();  // key, but no controller: nothing
  startpjOnKeyWindow(host::NSString::make("/g/x"));
  EXPECT_EQ(count(b).size(), 1u);

  b->makeKeyAndVisible();
  testing::internal::CaptureStderr();
  startpjOnKeyWindow(nullptr);  // a missing path starts nothing, and says so
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(b).size(), 1u);
  EXPECT_NE(log.find("no path"), std::string::npos) << log;
}

// viewDidAppear and viewDidDisappear leave isgoing false and keep the same RCTRootView with a
// white background. In WindowPass, after SDL_main's setup, the colour is systemBackgroundColor
// instead.
TEST_F(GameStart, AppearanceCallsChangeNothing) {
  auto c = std::make_shared<ListViewController>();
  auto view = c->view();
  c->viewDidAppear(true);
  c->viewDidDisappear(false);
  EXPECT_FALSE(c->isgoing());
  EXPECT_EQ(c->view(), view);
  EXPECT_TRUE(std::dynamic_pointer_cast<host::RCTRootView>(view));
  EXPECT_TRUE(host::sameColor(view->backgroundColor(), host::UIColor::whiteColor()));
}

// SDL_main from the nib to engine_main. Before it is called, `before` windows
// exist; `during` windows are made inside the launcher's run loop; the list
// handed to engine_main must then be as given, ending with the key window.
struct PassCase {
  const char* name;
  int before;
  int during;
};
class WindowPass : public GameStart, public ::testing::WithParamInterface<PassCase> {};
// SDL_main loads the launcher. The queued main task then adds the `during` windows and sends the
// start to the key window. engine_main must receive argv with only element 0 replaced, and every
// window framed to the screen.
TEST_P(WindowPass, EveryWindowNotKeyTakesTheLauncherFrameAndTheLastEndsKey) {
  std::vector<host::UIWindowRef> extra;
  for (int i = 0; i < GetParam().before; ++i)
    extra.push_back(std::make_shared<host::UIWindow>()->initWithFrame({1, 2, 3, 4}));
  std::string game = gameFolder(std::string("Pass") + GetParam().name);
  // Runs inside SDL_main's launcher loop, so windows made here come after the launcher's window in
  // the list.
  host::dispatch_async(host::dispatch_get_main_queue(), [&] {
    for (int i = 0; i < GetParam().during; ++i)
      extra.push_back(std::make_shared<host::UIWindow>()->initWithFrame({5, 6, 7, 8}));
    startpjOnKeyWindow(host::NSString::make(game));
  });
  std::string a0 = "renhost", a1 = "first", a2 = "second";
  // argv is null-terminated like main's. SDL_main rewrites element 0 of this caller's array in
  // place, as the argv[0] check below shows.
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  engineCalls = 0;
  EXPECT_EQ(SDL_main(3, argv), 42);
  ASSERT_EQ(engineCalls, 1);
  const EngineCall& call = *lastEngineCall;

  // Only element 0 changes.
  EXPECT_EQ(call.argc, 3);
  EXPECT_EQ(call.argv, (std::vector<std::string>{game + "/base", "first", "second"}));
  EXPECT_TRUE(call.argvNullTerminated);
  EXPECT_EQ(std::string(argv[0]), game + "/base");

  // The launcher's root view after set-up.
  const host::CGRect screen{0, 0, 1024, 768};
  EXPECT_TRUE(call.rootViewIsScriptView);
  EXPECT_EQ(call.rootViewFrame, screen);
  EXPECT_TRUE(host::sameColor(call.rootViewColor, host::UIColor::systemBackgroundColor()));
  EXPECT_FALSE(host::sameColor(call.rootViewColor, host::UIColor::whiteColor()));

  // With before = 1 and during = 0, for example, two windows are expected: the earlier one, then
  // the launcher's window as the key window.
  ASSERT_EQ(call.windows.size(), static_cast<std::size_t>(GetParam().before + 1 + GetParam().during));
  EXPECT_EQ(call.key, call.windows.back());
  for (const auto& frame : call.frames) EXPECT_EQ(frame, screen);
}
INSTANTIATE_TEST_SUITE_P(Lists, WindowPass,
                         ::testing::Values(PassCase{"LauncherAlone", 0, 0}, PassCase{"OtherBefore", 1, 0},
                                           PassCase{"OtherAfter", 0, 1}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Both starts are queued in one main task. The 700 ms sleep makes both due before the loop looks
// again, and engine_main must see only the second root.
TEST_F(GameStart, SDLMainUsesTheVectorStoredLast) {
  std::string first = gameFolder("LastA"), second = gameFolder("LastB");
  host::dispatch_async(host::dispatch_get_main_queue(), [&] {
    startpjOnKeyWindow(host::NSString::make(first));
    startpjOnKeyWindow(host::NSString::make(second));
    // Both starts are due by the time the loop looks again, so both run before
    // the launcher's loop ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  });
  std::string a0 = "renhost";
  char* argv[] = {a0.data(), nullptr};
  EXPECT_EQ(SDL_main(1, argv), 42);
  ASSERT_NE(lastEngineCall, nullptr);
  EXPECT_EQ(lastEngineCall->argv, std::vector<std::string>{second + "/base"});
}

}  // namespace
