/*
 * Tests how one view controller presents another, and the alert controller, through the host UIKit
 * layer. The presentation tests check four things: presenting links presenter and presented both
 * ways, loads the view, sends the appearance callbacks and runs the completion. They also check
 * that a busy presenter refuses a second presentation and logs one line. The Alert fixture builds
 * an alert with a Cancel action and an OK action. Their handlers record their titles and check
 * that the alert is already dismissed when they run. The later tests drive chooseAction by title:
 * it works only while the alert is presented and the action is enabled, and it dismisses the alert
 * before calling the handler.
 */
#include "host/uikit/alert_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

using host::NSString;

// Records its appearance calls.
class Recording : public host::UIViewController {
 public:
  // Each override only appends a fixed tag and skips the base class, so calls holds exactly the
  // order in which the platform invoked them. The animated flag is ignored.
  void viewWillAppear(bool) override { calls.push_back("willAppear"); }
  void viewDidAppear(bool) override { calls.push_back("didAppear"); }
  void viewWillDisappear(bool) override { calls.push_back("willDisappear"); }
  void viewDidDisappear(bool) override { calls.push_back("didDisappear"); }
  std::vector<std::string> calls;
};

TEST(Presentation, PresentsLoadsAndDismissesFromEitherSide) {
  auto presenter = std::make_shared<host::UIViewController>();
  auto shown = std::make_shared<Recording>();
  bool completed = false;
  // Animated is true, yet the completion has already run by the next line, so here presentation
  // finishes synchronously.
  presenter->presentViewController(shown, true, [&] { completed = true; });
  EXPECT_TRUE(completed);
  EXPECT_EQ(presenter->presentedViewController(), shown);
  EXPECT_EQ(shown->presentingViewController(), presenter);
  EXPECT_TRUE(shown->isViewLoaded());
  // Both appear callbacks have arrived without any queue being drained.
  EXPECT_EQ(shown->calls, (std::vector<std::string>{"willAppear", "didAppear"}));

  // The flag is reset so that the check below proves the dismissal's own completion ran, not the
  // presentation's.
  completed = false;
  shown->dismissViewControllerAnimated(true, [&] { completed = true; });  // passed to the presenter
  EXPECT_TRUE(completed);
  EXPECT_EQ(presenter->presentedViewController(), nullptr);
  EXPECT_EQ(shown->presentingViewController(), nullptr);
  // Dismissal appends the disappear pair after the appear pair already recorded.
  EXPECT_EQ(shown->calls, (std::vector<std::string>{"willAppear", "didAppear", "willDisappear", "didDisappear"}));
}

TEST(Presentation, ASecondPresentationIsRefusedWithALogLine) {
  auto presenter = std::make_shared<host::UIViewController>();
  auto first = std::make_shared<host::UIViewController>();
  auto second = std::make_shared<host::UIViewController>();
  presenter->presentViewController(first, false, nullptr);
  bool completed = false;
  // Capture starts after the first presentation, so only lines from the refused call are counted.
  test::LogCapture log;
  presenter->presentViewController(second, false, [&] { completed = true; });
  // A refused presentation never runs its completion, and first stays presented.
  EXPECT_FALSE(completed);
  EXPECT_EQ(presenter->presentedViewController(), first);
  EXPECT_EQ(second->presentingViewController(), nullptr);
  auto lines = log.messages();
  // There must be exactly one line; on failure, the full captured text is streamed.
  ASSERT_EQ(lines.size(), 1u) << log.text();
  // The check matches a substring, so the rest of the wording may change.
  EXPECT_NE(lines[0].find("which is already presenting"), std::string::npos);
}

class Alert : public ::testing::Test {
 protected:
  // Cancel is added before OK, so actions()[0] is Cancel and actions()[1] is OK; later tests index
  // on that.
  void SetUp() override {
    alert = host::UIAlertController::alertControllerWithTitle(NSString::make("Title"), NSString::make("Body"),
                                                              host::UIAlertControllerStyleAlert);
    alert->addAction(host::UIAlertAction::actionWithTitle(NSString::make("Cancel"), host::UIAlertActionStyleCancel,
                                                          [this](host::UIAlertActionRef a) { record("Cancel", a); }));
    alert->addAction(host::UIAlertAction::actionWithTitle(NSString::make("OK"), host::UIAlertActionStyleDefault,
                                                          [this](host::UIAlertActionRef a) { record("OK", a); }));
  }
  // Runs inside a handler, which receives its own action, so the action's title must equal the tag
  // recorded for it.
  void record(const std::string& which, const host::UIAlertActionRef& action) {
    chosen.push_back(which);
    EXPECT_EQ(action->title()->str(), which);
    // The alert is closed before the handler runs.
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    EXPECT_EQ(alert->presentingViewController(), nullptr);
  }

  // This member is initialised in-class, so it exists before SetUp builds the handlers that read
  // it.
  std::shared_ptr<host::UIViewController> presenter = std::make_shared<host::UIViewController>();
  host::UIAlertControllerRef alert;
  std::vector<std::string> chosen;
};

TEST_F(Alert, KeepsWhatThePresenterDraws) {
  EXPECT_EQ(alert->title()->str(), "Title");
  EXPECT_EQ(alert->message()->str(), "Body");
  EXPECT_EQ(alert->preferredStyle(), host::UIAlertControllerStyleAlert);
  ASSERT_EQ(alert->actions().size(), 2u);
  EXPECT_EQ(alert->actions()[0]->title()->str(), "Cancel");
  EXPECT_EQ(alert->actions()[0]->style(), host::UIAlertActionStyleCancel);
  EXPECT_EQ(alert->actions()[1]->style(), host::UIAlertActionStyleDefault);
  // Also by name.
  auto actions = std::dynamic_pointer_cast<host::NSArray>(std::get<host::id>(host::send(host::id(alert), "actions")));
  ASSERT_NE(actions, nullptr);
  EXPECT_EQ(actions->count(), 2u);
  // By name, the style comes back as a 64-bit integer rather than the enum, so it is compared with
  // a number.
  EXPECT_EQ(std::get<std::int64_t>(host::send(host::id(alert), "preferredStyle")), 1);
}

TEST_F(Alert, ChoosingAnActionClosesTheAlertThenRunsItsHandler) {
  // Nothing runs here: chosen is later exactly {"OK"}.
  EXPECT_FALSE(alert->chooseAction("OK"));  // not shown yet
  presenter->presentViewController(alert, true, nullptr);
  // An unknown title returns false and leaves the alert presented.
  EXPECT_FALSE(alert->chooseAction("Maybe"));
  EXPECT_EQ(presenter->presentedViewController(), alert);
  // Returns true; the handler's checks in record confirm the dismissal came first.
  EXPECT_TRUE(alert->chooseAction("OK"));
  EXPECT_EQ(chosen, std::vector<std::string>{"OK"});
  EXPECT_FALSE(alert->chooseAction("Cancel"));  // closed
  // The refused choice ran no handler.
  EXPECT_EQ(chosen, std::vector<std::string>{"OK"});
}

TEST_F(Alert, DisabledActionsAndActionsWithoutHandlers) {
  // Index 1 is OK, as added in SetUp.
  alert->actions()[1]->setEnabled(false);
  alert->addAction(
      host::UIAlertAction::actionWithTitle(NSString::make("Plain"), host::UIAlertActionStyleDefault, nullptr));
  presenter->presentViewController(alert, false, nullptr);
  // A disabled action is refused and the alert stays up.
  EXPECT_FALSE(alert->chooseAction("OK"));
  EXPECT_EQ(presenter->presentedViewController(), alert);
  // An enabled action with a null handler still succeeds and dismisses the alert.
  EXPECT_TRUE(alert->chooseAction("Plain"));
  EXPECT_EQ(presenter->presentedViewController(), nullptr);
  // Neither the refused OK nor the handler-less Plain reached record.
  EXPECT_TRUE(chosen.empty());
}

}  // namespace
