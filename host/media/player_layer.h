// AVFoundation's player layer: the backing layer that shows a player's picture.
#pragma once

#include <memory>

#include "host/media/player.h"
#include "host/quartzcore/layer.h"

namespace host {

// Headless: the layer's contents are its player's latest picture, which the
// presenter (or a test) reads while the layer's view is on screen.
class AVPlayerLayer : public CALayer {
 public:
  const AVPlayerRef& player() const { return player_; }
  void setPlayer(AVPlayerRef player) { player_ = std::move(player); }

  // The picture the layer shows now, or none (no player, nothing decoded yet).
  VideoFrameRef contents() const { return player_ ? player_->currentFrame() : nullptr; }

 private:
  AVPlayerRef player_;
};
using AVPlayerLayerRef = std::shared_ptr<AVPlayerLayer>;

}  // namespace host
