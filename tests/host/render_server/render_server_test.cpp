// The render server without a display: which player layers a window shows, how
// a picture is fitted, and what the painting thread hands its backend (a
// recording one here) while the committing thread changes the scene. The
// players' pictures: render_server_player_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "host/media/player_layer.h"
#include "host/render_server/render_server.h"
#include "tests/host/render_server/recording_backend.h"

namespace {

using host::CGRect;
using host::CGRectMake;

// ---- the picture's place ----------------------------------------------------

struct FitCase {
  // The case's test name.
  const char* name;
  host::CGSize picture;
  CGRect bounds;
  // The expected rect, or all zeros when the picture has no place.
  CGRect fitted;
};

class AspectFit : public testing::TestWithParam<FitCase> {};

TEST_P(AspectFit, WholePictureCentredInTheBounds) {
  const auto& c = GetParam();
  CGRect r = host::AVMakeRectWithAspectRatioInsideRect(c.picture, c.bounds);
  // A tolerance of 1e-9 covers fractional results. For 1920x800 in 800x600 the scale is 800/1920,
  // giving a height of 333.33… and y = (600 − 333.33…) / 2 = 133.33….
  EXPECT_NEAR(r.x, c.fitted.x, 1e-9);
  EXPECT_NEAR(r.y, c.fitted.y, 1e-9);
  EXPECT_NEAR(r.width, c.fitted.width, 1e-9);
  EXPECT_NEAR(r.height, c.fitted.height, 1e-9);
}

// Worked example: 640x480 in 1280x720 scales by min(2, 1.5) = 1.5 to 960x720, centred at x = (1280
// − 960) / 2 = 160. A zero picture side or a zero bounds width gives the zero rect.
INSTANTIATE_TEST_SUITE_P(
    Pictures, AspectFit,
    testing::Values(FitCase{"NarrowerPictureGetsBarsLeftAndRight", {640, 480}, {0, 0, 1280, 720}, {160, 0, 960, 720}},
                    FitCase{"WiderPictureGetsBarsAboveAndBelow",
                            {1920, 800},
                            {0, 0, 800, 600},
                            {0, 133.33333333333334, 800, 333.33333333333331}},
                    FitCase{"SameAspectFillsTheBounds", {320, 180}, {0, 0, 1280, 720}, {0, 0, 1280, 720}},
                    FitCase{"BoundsAwayFromTheOrigin", {100, 100}, {50, 20, 200, 100}, {100, 20, 100, 100}},
                    FitCase{"EmptyPictureHasNoPlace", {0, 480}, {0, 0, 1280, 720}, {0, 0, 0, 0}},
                    FitCase{"EmptyBoundsHaveNoPlace", {640, 480}, {10, 10, 0, 720}, {0, 0, 0, 0}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- which layers show ------------------------------------------------------

// A view backed by a player layer, as the movie overlay's view is.
class PlayerView : public host::UIView {
 protected:
  // The backing layer is made a player layer, which is what CARenderVisiblePlayerLayers reports.
  // In the cases below, plain views' layers never appear in its result.
  host::CALayerRef makeBackingLayer() override { return std::make_shared<host::AVPlayerLayer>(); }
};

std::shared_ptr<PlayerView> playerView(CGRect frame) {
  auto v = std::make_shared<PlayerView>();
  // The result of initWithFrame is not used, so the caller keeps the PlayerView type.
  v->initWithFrame(frame);
  return v;
}

host::UIViewRef plainView(CGRect frame) { return std::make_shared<host::UIView>()->initWithFrame(frame); }

struct Tree {
  host::UIWindowRef window;
  // VisibleCase::shown refers to these views by their index here.
  std::vector<host::UIViewRef> players;  // what the case refers to by index
};

struct VisibleCase {
  const char* name;
  std::function<Tree()> build;
  // Each entry is a player index and its frame in window coordinates, back to front.
  std::vector<std::pair<int, CGRect>> shown;  // player index and window frame, back to front
};

Tree shownWindow() {
  Tree t;
  t.window = std::make_shared<host::UIWindow>()->initWithFrame(CGRectMake(0, 0, 640, 480));
  // The window is shown explicitly. HiddenWindowShowsNothing hides it again afterwards to check
  // that nothing is then reported.
  t.window->setHidden(false);
  return t;
}

class VisibleLayers : public testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleLayers, ThoseOfShownViewsInWindowCoordinatesBackToFront) {
  Tree t = GetParam().build();
  // The result is ordered back to front, and each frame is converted into window coordinates.
  auto layers = host::CARenderVisiblePlayerLayers(*t.window);
  const auto& want = GetParam().shown;
  ASSERT_EQ(layers.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Layers are compared by identity against the view's backing layer.
    EXPECT_EQ(layers[i].layer, t.players[static_cast<std::size_t>(want[i].first)]->layer()) << i;
    EXPECT_EQ(layers[i].frame, want[i].second) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, VisibleLayers,
    testing::Values(
        VisibleCase{"NestedFramesAddUp",
                    [] {
                      Tree tree = shownWindow();
                      auto outer = plainView(CGRectMake(10, 20, 600, 400));
                      auto inner = plainView(CGRectMake(5, 5, 500, 300));
                      tree.players = {playerView(CGRectMake(1, 2, 100, 50))};
                      tree.window->addSubview(outer);
                      outer->addSubview(inner);
                      inner->addSubview(tree.players[0]);
                      return tree;
                    },
                    {{0, CGRectMake(16, 27, 100, 50)}}},
        VisibleCase{"LaterAddedAbove",
                    [] {
                      Tree tree = shownWindow();
                      auto root = plainView(CGRectMake(0, 0, 640, 480));
                      tree.window->addSubview(root);
                      tree.players = {playerView(CGRectMake(0, 0, 640, 480)), playerView(CGRectMake(0, 0, 320, 240))};
                      root->addSubview(tree.players[0]);
                      root->addSubview(tree.players[1]);
                      // Adding a view its parent already holds moves it to the front, so the
                      // expected order is player 1 and then player 0.
                      root->addSubview(tree.players[0]);  // brought to the top again
                      return tree;
                    },
                    {{1, CGRectMake(0, 0, 320, 240)}, {0, CGRectMake(0, 0, 640, 480)}}},
        VisibleCase{"HiddenViewOrAncestorShowsNothing",
                    [] {
                      Tree tree = shownWindow();
                      auto root = plainView(CGRectMake(0, 0, 640, 480));
                      auto hiddenParent = plainView(CGRectMake(0, 0, 640, 480));
                      // Player 0 is hidden through this parent, and player 1 is hidden itself.
                      // Only player 2 remains.
                      hiddenParent->setHidden(true);
                      tree.window->addSubview(root);
                      root->addSubview(hiddenParent);
                      tree.players = {playerView(CGRectMake(0, 0, 10, 10)), playerView(CGRectMake(0, 0, 20, 20)),
                                      playerView(CGRectMake(0, 0, 30, 30))};
                      hiddenParent->addSubview(tree.players[0]);
                      root->addSubview(tree.players[1]);
                      tree.players[1]->setHidden(true);
                      root->addSubview(tree.players[2]);
                      return tree;
                    },
                    {{2, CGRectMake(0, 0, 30, 30)}}},
        VisibleCase{"RemovedViewShowsNothing",
                    [] {
                      Tree tree = shownWindow();
                      tree.players = {playerView(CGRectMake(0, 0, 10, 10))};
                      tree.window->addSubview(tree.players[0]);
                      // Once removed from its superview, the view is no longer under the window.
                      tree.players[0]->removeFromSuperview();
                      return tree;
                    },
                    {}},
        VisibleCase{"HiddenWindowShowsNothing",
                    [] {
                      Tree tree = shownWindow();
                      tree.players = {playerView(CGRectMake(0, 0, 10, 10))};
                      tree.window->addSubview(tree.players[0]);
                      // Hiding the window after the view was added hides everything in it.
                      tree.window->setHidden(true);
                      return tree;
                    },
                    {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(VisibleLayersOf, AViewCarriesItsPlayerAndColour) {
  Tree t = shownWindow();
  auto v = playerView(CGRectMake(0, 0, 10, 10));
  // The colour packs into 0xRRGGBB: red 1.0 → 0xff, green 0.5 → 0x80, blue 0.0 → 0x00, giving
  // 0xff8000. Alpha is not part of the value.
  v->setBackgroundColor(host::UIColor::colorWithRed(1.0, 0.5, 0.0, 1.0));
  // The player is only compared by pointer and never plays, so the file need not exist.
  auto player = host::AVPlayer::playerWithURL("file:///nothing-here.mp4");
  std::dynamic_pointer_cast<host::AVPlayerLayer>(v->layer())->setPlayer(player);
  t.window->addSubview(v);
  auto layers = host::CARenderVisiblePlayerLayers(*t.window);
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].player, player);
  EXPECT_EQ(layers[0].background, 0xff8000u);
}

// ---- the painting thread ----------------------------------------------------

// A player layer that notes the thread it ends on.
class NotingLayer : public host::AVPlayerLayer {
 public:
  explicit NotingLayer(std::thread::id* endedOn) : ended_on_(endedOn) {}
  // Records which thread ran the destructor. The test then compares that thread with the one that
  // committed.
  ~NotingLayer() override { *ended_on_ = std::this_thread::get_id(); }

 private:
  std::thread::id* ended_on_;
};

// A window of 640x360 points drawn in 1280x720 pixels.
host::CARenderWindow window(std::uint64_t id, std::vector<host::CARenderLayer> layers) {
  // Points are half the pixels on each axis, so every rect in points is doubled when painted.
  return {id, {640, 360}, {1280, 720}, std::move(layers)};
}

TEST(RenderServer, LayersGoWhenTheirViewGoesOrTheWindowGoes) {
  test::Recorder recorder;
  host::CARenderServer server([&] { return recorder.backend(); });
  auto a = std::make_shared<host::AVPlayerLayer>(), b = std::make_shared<host::AVPlayerLayer>();
  auto c = std::make_shared<host::AVPlayerLayer>();
  // Each layer entry gives the layer, its player (none here), its rect in points and its
  // background colour.
  server.commit(
      {window(1, {{a, nullptr, CGRectMake(0, 0, 640, 360), 0}, {b, nullptr, CGRectMake(10, 10, 100, 100), 0xffffff}}),
       window(2, {{c, nullptr, CGRectMake(0, 0, 64, 36), 0}})});
  // Returns the latest present for the native window id, or nothing if it has not been presented
  // yet.
  auto last = [&](std::uint64_t id) {
    std::optional<host::CARenderWindowPaint> found;
    for (const auto& p : recorder.paints())
      if (p.nativeWindow == id) found = p;
    return found;
  };
  ASSERT_TRUE(recorder.until([&](const auto&) { return last(1) && last(2); }));
  ASSERT_EQ(last(1)->layers.size(), 2u);
  EXPECT_EQ(last(1)->layers[0].identity, a.get()) << "back to front";
  EXPECT_EQ(last(1)->layers[1].identity, b.get());
  // The rect (10,10,100,100) in points becomes (20,20,200,200) in pixels at the 2× scale.
  EXPECT_EQ(last(1)->layers[1].rect, CGRectMake(20, 20, 200, 200));
  EXPECT_EQ(last(1)->layers[1].background, 0xffffffu);
  EXPECT_FALSE(last(1)->layers[0].picture) << "no player, no picture: the colour alone";

  // The view of a goes; window 2 goes from the scene.
  server.commit({window(1, {{b, nullptr, CGRectMake(10, 10, 100, 100), 0xffffff}})});
  // Leaving window 2 out of the commit yields one more present for it with no layers.
  ASSERT_TRUE(recorder.until([&](const auto&) { return last(1)->layers.size() == 1 && last(2)->layers.empty(); }));
  EXPECT_EQ(last(1)->layers[0].identity, b.get());

  server.commit({window(1, {})});
  ASSERT_TRUE(recorder.until([&](const auto&) { return last(1)->layers.empty(); }));
  // The count is taken once window 1 has been presented empty. Later empty commits must add
  // nothing to it.
  const auto count = recorder.paints().size();
  server.commit({window(1, {})});
  server.commit({});
  // The 50 ms pause gives the painting thread time to present if it were going to, before the
  // count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(recorder.paints().size(), count) << "a window that shows nothing is not presented again";
}

TEST(RenderServer, WhatTheSceneHeldIsLetGoOnTheCommittingThread) {
  std::thread::id endedOn;
  test::Recorder recorder;
  {
    host::CARenderServer server([&] { return recorder.backend(); });
    {
      // Once this block ends, the scene holds the only reference to the layer.
      auto layer = std::make_shared<NotingLayer>(&endedOn);
      server.commit({window(3, {{layer, nullptr, CGRectMake(0, 0, 640, 360), 0}})});
    }
    ASSERT_TRUE(recorder.until([](const auto& paints) { return !paints.empty(); }));
    // Many commits while the painting thread paints; each lets go of what it is done with.
    for (int i = 0; i < 50; ++i) {
      // Alternating commits while the painting thread works, so references are handed back while
      // it is still busy.
      server.commit({window(3, {})});
      server.commit({window(3, {{std::make_shared<host::AVPlayerLayer>(), nullptr, CGRectMake(0, 0, 1, 1), 0}})});
    }
    server.commit({});
    // The last present being empty shows that the painting thread has reached the empty scene.
    ASSERT_TRUE(recorder.until([](const auto& paints) { return paints.back().layers.empty(); }));
    server.commit({});
  }
  // The layer's destructor ran on the test thread, which did the commits, and not on the painting
  // thread.
  EXPECT_EQ(endedOn, std::this_thread::get_id());
}

}  // namespace
