/*
 * Tests the core model of the host UIKit layer: the application's window list and key window, how
 * a controller loads its view and gets appearance calls, the view tree and its backing layers,
 * colours, screen sizing, nib loading and application state notifications. RecordingController is
 * registered as a runtime class, so a nib can create it by name and reach its label outlet and
 * awakeFromNib through the selectors given to ClassBuilder. Every test works on the one shared
 * UIApplication, and the fixture marks the main thread before each test. Screen sizing is checked
 * twice: through the environment setting read by mainScreen, and directly through mainScreenSize
 * with a given display area.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <vector>

#include "host/dispatch/dispatch.h"
#include "host/uikit/application.h"
#include "host/uikit/color.h"
#include "host/uikit/nib_loading.h"
#include "host/uikit/screen.h"
#include "host/uikit/view.h"
#include "host/uikit/view_controller.h"
#include "host/uikit/window.h"
#include "tests/support/temp_dir.h"

namespace {

using host::CGRect;

// Records the calls the platform makes on a controller.
class RecordingController : public host::UIViewController {
 public:
  // Records the call and then defers to the base loadView.
  void loadView() override {
    calls.push_back("loadView");
    host::UIViewController::loadView();
  }
  // Swaps in a fresh view during viewDidLoad; the loading test checks that view() returns this
  // replacement.
  void viewDidLoad() override {
    calls.push_back("viewDidLoad");
    replacement = std::make_shared<host::UIView>();
    setView(replacement);
  }
  void viewWillAppear(bool) override { calls.push_back("viewWillAppear"); }
  void viewDidAppear(bool) override { calls.push_back("viewDidAppear"); }
  void viewWillDisappear(bool) override { calls.push_back("viewWillDisappear"); }
  void viewDidDisappear(bool) override { calls.push_back("viewDidDisappear"); }
  // These are plain members, reached only through the selectors registered below, which nib
  // outlets and awakeFromNib use by name.
  void setLabel(host::id l) { label = l; }
  void awakeFromNib() { calls.push_back("awakeFromNib"); }
  std::vector<std::string> calls;
  host::UIViewRef replacement;
  host::id label;
};

// Registers RecordingController as a UIViewController subclass named UIKitTestController during
// static initialisation, before any test runs. The nib test creates it by that name.
const bool registered = host::ClassBuilder::make<RecordingController, host::UIViewController>("UIKitTestController")
                            .method("setLabel:", "v24@0:8@16", &RecordingController::setLabel)
                            .method("awakeFromNib", "v16@0:8", &RecordingController::awakeFromNib)
                            .commit();

class MovieLayer : public host::CALayer {};
class MovieView : public host::UIView {
 protected:
  // Overriding this changes the class of the layer the view creates, which the view-tree test
  // checks with dynamic_pointer_cast.
  host::CALayerRef makeBackingLayer() override { return std::make_shared<MovieLayer>(); }
};

// Goes through initWithFrame so the window enters the application's list; the default frame is 100
// by 50.
host::UIWindowRef newWindow(CGRect frame = {0, 0, 100, 50}) {
  return std::make_shared<host::UIWindow>()->initWithFrame(frame);
}

class UIKitTest : public ::testing::Test {
 protected:
  void SetUp() override { host::markMainThread(); }
  // Returns the shared application, so its windows, state and observers carry over between tests.
  auto& app() { return host::UIApplication::sharedApplication(); }
};

TEST_F(UIKitTest, WindowsAreListedInCreationOrderUntilReleasedAndOneIsKey) {
  auto a = newWindow(), b = newWindow();
  // The list is in creation order; the exact match also requires that no earlier window is still
  // listed.
  EXPECT_EQ(app().windows(), (std::vector<host::UIWindowRef>{a, b}));
  // A new window starts hidden, and no window is key.
  EXPECT_TRUE(a->hidden());
  EXPECT_EQ(app().keyWindow(), nullptr);
  b->makeKeyAndVisible();
  EXPECT_TRUE(b->isKeyWindow());
  EXPECT_FALSE(b->hidden());
  // Making a key takes key status from b, so at most one window holds it.
  a->makeKeyAndVisible();
  EXPECT_TRUE(a->isKeyWindow());
  EXPECT_FALSE(b->isKeyWindow());
  a->setHidden(true);  // hiding takes the key status
  EXPECT_EQ(app().keyWindow(), nullptr);
  // Dropping the last reference removes a from the list, so the list does not keep its windows
  // alive.
  a.reset();
  EXPECT_EQ(app().windows(), (std::vector<host::UIWindowRef>{b}));
  // Made without an initialiser: in no list.
  auto bare = std::make_shared<host::UIWindow>();
  // The bare window never entered the list.
  EXPECT_EQ(app().windows().size(), 1u);
}

TEST_F(UIKitTest, ControllerLoadsItsViewOnceAndReturnsTheViewInPlaceAfterViewDidLoad) {
  auto c = std::make_shared<RecordingController>();
  EXPECT_FALSE(c->isViewLoaded());
  // The first view() call runs loadView and then viewDidLoad.
  auto v = c->view();
  EXPECT_EQ(v, c->replacement);
  // A second call returns the same view without loading again.
  EXPECT_EQ(c->view(), v);
  EXPECT_EQ(c->calls, (std::vector<std::string>{"loadView", "viewDidLoad"}));
}

TEST_F(UIKitTest, ARootControllerFillsItsWindowAndGetsAppearanceCalls) {
  auto c = std::make_shared<RecordingController>();
  auto w = newWindow({0, 0, 320, 200});
  // Setting the root controller loads its view and fits it to the window's frame, even before the
  // window is shown.
  w->setRootViewController(c);
  EXPECT_EQ(c->view()->frame(), (CGRect{0, 0, 320, 200}));
  EXPECT_EQ(c->view()->superview(), w);
  EXPECT_EQ(c->view()->window(), w);
  w->makeKeyAndVisible();
  // makeKeyAndVisible delivers viewWillAppear at once, while viewDidAppear is queued.
  EXPECT_EQ(c->calls.back(), "viewWillAppear");
  host::drainMainQueue();  // viewDidAppear comes on a later turn
  EXPECT_EQ(c->calls.back(), "viewDidAppear");
  // Resizing the window resizes the root view with it.
  w->setFrame({0, 0, 640, 400});
  EXPECT_EQ(c->view()->frame(), (CGRect{0, 0, 640, 400}));
  // Hiding delivers both disappear calls without any queue being drained.
  w->setHidden(true);
  EXPECT_EQ(c->calls, (std::vector<std::string>{"loadView", "viewDidLoad", "viewWillAppear", "viewDidAppear",
                                                "viewWillDisappear", "viewDidDisappear"}));
}

TEST_F(UIKitTest, ViewTreeMovesViewsAndLayersFollowTheirViews) {
  auto root = std::make_shared<host::UIView>(), other = std::make_shared<host::UIView>();
  auto child = std::make_shared<host::UIView>()->initWithFrame({1, 2, 3, 4});
  root->addSubview(child);
  // Adding the child to a new parent first takes it out of the old one.
  other->addSubview(child);
  EXPECT_TRUE(root->subviews().empty());
  EXPECT_EQ(other->subviews(), std::vector<host::UIViewRef>{child});
  EXPECT_EQ(child->superview(), other);
  // Neither parent is in a window, so the child has none.
  EXPECT_EQ(child->window(), nullptr);
  // The layer's frame mirrors the view's, both from initWithFrame and on every setFrame.
  EXPECT_EQ(child->layer()->frame(), (CGRect{1, 2, 3, 4}));
  child->setFrame({5, 6, 7, 8});
  EXPECT_EQ(child->layer()->frame(), (CGRect{5, 6, 7, 8}));
  child->removeFromSuperview();
  EXPECT_EQ(child->superview(), nullptr);
  EXPECT_TRUE(other->subviews().empty());
  auto movie = std::make_shared<MovieView>();
  EXPECT_NE(std::dynamic_pointer_cast<MovieLayer>(movie->layer()), nullptr);
}

TEST_F(UIKitTest, SystemBackgroundIsNotWhiteThoughItLooksWhite) {
  auto sys = host::UIColor::systemBackgroundColor(), white = host::UIColor::whiteColor();
  // Its red equals white's, yet sameColor still tells the two apart.
  EXPECT_EQ(sys->red(), 1);
  EXPECT_FALSE(host::sameColor(sys, white));
  EXPECT_TRUE(host::sameColor(white, host::UIColor::colorWithWhite(1, 1)));
  EXPECT_TRUE(host::sameColor(host::UIColor::clearColor(), host::UIColor::colorWithRed(0, 0, 0, 0)));
  // A null second argument yields false.
  EXPECT_FALSE(host::sameColor(host::UIColor::blackColor(), nullptr));
  auto cls = host::lookUpClass("UIColor");
  ASSERT_NE(cls, nullptr);
  // Class methods can be reached by name through the runtime; fromValue unwraps send's variant
  // result into a UIColorRef.
  EXPECT_TRUE(host::sameColor(host::detail::fromValue<host::UIColorRef>(host::send(cls, "whiteColor")), white));
}

struct ScreenCase {
  // nullptr means the variable is unset, rather than set to an empty value.
  const char* setting;
  CGRect bounds;
};
class ScreenTest : public ::testing::TestWithParam<ScreenCase> {};
TEST_P(ScreenTest, BoundsComeFromTheSetting) {
  // Each case sets or unsets the variable and clears it afterwards, so later tests see the
  // default.
  if (GetParam().setting)
    setenv("RENHOST_SCREEN", GetParam().setting, 1);
  else
    unsetenv("RENHOST_SCREEN");
  EXPECT_EQ(host::UIScreen::mainScreen().bounds(), GetParam().bounds);
  unsetenv("RENHOST_SCREEN");
}
// Every malformed or zero-sized setting falls back to 1280 by 800.
INSTANTIATE_TEST_SUITE_P(Settings, ScreenTest,
                         ::testing::Values(ScreenCase{nullptr, {0, 0, 1280, 800}},
                                           ScreenCase{"1024x768", {0, 0, 1024, 768}},
                                           ScreenCase{"wide", {0, 0, 1280, 800}}, ScreenCase{"0x10", {0, 0, 1280, 800}},
                                           ScreenCase{"800x600junk", {0, 0, 1280, 800}}));

}  // namespace
namespace host {
// Lets gtest print CGSize as width x height in failures; it sits in host so that
// argument-dependent lookup finds it.
void PrintTo(const CGSize& size, std::ostream* out) { *out << size.width << "x" << size.height; }
}  // namespace host
namespace {

// The size for a setting and a display's usable area (none: no display).
struct ScreenSizeCase {
  const char* setting;
  std::optional<host::CGSize> usable;
  host::CGSize size;
};
class ScreenSizeTest : public ::testing::TestWithParam<ScreenSizeCase> {};
TEST_P(ScreenSizeTest, TheDefaultFitsTheDisplayKeepingItsShapeAndASettingIsExact) {
  // mainScreenSize takes the setting and the display directly, so no environment variable is
  // touched.
  EXPECT_EQ(host::mainScreenSize(GetParam().setting, GetParam().usable), GetParam().size);
}
// The default 1280x800 is scaled by the tighter ratio and floored. For 1024x768 the ratio is
// min(0.8, 0.96)=0.8, giving 1024x640. For 1279x799 it is min(0.99922, 0.99875)=0.99875, giving
// 1278.4, floored to 1278, by 799.
INSTANTIATE_TEST_SUITE_P(DisplaysAndSettings, ScreenSizeTest,
                         ::testing::Values(
                             // No display: the default.
                             ScreenSizeCase{nullptr, std::nullopt, {1280, 800}},
                             ScreenSizeCase{"", std::nullopt, {1280, 800}},
                             // Larger in both sides, or equal in one or both: the default stays.
                             ScreenSizeCase{nullptr, host::CGSize{1920, 1080}, {1280, 800}},
                             ScreenSizeCase{nullptr, host::CGSize{1280, 800}, {1280, 800}},
                             ScreenSizeCase{nullptr, host::CGSize{1280, 1024}, {1280, 800}},
                             ScreenSizeCase{nullptr, host::CGSize{2560, 800}, {1280, 800}},
                             // Smaller in one side: scaled by that side.
                             ScreenSizeCase{nullptr, host::CGSize{1280, 720}, {1152, 720}},
                             ScreenSizeCase{nullptr, host::CGSize{1024, 768}, {1024, 640}},
                             ScreenSizeCase{nullptr, host::CGSize{1920, 600}, {960, 600}},
                             ScreenSizeCase{nullptr, host::CGSize{800, 1280}, {800, 500}},
                             // Smaller in both: by the side that limits more.
                             ScreenSizeCase{nullptr, host::CGSize{800, 600}, {800, 500}},
                             ScreenSizeCase{nullptr, host::CGSize{640, 300}, {480, 300}},
                             // Odd shapes and sizes: rounded down to whole points.
                             ScreenSizeCase{nullptr, host::CGSize{1000, 3000}, {1000, 625}},
                             ScreenSizeCase{nullptr, host::CGSize{333, 333}, {333, 208}},
                             ScreenSizeCase{nullptr, host::CGSize{1366, 700}, {1120, 700}},
                             ScreenSizeCase{nullptr, host::CGSize{1279, 799}, {1278, 799}},
                             ScreenSizeCase{nullptr, host::CGSize{1, 1}, {1, 1}},
                             // A setting gives the size exactly, whatever the display; a malformed
                             // one counts as none.
                             ScreenSizeCase{"1024x768", std::nullopt, {1024, 768}},
                             ScreenSizeCase{"1024x768", host::CGSize{1280, 720}, {1024, 768}},
                             ScreenSizeCase{"390x844", host::CGSize{1024, 768}, {390, 844}},
                             ScreenSizeCase{"1600x1000", host::CGSize{1280, 720}, {1600, 1000}},
                             ScreenSizeCase{"wide", host::CGSize{1280, 720}, {1152, 720}},
                             ScreenSizeCase{"800x600junk", host::CGSize{1024, 768}, {1024, 640}}));

TEST_F(UIKitTest, NibGivesTopLevelObjectsInOrderWithOutletsConnected) {
  test::TempDir dir;
  // The controller's view outlet names the first object and its label names $owner; the window's
  // rootViewController names the controller.
  test::writeFile(dir / "Two.nib.json", R"({"objects": [
      {"id": "view", "class": "UIView"},
      {"id": "c", "class": "UIKitTestController", "outlets": {"view": "view", "label": "$owner"}},
      {"class": "UIWindow", "outlets": {"rootViewController": "c"}}]})");
  auto owner = host::NSString::make("owner");
  // Objects come back in file order.
  auto objects = host::loadNibFile((dir / "Two.nib.json").string(), owner);
  ASSERT_EQ(objects->count(), 3u);
  auto view = std::dynamic_pointer_cast<host::UIView>(objects->objectAtIndexedSubscript(0));
  auto c = std::dynamic_pointer_cast<RecordingController>(objects->objectAtIndexedSubscript(1));
  auto w = std::dynamic_pointer_cast<host::UIWindow>(objects->lastObject());
  ASSERT_TRUE(view && c && w);
  // viewIfLoaded returns the view set by the outlet; calls shows that loadView never ran.
  EXPECT_EQ(c->viewIfLoaded(), view);
  EXPECT_EQ(c->label, owner);
  EXPECT_EQ(w->rootViewController(), c);
  // awakeFromNib ran once through its registered selector, with no load or appearance calls.
  EXPECT_EQ(c->calls, std::vector<std::string>{"awakeFromNib"});
  auto windows = host::UIApplication::sharedApplication().windows();
  // A window made by the nib appears in the application's list.
  EXPECT_NE(std::find(windows.begin(), windows.end(), w), windows.end());
}

TEST_F(UIKitTest, BrokenNibsAreReportedWithWhatWasWrong) {
  test::TempDir dir;
  // Each pair holds file contents and a substring that the error message must contain.
  const std::pair<const char*, const char*> cases[] = {
      {"not json", "not valid JSON"},
      {R"({"things": []})", "no \"objects\""},
      {R"({"objects": [{"class": "NoSuchClass"}]})", "unknown class NoSuchClass"},
      {R"({"objects": [{"class": "UIView", "outlets": {"view": "x"}}]})", "unknown object x"},
      {R"({"objects": [{"id": "a", "class": "UIView", "outlets": {"rootViewController": "a"}}]})", "no outlet"},
  };
  // The same file is rewritten on each pass; a load that returns instead of throwing is recorded
  // as a failure, and the loop goes on.
  for (auto [content, message] : cases) {
    test::writeFile(dir / "Bad.nib.json", content);
    try {
      host::loadNibFile((dir / "Bad.nib.json").string(), nullptr);
      ADD_FAILURE() << "no error for " << content;
    } catch (const host::NibLoadingError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  // A missing file raises the same error type.
  EXPECT_THROW(host::loadNibFile((dir / "Missing.nib.json").string(), nullptr), host::NibLoadingError);
}

TEST_F(UIKitTest, StateChangesNotifyObserversInOrder) {
  std::vector<host::UIApplicationNotification> seen;
  // The returned token is what removeObserver takes.
  int token = app().addObserver([&](host::UIApplicationNotification n) { seen.push_back(n); });
  // Starts Active, so no earlier test may leave the shared application in the background.
  EXPECT_EQ(app().applicationState(), host::UIApplicationState::Active);
  app().enterBackground();
  EXPECT_EQ(app().applicationState(), host::UIApplicationState::Background);
  app().enterBackground();  // already there: nothing
  app().enterForeground();
  EXPECT_EQ(app().applicationState(), host::UIApplicationState::Active);
  // After removal, the next round trip adds nothing to seen.
  app().removeObserver(token);
  app().enterBackground();
  app().enterForeground();
  using N = host::UIApplicationNotification;
  // One round trip gives two notifications going out and two coming back; the repeated
  // enterBackground added none.
  EXPECT_EQ(seen,
            (std::vector<N>{N::WillResignActive, N::DidEnterBackground, N::WillEnterForeground, N::DidBecomeActive}));
}

}  // namespace
