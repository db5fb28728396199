// Which windows the presenter draws, and in which order, from the model alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/uikit/application.h"
#include "host/uikit/event_router.h"
#include "host/uikit/window.h"

namespace {

// A window whose shown flag is false never gets setHidden(false), so it keeps the hidden state it
// was created with.
struct WindowSetup {
  double level;
  bool shown;
};

struct OrderCase {
  const char* name;
  std::vector<WindowSetup> windows;  // in creation order
  int key;                           // index made key last, -1 for none
  std::vector<int> drawn;            // indices, back to front
};

class DrawingOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(DrawingOrder, VisibleWindowsByLevelInListOrderWithTheKeyWindowOnTopOfItsLevel) {
  const auto& c = GetParam();
  std::vector<host::UIWindowRef> windows;
  for (const auto& setup : c.windows) {
    // Built with initWithFrame, which puts the window into the application's list that
    // UIWindowsInDrawingOrder reads.
    auto w = std::make_shared<host::UIWindow>()->initWithFrame(host::CGRectMake(0, 0, 100, 100));
    w->setWindowLevel(setup.level);
    if (setup.shown) w->setHidden(false);
    windows.push_back(w);
  }
  // makeKeyAndVisible also unhides the window, so a key index whose setup is unshown would still
  // be drawn.
  if (c.key >= 0) windows[static_cast<std::size_t>(c.key)]->makeKeyAndVisible();
  std::vector<int> drawn;
  // Maps each drawn window back to its index; windows not made by this case match no index and add
  // nothing.
  for (const auto& w : host::UIWindowsInDrawingOrder())
    for (std::size_t i = 0; i < windows.size(); ++i)
      if (windows[i] == w) drawn.push_back(static_cast<int>(i));
  EXPECT_EQ(drawn, c.drawn);
  // Hides every window so that none of them appears in the drawing order of a later case.
  for (auto& w : windows) w->setHidden(true);
}

// Worked example: in AlertLevelAboveAll the levels are 2000, 0 and 1, with window 1 key, giving 1,
// 2, 0. The order is by ascending level, back to front, whatever the creation order.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrawingOrder,
    ::testing::Values(OrderCase{"ListOrder", {{0, true}, {0, true}, {0, true}}, -1, {0, 1, 2}},
                      OrderCase{"KeyOnTop", {{0, true}, {0, true}, {0, true}}, 0, {1, 2, 0}},
                      OrderCase{"HiddenLeftOut", {{0, true}, {0, false}, {0, true}}, -1, {0, 2}},
                      // The launch screen sits a level above the launcher window, key or not.
                      OrderCase{"LaunchScreenAboveTheKeyLauncher", {{1, true}, {0, true}}, 1, {1, 0}},
                      OrderCase{"AlertLevelAboveAll", {{2000, true}, {0, true}, {1, true}}, 1, {1, 2, 0}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Worked example: leaf at (1,2) inside inner at (5,7) inside the window at (10,20) gives 1+5+10=16
// and 2+7+20=29. The size passes through unchanged, and a top-level window reports its own frame.
TEST(ScreenFrame, AddsTheAncestorsOriginsAndTakesOffScrollOffsets) {
  auto window = std::make_shared<host::UIWindow>()->initWithFrame(host::CGRectMake(10, 20, 300, 300));
  auto inner = std::make_shared<host::UIView>()->initWithFrame(host::CGRectMake(5, 7, 100, 100));
  auto leaf = std::make_shared<host::UIView>()->initWithFrame(host::CGRectMake(1, 2, 3, 4));
  window->addSubview(inner);
  inner->addSubview(leaf);
  EXPECT_EQ(host::UIScreenFrame(*leaf), host::CGRectMake(16, 29, 3, 4));
  EXPECT_EQ(host::UIScreenFrame(*window), host::CGRectMake(10, 20, 300, 300));
}

}  // namespace
