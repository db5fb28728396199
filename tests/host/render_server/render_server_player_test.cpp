// The render server on a real player: each picture the player decodes reaches
// the backend (a recording one) without further commits, fitted in pixels.
// GStreamer's own threads are not ThreadSanitizer-clean, so this one runs in the
// AddressSanitizer tree only.
#include <gtest/gtest.h>

#include <set>

#include "host/media/player_layer.h"
#include "host/render_server/render_server.h"
#include "tests/host/render_server/recording_backend.h"
#include "tests/support/movie_clips.h"
#include "tests/support/temp_dir.h"

namespace {

using host::CGRectMake;

class RenderServer : public testing::Test {
 protected:
  static void SetUpTestSuite() { clip_ = new std::filesystem::path(test::makeMovieClip(dir_.path(), "clip.mp4", 2.0)); }
  static void TearDownTestSuite() { delete clip_; }

  static host::AVPlayerRef playingClip() {
    auto player = host::AVPlayer::playerWithURL("file://" + clip_->string());
    player->play();
    return player;
  }

  static inline test::TempDir dir_;
  static inline std::filesystem::path* clip_ = nullptr;
};

TEST_F(RenderServer, PaintsEachNewPictureWithoutNewCommitsFittedInPixels) {
  test::Recorder recorder;
  host::CARenderServer server([&] { return recorder.backend(); });
  auto layer = std::make_shared<host::AVPlayerLayer>();
  auto player = playingClip();
  // A window of 640x360 points drawn in 1280x720 pixels.
  server.commit({host::CARenderWindow{7, {640, 360}, {1280, 720}, {{layer, player, CGRectMake(0, 0, 640, 360), 0}}}});

  std::set<std::uint64_t> serials;
  ASSERT_TRUE(recorder.until([&](const auto& paints) {
    serials.clear();
    for (const auto& p : paints)
      for (const auto& l : p.layers)
        if (l.picture) serials.insert(l.picture->serial);
    return serials.size() >= 10;
  })) << "pictures painted: "
      << serials.size();

  for (const auto& p : recorder.paints()) {
    EXPECT_EQ(p.nativeWindow, 7u);
    ASSERT_EQ(p.layers.size(), 1u);
    EXPECT_EQ(p.layers[0].identity, layer.get());
    EXPECT_EQ(p.layers[0].rect, CGRectMake(0, 0, 1280, 720));
    // The clip is 320x240: 960x720 in the middle of 1280x720.
    if (p.layers[0].picture) {
      EXPECT_EQ(p.layers[0].pictureRect, CGRectMake(160, 0, 960, 720));
    }
  }
  // No present shows the same picture twice over.
  auto paints = recorder.paints();
  for (std::size_t i = 1; i < paints.size(); ++i)
    EXPECT_NE(paints[i].layers[0].picture, paints[i - 1].layers[0].picture);
  EXPECT_GE(server.statistics().pictures, 10u);
}

}  // namespace
