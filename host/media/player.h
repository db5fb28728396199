// AVFoundation's player, over GStreamer's playbin: a player for a file URL,
// play, pause, rate and error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/foundation/error.h"
#include "host/runtime/runtime.h"

namespace host {

// One decoded picture, 8-bit RGBA rows without padding.
struct VideoFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  std::uint64_t serial = 0;  // counts the pictures the player has shown, from 1
};
using VideoFrameRef = std::shared_ptr<const VideoFrame>;

class AVPlayer : public NSObject {
 public:
  AVPlayer();  // a player with nothing to play: rate 0.0, no error
  ~AVPlayer() override;

  // A player for a "file://" URL (a relative path is taken from the working
  // directory, as the platform does). Nothing is opened until play.
  static std::shared_ptr<AVPlayer> playerWithURL(const std::string& url);

  void play();
  void pause();
  // 1.0 while playing; 0.0 at rest: before play, paused, at the end, or failed.
  float rate();
  // Present once playback has failed (missing file, not a movie, no decoder).
  NSErrorRef error();

  const std::string& url() const { return url_; }
  // How often rate and error have been asked, so a caller's tests can tell that
  // it asked nothing.
  std::uint64_t rateQueries() const { return rate_queries_; }
  std::uint64_t errorQueries() const { return error_queries_; }
  // The latest picture, or none before the first one.
  VideoFrameRef currentFrame() const;

 private:
  struct Pipeline;
  std::string url_;
  std::unique_ptr<Pipeline> pipeline_;
  std::uint64_t rate_queries_ = 0;
  std::uint64_t error_queries_ = 0;
};
using AVPlayerRef = std::shared_ptr<AVPlayer>;

}  // namespace host
