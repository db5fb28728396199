// Registers the player and its layer with the runtime, so that scripts and the
// presenter find them by name.
#include "host/media/player_layer.h"

namespace host {

namespace {

const bool registered = ClassBuilder::make<AVPlayer>("AVPlayer")
                            .method("play", "v16@0:8", &AVPlayer::play)
                            .method("pause", "v16@0:8", &AVPlayer::pause)
                            .method("rate", "f16@0:8", &AVPlayer::rate)
                            .method("error", "@16@0:8", &AVPlayer::error)
                            .commit() &&
                        ClassBuilder::make<AVPlayerLayer, CALayer>("AVPlayerLayer")
                            .method("player", "@16@0:8", &AVPlayerLayer::player)
                            .method("setPlayer:", "v24@0:8@16", &AVPlayerLayer::setPlayer)
                            .commit();

}  // namespace

}  // namespace host
