/*
 * Implements the movie overlay. initWithFile makes a player for the file and a VideoPlayerView
 * whose layer shows it, attaches the view to the key window's first subview and starts playback.
 * The caller then polls periodic, which queues a frame resync on the main queue and calls stop
 * once the player's rate is zero or it reports an error. playing and paused gate periodic: stop
 * clears both and detaches the view, while pause only pauses the player. Both classes are
 * registered with the runtime by name during static initialisation.
 */
#include "engine_services/video_player.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "host/dispatch/dispatch.h"
#include "host/foundation/bundle.h"
#include "host/foundation/foundation.h"
#include "host/media/player_layer.h"
#include "host/uikit/application.h"
#include "host/uikit/color.h"

host::id VideoPlayer::initWithFile(const char* path) {
  // The file URL needs a path: refuse anything else before making anything.
  if (!path) throw std::invalid_argument("VideoPlayer initWithFile: needs the movie's path, got a null pointer");
  if (!*path) throw std::invalid_argument("VideoPlayer initWithFile: the movie's path is empty");
  if (!host::isValidUTF8(path)) throw std::invalid_argument("VideoPlayer initWithFile: the movie's path is not UTF-8");

  // A null init result returns at once, before any player or view exists.
  host::id base = init();
  if (!base) return nullptr;

  // The key window may be null: the view then gets a zero frame and stays unattached, but the
  // movie still plays.
  window = host::UIApplication::sharedApplication().keyWindow();

  auto text = host::NSString::make(path);
  player = makePlayer(host::fileURLWithPath(text->str()));

  // Made by class name through the runtime, so makeBackingLayer gives the view a player layer.
  vpv = std::dynamic_pointer_cast<VideoPlayerView>(host::newObject(host::lookUpClass("VideoPlayerView")));
  vpv->setPlayer(player);
  vpv->setOpaque(true);
  vpv->setBackgroundColor(host::UIColor::blackColor());
  vpv->setFrame(window ? window->frame() : host::CGRectZero);

  // addSubview places the overlay above the first subview's other children.
  if (window && !window->subviews().empty()) window->subviews()[0]->addSubview(vpv);

  std::printf("Initialized VP with file %s\n", path);
  std::fflush(stdout);

  player->play();
  playing = true;
  paused = false;
  return self();
}

// Returned as int to match the "i" return encoding.
int VideoPlayer::isPlaying() { return playing ? 1 : 0; }

void VideoPlayer::periodic() {
  // A stopped or paused overlay posts nothing and asks the player nothing.
  if (!playing) return;
  if (paused) return;
  // Posted before the checks, so the poll that stops the overlay still queues one resync; the
  // block holds a strong self, which keeps the object alive until it runs.
  host::dispatch_async(host::dispatch_get_main_queue(), [self = self<VideoPlayer>()] { self->periodicFrameSync(); });
  // paused has already returned, so a zero rate here means playback stopped on its own, as at the
  // movie's end.
  if (player->rate() == 0.0f) {
    stop();
    return;
  }
  if (player->error()) stop();
}

host::AVPlayerRef VideoPlayer::makePlayer(const std::string& url) { return host::AVPlayer::playerWithURL(url); }

void VideoPlayer::periodicFrameSync() {
  // Without a window the frame is left as it is.
  if (window) vpv->setFrame(window->frame());
}

// Clearing paused too leaves a stopped overlay in one state, whatever it was in before.
void VideoPlayer::stop() {
  player->pause();
  vpv->removeFromSuperview();
  playing = false;
  paused = false;
}

// playing stays true, so isPlaying still answers 1 while periodic returns early.
void VideoPlayer::pause() {
  player->pause();
  paused = true;
}

void VideoPlayer::unpause() {
  player->play();
  paused = false;
}

// The view system backs each instance with a layer of this class.
host::Class* VideoPlayerView::layerClass() { return host::lookUpClass("AVPlayerLayer"); }

host::AVPlayerRef VideoPlayerView::player() {
  // A backing layer that is not a player layer gives a null player here, and setPlayer does
  // nothing.
  auto layer = std::dynamic_pointer_cast<host::AVPlayerLayer>(this->layer());
  return layer ? layer->player() : nullptr;
}

void VideoPlayerView::setPlayer(host::AVPlayerRef player) {
  if (auto layer = std::dynamic_pointer_cast<host::AVPlayerLayer>(this->layer())) layer->setPlayer(std::move(player));
}

// The backing layer is of the class that the view's class answers to layerClass,
// made and initialised as any other instance.
host::CALayerRef VideoPlayerView::makeBackingLayer() {
  // Sent through the runtime to the instance's class, so a subclass's own layerClass answers.
  host::Value cls = host::send(host::Value(isa()), "layerClass");
  return std::dynamic_pointer_cast<host::CALayer>(host::newObject(host::detail::fromValue<host::Class*>(cls)));
}

namespace {

// registered is true only if both classes commit; && skips the second if the first fails.
const bool registered = host::ClassBuilder::make<VideoPlayer>("VideoPlayer")
                            .method("initWithFile:", "@24@0:8*16", &VideoPlayer::initWithFile)
                            .method("isPlaying", "i16@0:8", &VideoPlayer::isPlaying)
                            .method("periodic", "v16@0:8", &VideoPlayer::periodic)
                            .method("stop", "v16@0:8", &VideoPlayer::stop)
                            .method("pause", "v16@0:8", &VideoPlayer::pause)
                            .method("unpause", "v16@0:8", &VideoPlayer::unpause)
                            .commit() &&
                        host::ClassBuilder::make<VideoPlayerView, host::UIView>("VideoPlayerView")
                            .classMethod("layerClass", "#16@0:8", &VideoPlayerView::layerClass)
                            .method("player", "@16@0:8", &VideoPlayerView::player)
                            .method("setPlayer:", "v24@0:8@16", &VideoPlayerView::setPlayer)
                            .commit();

}  // namespace
