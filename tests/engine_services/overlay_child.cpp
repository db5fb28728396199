// Boots the engine once, with a key window as the launcher leaves it, and with
// the class OverlayProbe, through which a test's script inspects the window's
// views, the main queue and the overlay's player. ScriptedOverlay is the movie
// overlay over a ScriptedPlayer, whose rate and error the script sets, for what
// a real player cannot show (a failed player that still plays).
//
// $RENHOST_OVERLAY_WINDOW: "none" for no key window (until the engine makes
// one), "empty" for a key window without subviews; otherwise a 640x480 key
// window whose first subview is the container. The probe looks at whichever
// window is key when it is asked.
#include <cstdlib>
#include <string>
#include <utility>

#include "engine_boot/engine_boot.h"
#include "engine_services/video_player.h"
#include "host/dispatch/dispatch.h"
#include "host/media/player_layer.h"
#include "host/uikit/application.h"
#include "host/uikit/color.h"

namespace {

host::UIWindowRef g_launcher_window;

host::UIWindowRef keyWindow() { return host::UIApplication::sharedApplication().keyWindow(); }

host::UIViewRef container() {
  auto window = keyWindow();
  return window && !window->subviews().empty() ? window->subviews()[0] : nullptr;
}

class OverlayProbe : public host::NSObject {
 public:
  static std::int64_t containerCount() {
    auto c = container();
    return c ? static_cast<std::int64_t>(c->subviews().size()) : -1;
  }
  static host::id containerSubview(std::int64_t i) {
    auto c = container();
    if (!c || i < 0 || i >= containerCount()) return nullptr;
    return c->subviews()[static_cast<std::size_t>(i)];
  }
  static double keyWindowWidth() { return keyWindow() ? keyWindow()->frame().width : -1; }
  static bool keyWindowIsTheLaunchers() { return keyWindow() && keyWindow() == g_launcher_window; }
  static std::int64_t drainMainQueue() { return host::drainMainQueue(); }
  static void setWindowSize(double width, double height) {
    if (auto window = keyWindow()) window->setFrame(host::CGRectMake(0, 0, width, height));
  }
  static double viewWidth(host::UIViewRef v) { return v ? v->frame().width : -1; }
  static double viewHeight(host::UIViewRef v) { return v ? v->frame().height : -1; }
  static bool inContainer(host::UIViewRef v) { return v && container() && v->superview() == container(); }
  static bool isBlack(host::UIViewRef v) {
    return v && host::sameColor(v->backgroundColor(), host::UIColor::blackColor());
  }
  // The serial of the picture that the view's layer shows; 0 for none.
  static std::int64_t pictureSerial(host::UIViewRef v) {
    auto layer = v ? std::dynamic_pointer_cast<host::AVPlayerLayer>(v->layer()) : nullptr;
    auto frame = layer ? layer->contents() : nullptr;
    return frame ? static_cast<std::int64_t>(frame->serial) : 0;
  }
};

const bool registered = host::ClassBuilder::make<OverlayProbe>("OverlayProbe")
                            .classMethod("containerCount", "q16@0:8", &OverlayProbe::containerCount)
                            .classMethod("containerSubview:", "@24@0:8q16", &OverlayProbe::containerSubview)
                            .classMethod("drainMainQueue", "q16@0:8", &OverlayProbe::drainMainQueue)
                            .classMethod("setWindowWidth:height:", "v32@0:8d16d24", &OverlayProbe::setWindowSize)
                            .classMethod("viewWidth:", "d24@0:8@16", &OverlayProbe::viewWidth)
                            .classMethod("viewHeight:", "d24@0:8@16", &OverlayProbe::viewHeight)
                            .classMethod("inContainer:", "B24@0:8@16", &OverlayProbe::inContainer)
                            .classMethod("isBlack:", "B24@0:8@16", &OverlayProbe::isBlack)
                            .classMethod("pictureSerial:", "q24@0:8@16", &OverlayProbe::pictureSerial)
                            .classMethod("keyWindowWidth", "d16@0:8", &OverlayProbe::keyWindowWidth)
                            .classMethod("keyWindowIsTheLaunchers", "B16@0:8", &OverlayProbe::keyWindowIsTheLaunchers)
                            .commit();

// A player that plays nothing: its rate and error are what the script sets.
class ScriptedPlayer : public host::AVPlayer {
 public:
  float rate() override { return rate_; }
  host::NSErrorRef error() override { return error_; }
  void setRate(double rate) { rate_ = static_cast<float>(rate); }
  void setFailed(bool failed) { error_ = failed ? host::NSError::make("ScriptedPlayer", 1, "failed") : nullptr; }

 private:
  float rate_ = 1.0f;
  host::NSErrorRef error_;
};

class ScriptedOverlay : public VideoPlayer {
 protected:
  host::AVPlayerRef makePlayer(const std::string&) override { return std::make_shared<ScriptedPlayer>(); }
};

const bool registered_doubles = host::ClassBuilder::make<ScriptedPlayer, host::AVPlayer>("ScriptedPlayer")
                                    .method("setRate:", "v24@0:8d16", &ScriptedPlayer::setRate)
                                    .method("setFailed:", "v20@0:8B16", &ScriptedPlayer::setFailed)
                                    .commit() &&
                                host::ClassBuilder::make<ScriptedOverlay, VideoPlayer>("ScriptedOverlay").commit();

}  // namespace

int main(int argc, char** argv) {
  host::markMainThread();
  std::string mode = std::getenv("RENHOST_OVERLAY_WINDOW") ? std::getenv("RENHOST_OVERLAY_WINDOW") : "";
  if (mode != "none") {
    g_launcher_window = std::make_shared<host::UIWindow>();
    g_launcher_window->initWithFrame(host::CGRectMake(0, 0, 640, 480));
    if (mode != "empty") {
      auto view = std::make_shared<host::UIView>();
      view->initWithFrame(g_launcher_window->bounds());
      g_launcher_window->addSubview(view);
    }
    g_launcher_window->makeKeyAndVisible();
  }
  return engine_main(argc - 1, argv + 1);
}
