// The movie overlay: shows one movie over the whole key window, above the
// running game, until the movie ends, the player fails or the caller stops it.
// The engine's scripts make it by name through the bridge:
//   vp = autoclass("VideoPlayer").alloc().initWithFile_(path)
//   while vp.isPlaying(): vp.periodic(); ...
#pragma once

#include <memory>
#include <string>

#include "host/media/player.h"
#include "host/runtime/runtime.h"
#include "host/uikit/view.h"
#include "host/uikit/window.h"

class VideoPlayerView;

class VideoPlayer : public host::NSObject {
 public:
  // Makes and starts the player for the movie at path (UTF-8) and attaches the
  // overlay view to the key window's first subview. Throws
  // std::invalid_argument, having made nothing, for a null, empty or non-UTF-8 path.
  host::id initWithFile(const char* path);
  int isPlaying();
  // Stops the overlay once the movie has come to rest or the player has failed,
  // and makes the view follow the window's frame (on the main queue's next turn).
  void periodic();
  void stop();
  void pause();
  void unpause();

 protected:
  // The player for the movie's file URL; a subclass may make another kind.
  virtual host::AVPlayerRef makePlayer(const std::string& url);

 private:
  void periodicFrameSync();

  host::UIWindowRef window;
  host::AVPlayerRef player;
  std::shared_ptr<VideoPlayerView> vpv;
  bool playing = false;
  bool paused = false;
};

// A view whose backing layer is a player layer, so it shows its player's picture.
class VideoPlayerView : public host::UIView {
 public:
  static host::Class* layerClass();
  // Kept by the backing layer, not by the view.
  host::AVPlayerRef player();
  void setPlayer(host::AVPlayerRef player);

 protected:
  host::CALayerRef makeBackingLayer() override;
};
