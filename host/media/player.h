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
  // Virtual as the platform's messages are: a subclass may answer them its own way.
  // 1.0 while playing; 0.0 at rest: before play, paused, at the end, or failed.
  virtual float rate();
  // Present once playback has failed (missing file, not a movie, no decoder).
  virtual NSErrorRef error();

  const std::string& url() const { return url_; }
  // The latest picture, or none before the first one.
  VideoFrameRef currentFrame() const;

 private:
  struct Pipeline;
  std::string url_;
  std::unique_ptr<Pipeline> pipeline_;
};
using AVPlayerRef = std::shared_ptr<AVPlayer>;

}  // namespace host
