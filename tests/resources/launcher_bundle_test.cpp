// The sample launcher (resources/index.jsbundle) on the headless model: what it
// lists for a Documents folder, what a press on a game starts, an alert shown
// over it; and that a headless run never touches SDL's video.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "host/app_shell/app_shell.h"
#include "host/dispatch/dispatch.h"
#include "host/foundation/run_loop.h"
#include "host/script/components.h"
#include "host/script/root_view.h"
#include "host/uikit/event_router.h"
#include "host/uikit/presenter.h"
#include "host/uikit/window.h"
#include "launcher/config_single.h"
#include "launcher/file_filter.h"
#include "tests/support/script_views.h"
#include "tests/support/temp_dir.h"

namespace {

using test::runUntil;
using test::texts;

// Walks the tree depth first, parent before children, so rows come out in the order the list shows
// them and rows[0] is the first listed item.
void collectRows(const host::UIViewRef& view, std::vector<std::shared_ptr<host::RCTRow>>& out) {
  if (auto r = std::dynamic_pointer_cast<host::RCTRow>(view)) out.push_back(r);
  for (const auto& sub : view->subviews()) collectRows(sub, out);
}

// Stands for the launcher view controller: takes the start requests.
class StartProbe : public host::UIViewController {
 public:
  // Records the request's "path" string, or "(none)" when the request is null or holds no string
  // there.
  void startpj(std::shared_ptr<host::NSDictionary> request) {
    auto path = request ? std::dynamic_pointer_cast<host::NSString>(request->objectForKeyedSubscript("path")) : nullptr;
    requests.push_back(path ? path->str() : "(none)");
  }
  std::vector<std::string> requests;
};
// Runs at namespace scope before any test, so the class exists under this name when show() looks
// it up; the encoding describes a void method taking one object argument.
const bool registered = host::ClassBuilder::make<StartProbe, host::UIViewController>("LauncherBundleStartProbe")
                            .method("startpj:", "v24@0:8@16", &StartProbe::startpj)
                            .commit();

// Each test gets a new temporary home with its own Documents folder, so no listing carries over
// from another test.
class SampleLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    host::markMainThread();
    setenv("RENHOST_HOME", home.str().c_str(), 1);
    // The empty-folder test expects docs() in the launcher's text, so the Documents path the
    // launcher reports has to come from this temporary home.
    setenv("HOME", home.str().c_str(), 1);
    // Made up front, so tests that write no files still have the folder.
    std::filesystem::create_directories(docs());
  }
  void TearDown() override {
    if (window) window->setHidden(true);
  }
  std::filesystem::path docs() const { return home / "Documents"; }

  void show() {
    // Made through the runtime class lookup so the object carries the registered startpj: method;
    // the static cast relies on that lookup returning the probe class.
    controller = std::static_pointer_cast<StartProbe>(host::newObject(host::lookUpClass("LauncherBundleStartProbe")));
    // Loads the sample bundle from the source tree with the "Home" module name and no properties.
    root = std::make_shared<host::RCTRootView>()->initWithBundleURL(
        host::NSString::make(RENHOST_SOURCE_DIR "/resources/index.jsbundle"), host::NSString::make("Home"), nullptr,
        nullptr);
    controller->setView(root);
    window = std::make_shared<host::UIWindow>()->initWithFrame(host::CGRectMake(0, 0, 800, 600));
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
  }
  // Null until the bundle has rendered its first view, which is why shows() polls instead of
  // checking once.
  host::UIViewRef content() {
    for (const auto& sub : root->subviews())
      if (std::dynamic_pointer_cast<host::RCTUIView>(sub)) return sub;
    return nullptr;
  }
  // Polls via runUntil, so the bundle's asynchronous rendering gets run-loop turns while this
  // waits.
  bool shows(const std::string& text) {
    return runUntil([&] { return content() && texts(content()).find(text) != std::string::npos; });
  }

  test::TempDir home;
  std::shared_ptr<StartProbe> controller;
  std::shared_ptr<host::RCTRootView> root;
  host::UIWindowRef window;
};

TEST_F(SampleLauncher, ListsEachGameWithItsKindAndLeavesOtherItemsOut) {
  test::writeFile(docs() / "the_question/game/script.rpy", "label start:\n    return\n");
  test::writeFile(docs() / "prepared/base/game/script.rpy", "");
  test::writeFile(docs() / "engine/renpy/__init__.py", "");
  test::writeFile(docs() / "movie.swf", "FWS");
  test::writeFile(docs() / "notes/readme.txt", "not a game");
  test::writeFile(docs() / ".hidden/game/script.rpy", "");
  show();
  ASSERT_TRUE(shows("the_question"));
  // Items come in name order, joined by "|": engine counts as a Ren'Py game through
  // renpy/__init__.py, prepared through base/game, while notes with only a text file and the
  // dot-named folder are left out.
  EXPECT_EQ(texts(content()),
            "Games|engine|Ren'Py game|movie.swf|Flash movie|prepared|Ren'Py game|the_question|Ren'Py game|");
  std::vector<std::shared_ptr<host::RCTRow>> rows;
  collectRows(content(), rows);
  // Four rows for the four items; the "Games" title is no row.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[0]->isEnabled());
  EXPECT_FALSE(rows[1]->isEnabled()) << "a Flash movie cannot be started";
}

TEST_F(SampleLauncher, AnEmptyDocumentsFolderSaysWhereToPutGames) {
  show();
  ASSERT_TRUE(shows("Put game folders in"));
  EXPECT_EQ(texts(content()), "Games|No games yet.|Put game folders in " + docs().string() + "|");
}

TEST_F(SampleLauncher, AClickOnAGameStartsItWithItsFolderAndTheEngineVersion) {
  test::writeFile(docs() / "the_question/game/script.rpy", "");
  show();
  ASSERT_TRUE(shows("the_question"));
  std::vector<std::shared_ptr<host::RCTRow>> rows;
  collectRows(content(), rows);
  ASSERT_EQ(rows.size(), 1u);
  // Screen coordinates, as the router hit-tests; 10 points in from the top-left corner lands
  // inside the row.
  auto frame = host::UIScreenFrame(*rows[0]);
  ASSERT_TRUE(host::UIEventRouter::shared().click({frame.x + 10, frame.y + 10}));
  // The press reaches the controller through the bundle asynchronously, so this polls until the
  // request arrives.
  ASSERT_TRUE(runUntil([&] { return !controller->requests.empty(); }));
  EXPECT_EQ(controller->requests, std::vector<std::string>{(docs() / "the_question").string()});
  // Starting a game also leaves the engine version in the shared config.
  EXPECT_EQ(ConfigSingle::sharedConfigSingle()->version()->str(), "8.0.3");
}

TEST_F(SampleLauncher, ReturnAloneStartsTheFirstGameAndTheArrowsPickAnother) {
  // Listed in name order: a Flash movie (not startable) before two games.
  test::writeFile(docs() / "a_movie.swf", "FWS");
  test::writeFile(docs() / "b_game/game/script.rpy", "");
  test::writeFile(docs() / "c_game/game/script.rpy", "");
  show();
  ASSERT_TRUE(shows("c_game"));
  auto& router = host::UIEventRouter::shared();
  ASSERT_TRUE(router.key(host::UIKey::Enter)) << "no row has the focus when the list shows";
  ASSERT_TRUE(runUntil([&] { return controller->requests.size() == 1; }));
  // The first Enter skips a_movie.swf, which cannot be started, and picks b_game; the Down below
  // then moves to c_game.
  EXPECT_EQ(controller->requests.back(), (docs() / "b_game").string());
  router.key(host::UIKey::Down);
  ASSERT_TRUE(router.key(host::UIKey::Enter));
  ASSERT_TRUE(runUntil([&] { return controller->requests.size() == 2; }));
  EXPECT_EQ(controller->requests.back(), (docs() / "c_game").string());
}

TEST_F(SampleLauncher, AnAlertOverTheLauncherClosesOnOKAndChangesNothingElse) {
  test::writeFile(docs() / "the_question/game/script.rpy", "");
  show();
  ASSERT_TRUE(shows("the_question"));
  auto before = content();
  const std::string shownBefore = texts(before);

  FileFilter::ShowMessage(host::NSString::make("Saved."), controller);
  // Null when no alert is presented on the window.
  auto alert = host::UIPresentedAlert(*window);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title()->str(), "Alert");
  EXPECT_EQ(alert->message()->str(), "Saved.");
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0]->title()->str(), "OK");

  auto& router = host::UIEventRouter::shared();
  // Button rectangles in screen coordinates for this window's frame, the same ones a click is
  // tested against.
  auto layout = host::UIAlertLayoutFor(*alert, window->frame());
  ASSERT_EQ(layout.buttons.size(), 1u);
  // While it shows, the rows underneath take no press and no key.
  auto rowFrame = host::UIScreenFrame(*content()->subviews()[1]->subviews()[0]);
  EXPECT_FALSE(router.click({rowFrame.x + 5, rowFrame.y + 5}));
  EXPECT_FALSE(router.key(host::UIKey::Down));
  // The swallowed press and key left the alert showing.
  EXPECT_TRUE(host::UIPresentedAlert(*window));

  const auto& ok = layout.buttons[0];
  // A click at the centre of OK closes the alert.
  EXPECT_TRUE(router.click({ok.x + ok.width / 2, ok.y + ok.height / 2}));
  EXPECT_FALSE(host::UIPresentedAlert(*window));
  // A few turns later: the same launcher, and no game was asked for.
  host::NSRunLoop::mainRunLoop()->runUntilDate(host::NSDate::dateWithTimeIntervalSinceNow(0.2));
  // The same view object, so the launcher was not rendered again or replaced.
  EXPECT_EQ(content(), before);
  EXPECT_EQ(texts(content()), shownBefore);
  EXPECT_TRUE(controller->requests.empty());
}

TEST_F(SampleLauncher, EnterChoosesOKOfAnAlert) {
  show();
  ASSERT_TRUE(shows("No games yet."));
  FileFilter::ShowMessage(host::NSString::make("Hello"), controller);
  ASSERT_TRUE(host::UIPresentedAlert(*window));
  // Enter on a presented alert goes to its only button, OK.
  EXPECT_TRUE(host::UIEventRouter::shared().key(host::UIKey::Enter));
  EXPECT_FALSE(host::UIPresentedAlert(*window));
}

// ---- headless runs ----

struct DisplayCase {
  // Value given to DISPLAY; "" sets it empty.
  const char* name;
  const char* display;   // null: unset
  // Value given to RENHOST_HEADLESS.
  const char* headless;  // null: unset
  bool wanted;
};

class DisplayChoice : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayChoice, APresenterOnlyWithADisplayAndNotWhenHeadlessIsAskedFor) {
  const auto& c = GetParam();
  // Each case sets or clears both variables, so nothing carries over from the case run before it.
  c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
  c.headless ? setenv("RENHOST_HEADLESS", c.headless, 1) : unsetenv("RENHOST_HEADLESS");
  EXPECT_EQ(host::UIPresenter::displayWanted(), c.wanted);
}

// An unset or empty DISPLAY wants no presenter, ":99" wants one, RENHOST_HEADLESS "1" overrides
// that and "0" does not; each test is named after its case.
INSTANTIATE_TEST_SUITE_P(Env, DisplayChoice,
                         ::testing::Values(DisplayCase{"NoDisplay", nullptr, nullptr, false},
                                           DisplayCase{"EmptyDisplay", "", nullptr, false},
                                           DisplayCase{"Display", ":99", nullptr, true},
                                           DisplayCase{"DisplayButHeadless", ":99", "1", false},
                                           DisplayCase{"DisplayHeadlessZero", ":99", "0", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct HeadlessSeen {
  // Starts at the values a failed check would show, so the test fails if headlessMain never runs.
  bool presenter = true;
  Uint32 video = 1;
} headlessSeen;

// Called by the app shell as the app's main, after the shell has done its own setup.
int headlessMain(int, char**) {
  headlessSeen.presenter = host::UIPresenter::shared() != nullptr;
  headlessSeen.video = SDL_WasInit(SDL_INIT_VIDEO);
  return 0;
}

TEST(HeadlessRun, TheAppShellMakesNoPresenterAndLeavesSDLVideoAlone) {
  // No DISPLAY makes the run headless.
  unsetenv("DISPLAY");
  test::TempDir home;
  setenv("RENHOST_HOME", home.str().c_str(), 1);
  // The bundle is the temporary home with an empty Resources folder, so the shell finds its
  // folders without any app resources.
  setenv("RENHOST_BUNDLE", home.str().c_str(), 1);
  std::filesystem::create_directories(home / "Resources");
  char name[] = "renhost";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(host::SDL_UIKitRunApp(1, argv, headlessMain), 0);
  EXPECT_FALSE(headlessSeen.presenter);
  EXPECT_EQ(headlessSeen.video, 0u);
  // Video is still uninitialised after the shell returns, not only while it ran.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  // Fading the launch screen is a no-op without a presenter.
  host::UIPresenter::fadeOutWindow(std::make_shared<host::UIWindow>(), 1.0);
  EXPECT_EQ(host::NSRunLoop::mainRunLoop()->timerCount(), 0u);
}

}  // namespace
