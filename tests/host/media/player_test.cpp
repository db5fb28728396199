/*
 * Tests the media player on real movie clips that are made once per suite in a temporary
 * directory. It checks that a clip plays to its end and shows its decoded pictures through a
 * player layer, that pause stops new pictures and play brings them back, and that files that
 * cannot be opened end in an error with the player at rest. Pictures, the end of the clip and
 * errors all arrive after the call that causes them, so each test polls the player's rate, error
 * and current picture with a bounded wait.
 */
#include "host/media/player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "host/foundation/bundle.h"
#include "host/media/player_layer.h"
#include "tests/support/movie_clips.h"
#include "tests/support/temp_dir.h"

namespace {

// Waits (without timing anything) until the condition holds; false when it never does.
bool eventually(const std::function<bool()>& condition) {
  // Thirty seconds bounds the wait, so a player that never reaches the state fails its assertion
  // instead of hanging the run.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The condition is evaluated again every 5 ms, so it must be cheap and may read state that
    // another thread changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class Player : public testing::Test {
 protected:
  // The clips live in heap-allocated statics made once for the suite. The one made with 5.0 gives
  // the pause test time to pause and resume before playback could end.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    clip_ = new std::filesystem::path(test::makeMovieClip(dir_->path()));
    long_clip_ = new std::filesystem::path(test::makeMovieClip(dir_->path(), "long.mp4", 5.0));
  }
  static void TearDownTestSuite() {
    delete clip_;
    delete long_clip_;
    // The directory is deleted last, after the paths that name files inside it.
    delete dir_;
  }
  static host::AVPlayerRef playerFor(const std::filesystem::path& path) {
    // Only builds the player from a file URL. The failure cases rely on nothing being opened here,
    // because error() must stay null until play.
    return host::AVPlayer::playerWithURL(host::fileURLWithPath(path.string()));
  }
  static inline test::TempDir* dir_ = nullptr;
  static inline std::filesystem::path* clip_ = nullptr;
  static inline std::filesystem::path* long_clip_ = nullptr;
};

TEST_F(Player, PlaysAMovieToItsEndAndShowsItsPictures) {
  auto player = playerFor(*clip_);
  host::AVPlayerLayer layer;
  layer.setPlayer(player);
  EXPECT_EQ(player->rate(), 0.0f) << "at rest before play";
  EXPECT_EQ(layer.contents(), nullptr);

  player->play();
  EXPECT_EQ(player->rate(), 1.0f);
  // The first picture reaches the layer some time after play, so contents() is polled rather than
  // read at once.
  ASSERT_TRUE(eventually([&] { return layer.contents() != nullptr; }));
  host::VideoFrameRef first = layer.contents();
  EXPECT_EQ(first->width, 320);
  EXPECT_EQ(first->height, 240);
  // RGBA takes four bytes per pixel, so 320 × 240 × 4 = 307200 bytes.
  ASSERT_EQ(first->rgba.size(), 320u * 240u * 4u);
  // The clip's own picture: close to ffmpeg's decoding of it, far from black.
  std::string expected = test::movieFirstFrameRGBA(*clip_);
  std::vector<std::uint8_t> black(first->rgba.size(), 0);
  // The picture must differ from the reference decode of the first frame by a mean under 10, and
  // from all-zero bytes by a mean over 40, so either a wrong picture or a black one fails.
  EXPECT_LT(test::meanDifference(expected, first->rgba.data(), first->rgba.size()), 10.0);
  EXPECT_GT(test::meanDifference(expected, black.data(), black.size()), 40.0);

  // The rate drops back to zero on its own when the clip ends, and no error may be set at that
  // point.
  ASSERT_TRUE(eventually([&] { return player->rate() == 0.0f; })) << "the movie ends";
  EXPECT_EQ(player->error(), nullptr);
  // serial counts the pictures delivered, so a value above 5 shows playback moved on rather than
  // holding its first frame.
  EXPECT_GT(layer.contents()->serial, 5u) << "the movie's pictures follow one another";
  player->play();
  EXPECT_EQ(player->rate(), 0.0f) << "play at the end stays at rest";
}

TEST_F(Player, PauseRestsAndPlayResumes) {
  auto player = playerFor(*long_clip_);
  player->play();
  // The test waits for a first frame so there is a picture whose serial the pause can hold.
  ASSERT_TRUE(eventually([&] { return player->currentFrame() != nullptr; }));
  player->pause();
  EXPECT_EQ(player->rate(), 0.0f);
  std::uint64_t held = player->currentFrame()->serial;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // One picture may be on its way, and pausing prerolls the next one.
  std::uint64_t after = player->currentFrame()->serial;
  // A margin of two allows for one picture still in flight plus the prerolled next one.
  EXPECT_LE(after, held + 2) << "no pictures while paused";
  player->play();
  EXPECT_EQ(player->rate(), 1.0f);
  // The serial must pass the value read after the pause, which proves that new pictures came after
  // resuming.
  ASSERT_TRUE(eventually([&] { return player->currentFrame()->serial > after; })) << "pictures again";
  EXPECT_EQ(player->error(), nullptr);
}

struct FailureCase {
  const char* title;
  std::function<std::filesystem::path(const std::filesystem::path&)> make;
};

// Reuses the fixture's playerFor and adds one FailureCase per instantiation.
class PlayerFails : public Player, public testing::WithParamInterface<FailureCase> {};

TEST_P(PlayerFails, WithAnErrorAndRateZero) {
  // Each case gets its own directory, so its files stay apart from the suite's clips.
  test::TempDir dir;
  auto player = playerFor(GetParam().make(dir.path()));
  EXPECT_EQ(player->error(), nullptr) << "nothing is opened before play";
  player->play();
  // The failure shows up only after play tries to open the file, so error() is polled.
  ASSERT_TRUE(eventually([&] { return player->error() != nullptr; }));
  EXPECT_EQ(player->rate(), 0.0f);
  EXPECT_FALSE(player->error()->message().empty());
  // A second play after the failure must leave the rate at zero.
  player->play();
  EXPECT_EQ(player->rate(), 0.0f) << "a failed player stays at rest";
}

// Each test is named by its case's title, so results read as PlayerFails/…/MissingFile and so on.
INSTANTIATE_TEST_SUITE_P(
    Files, PlayerFails,
    testing::Values(FailureCase{"MissingFile", [](const std::filesystem::path& d) { return d / "missing.mp4"; }},
                    FailureCase{"NotAMovie", [](const std::filesystem::path& d) { return test::makeNotAMovie(d); }},
                    FailureCase{"EmptyFile",
                                [](const std::filesystem::path& d) {
                                  // A zero-byte file with a movie extension.
                                  test::writeFile(d / "empty.mp4", "");
                                  return d / "empty.mp4";
                                }}),
    [](const testing::TestParamInfo<FailureCase>& param_info) { return std::string(param_info.param.title); });

// With no URL at all, play has nothing to start: the rate, error and frame all stay empty.
TEST(PlayerWithoutMovie, RestsWithoutError) {
  host::AVPlayer player;
  player.play();
  EXPECT_EQ(player.rate(), 0.0f);
  EXPECT_EQ(player.error(), nullptr);
  EXPECT_EQ(player.currentFrame(), nullptr);
}

}  // namespace
