// Boots the engine once, with a key window as the launcher leaves it, and with
// the class OverlayProbe, through which a test's script inspects the window's
// views, the main queue and the overlay's player.
//
// $RENHOST_OVERLAY_WINDOW: "none" for no key window, "empty" for a key window
// without subviews; otherwise a 640x480 key window whose first subview is the
// container.
#include <cstdlib>
#include <string>

#include "engine_boot/engine_boot.h"
#include "engine_services/video_player.h"
#include "host/dispatch/dispatch.h"
#include "host/media/player_layer.h"
#include "host/uikit/application.h"
#include "host/uikit/color.h"

namespace {

host::UIWindowRef g_window;
host::UIViewRef g_container;

class OverlayProbe : public host::NSObject {
 public:
  static std::int64_t containerCount() {
    return g_container ? static_cast<std::int64_t>(g_container->subviews().size()) : -1;
  }
  static host::id containerSubview(std::int64_t i) {
    if (!g_container || i < 0 || i >= containerCount()) return nullptr;
    return g_container->subviews()[static_cast<std::size_t>(i)];
  }
  static std::int64_t drainMainQueue() { return host::drainMainQueue(); }
  static void setWindowSize(double width, double height) {
    if (g_window) g_window->setFrame(host::CGRectMake(0, 0, width, height));
  }
  static double viewWidth(host::UIViewRef v) { return v ? v->frame().width : -1; }
  static double viewHeight(host::UIViewRef v) { return v ? v->frame().height : -1; }
  static bool inContainer(host::UIViewRef v) { return v && g_container && v->superview() == g_container; }
  static bool isBlack(host::UIViewRef v) {
    return v && host::sameColor(v->backgroundColor(), host::UIColor::blackColor());
  }
  static std::int64_t rateQueries(host::AVPlayerRef p) { return p ? static_cast<std::int64_t>(p->rateQueries()) : -1; }
  static std::int64_t errorQueries(host::AVPlayerRef p) {
    return p ? static_cast<std::int64_t>(p->errorQueries()) : -1;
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
                            .classMethod("rateQueries:", "q24@0:8@16", &OverlayProbe::rateQueries)
                            .classMethod("errorQueries:", "q24@0:8@16", &OverlayProbe::errorQueries)
                            .classMethod("pictureSerial:", "q24@0:8@16", &OverlayProbe::pictureSerial)
                            .commit();

}  // namespace

int main(int argc, char** argv) {
  host::markMainThread();
  std::string mode = std::getenv("RENHOST_OVERLAY_WINDOW") ? std::getenv("RENHOST_OVERLAY_WINDOW") : "";
  if (mode != "none") {
    g_window = std::make_shared<host::UIWindow>();
    g_window->initWithFrame(host::CGRectMake(0, 0, 640, 480));
    if (mode != "empty") {
      g_container = std::make_shared<host::UIView>();
      g_container->initWithFrame(g_window->bounds());
      g_window->addSubview(g_container);
    }
    g_window->makeKeyAndVisible();
  }
  return engine_main(argc - 1, argv + 1);
}
