#include "host/uikit/presenter.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_ttf.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/dispatch/dispatch.h"
#include "host/foundation/foundation.h"
#include "host/foundation/run_loop.h"
#include "host/uikit/drawing.h"
#include "host/uikit/event_router.h"
#include "host/uikit/screen.h"

namespace host {

namespace {

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBoldFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// The process may stand in for some SDL functions (the engine phase's window
// registration); the presenter's own window must not be taken for the engine's,
// so it calls libSDL2's definitions of those.
struct RealSDL {
  void (*pumpEvents)(void) = nullptr;
  SDL_Window* (*createWindow)(const char*, int, int, int, int, Uint32) = nullptr;
  void (*destroyWindow)(SDL_Window*) = nullptr;

  bool load() {
    void* lib = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) lib = dlopen("libSDL2-2.0.so.0", RTLD_LAZY);
    if (!lib) return false;
    pumpEvents = reinterpret_cast<void (*)(void)>(dlsym(lib, "SDL_PumpEvents"));
    createWindow = reinterpret_cast<SDL_Window* (*)(const char*, int, int, int, int, Uint32)>(
        dlsym(lib, "SDL_CreateWindow"));
    destroyWindow = reinterpret_cast<void (*)(SDL_Window*)>(dlsym(lib, "SDL_DestroyWindow"));
    return pumpEvents && createWindow && destroyWindow;
  }
};

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}
std::uint64_t mixDouble(std::uint64_t h, double d) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  return mix(h, bits);
}
std::uint64_t mixRect(std::uint64_t h, const CGRect& r) {
  return mixDouble(mixDouble(mixDouble(mixDouble(h, r.x), r.y), r.width), r.height);
}

SDL_Rect toSDL(const CGRect& r) {
  int x0 = static_cast<int>(std::floor(r.x)), y0 = static_cast<int>(std::floor(r.y));
  int x1 = static_cast<int>(std::ceil(r.x + r.width)), y1 = static_cast<int>(std::ceil(r.y + r.height));
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

Uint8 byte(double component) { return static_cast<Uint8>(std::lround(std::clamp(component, 0.0, 1.0) * 255)); }

// Waits on the display connection and wakes the main run loop when input
// arrives; then waits until the main thread has read it before looking again.
class DisplayWatcher {
 public:
  explicit DisplayWatcher(int fd) : fd_(fd), stop_(eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this] { run(); });
  }
  ~DisplayWatcher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    std::uint64_t one = 1;
    if (::write(stop_, &one, sizeof one) < 0) {}
    thread_.join();
    ::close(stop_);
  }
  // The main thread has read what was waiting.
  void rearm() {
    {
      std::lock_guard lock(mutex_);
      armed_ = true;
    }
    cv_.notify_all();
  }

 private:
  void run() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      {
        std::lock_guard lock(mutex_);
        armed_ = false;
      }
      NSRunLoop::mainRunLoop()->wakeUp();
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return armed_ || stopping_; });
      if (stopping_) return;
    }
  }

  int fd_;
  int stop_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool armed_ = true;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

struct UIPresenter::Impl : UIDrawingContext {
  RealSDL sdl;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  Uint32 window_id = 0;
  std::map<std::pair<int, bool>, TTF_Font*> fonts;
  struct CachedText {
    SDL_Texture* texture;
    int w, h;
    bool used;
  };
  std::map<std::string, CachedText> texts;
  std::vector<SDL_Rect> clips;
  std::unique_ptr<DisplayWatcher> watcher;
  int observer = 0;
  bool handover_posted = false;
  std::uint64_t last_signature = 0;
  bool force = true;
  std::uint64_t frames = 0;

  struct Fade {
    UIWindowRef window;
    NSDate::Clock::time_point start;
    double seconds = 0;
    NSTimerRef timer;
  };
  std::vector<Fade> fades;

  // ---- drawing ----
  // An opaque colour is written, not blended: the same pixels, but the
  // software renderer's blending goes through every pixel's arithmetic, and
  // full-window backgrounds are most of what a frame draws.
  void setDrawColor(const UIColor& color, double alpha) {
    const Uint8 a = byte(color.alpha() * alpha);
    SDL_SetRenderDrawBlendMode(renderer, a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, byte(color.red()), byte(color.green()), byte(color.blue()), a);
  }
  void fillRect(const CGRect& rect, const UIColor& color, double alpha) override {
    setDrawColor(color, alpha);
    SDL_Rect r = toSDL(rect);
    SDL_RenderFillRect(renderer, &r);
  }
  void strokeRect(const CGRect& rect, const UIColor& color, double alpha, double width) override {
    setDrawColor(color, alpha);
    SDL_Rect r = toSDL(rect);
    int w = std::max(1, static_cast<int>(width));
    SDL_Rect sides[4] = {{r.x, r.y, r.w, w}, {r.x, r.y + r.h - w, r.w, w}, {r.x, r.y, w, r.h}, {r.x + r.w - w, r.y, w, r.h}};
    SDL_RenderFillRects(renderer, sides, 4);
  }
  TTF_Font* font(double size, bool bold) {
    int px = std::max(6, static_cast<int>(std::lround(size)));
    auto key = std::make_pair(px, bold);
    auto it = fonts.find(key);
    if (it != fonts.end()) return it->second;
    TTF_Font* f = TTF_OpenFont(bold ? kBoldFontPath : kFontPath, px);
    if (!f && bold) f = TTF_OpenFont(kFontPath, px);
    if (!f) NSLog("UIPresenter: cannot open the font {}: {}", kFontPath, TTF_GetError());
    fonts[key] = f;
    return f;
  }
  void drawText(const std::string& text, const CGRect& rect, const UITextStyle& style, double alpha) override {
    if (text.empty()) return;
    UIColorRef color = style.color ? style.color : UIColor::blackColor();
    std::string key = std::to_string(style.fontSize) + (style.bold ? "b" : "r") + color->description() + "|" + text;
    auto it = texts.find(key);
    if (it == texts.end()) {
      TTF_Font* f = font(style.fontSize, style.bold);
      if (!f) return;
      SDL_Color c{byte(color->red()), byte(color->green()), byte(color->blue()), 255};
      SDL_Surface* surface = TTF_RenderUTF8_Blended(f, text.c_str(), c);
      if (!surface) return;
      SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
      CachedText cached{texture, surface->w, surface->h, true};
      SDL_FreeSurface(surface);
      if (!texture) return;
      it = texts.emplace(key, cached).first;
    }
    CachedText& cached = it->second;
    cached.used = true;
    SDL_SetTextureAlphaMod(cached.texture, byte(color->alpha() * alpha));
    double x = rect.x;
    if (style.alignment == NSTextAlignment::Center) x = rect.x + (rect.width - cached.w) / 2;
    if (style.alignment == NSTextAlignment::Right) x = rect.x + rect.width - cached.w;
    SDL_Rect dst{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(rect.y + (rect.height - cached.h) / 2)),
                 cached.w, cached.h};
    pushClip(rect);
    SDL_RenderCopy(renderer, cached.texture, nullptr, &dst);
    popClip();
  }
  void pushClip(const CGRect& rect) {
    SDL_Rect r = toSDL(rect);
    if (!clips.empty()) {
      SDL_Rect out{};
      if (!SDL_IntersectRect(&clips.back(), &r, &out)) out = {r.x, r.y, 0, 0};
      r = out;
    }
    clips.push_back(r);
    applyClip();
  }
  void popClip() {
    clips.pop_back();
    applyClip();
  }
  void applyClip() {
    if (clips.empty()) {
      SDL_RenderSetClipRect(renderer, nullptr);
    } else if (clips.back().w <= 0 || clips.back().h <= 0) {
      SDL_Rect none{-10, -10, 1, 1};  // an empty clip would mean none at all
      SDL_RenderSetClipRect(renderer, &none);
    } else {
      SDL_RenderSetClipRect(renderer, &clips.back());
    }
  }

  void drawView(const UIView& view, double ox, double oy, double parentAlpha, const UIView* focused,
                bool ignoreHidden = false) {
    if (!ignoreHidden && (view.hidden() || view.alpha() <= 0)) return;
    double alpha = parentAlpha * (ignoreHidden ? 1.0 : view.alpha());
    CGRect rect{ox + view.frame().x, oy + view.frame().y, view.frame().width, view.frame().height};
    if (const auto& bg = view.backgroundColor(); bg && bg->alpha() > 0) fillRect(rect, *bg, alpha);
    if (auto* content = dynamic_cast<const UIContentDrawing*>(&view)) content->drawContent(*this, rect, alpha);
    double childY = rect.y;
    auto* scrollable = dynamic_cast<const UIScrollable*>(&view);
    if (scrollable) {
      childY -= scrollable->contentOffsetY();
      pushClip(rect);
    }
    for (const auto& sub : view.subviews()) drawView(*sub, rect.x, childY, alpha, focused);
    if (scrollable) popClip();
    if (&view == focused) {
      static const UIColorRef ring = UIColor::colorWithRed(0.0, 0.48, 1.0, 1.0);
      strokeRect(rect, *ring, alpha, 3);
    }
  }

  void drawAlert(const UIAlertController& alert, const CGRect& windowFrame) {
    static const UIColorRef dim = UIColor::colorWithWhite(0.0, 0.4);
    static const UIColorRef box = UIColor::colorWithWhite(0.97, 1.0);
    static const UIColorRef line = UIColor::colorWithWhite(0.78, 1.0);
    static const UIColorRef tint = UIColor::colorWithRed(0.0, 0.48, 1.0, 1.0);
    fillRect(windowFrame, *dim, 1.0);
    UIAlertLayout layout = UIAlertLayoutFor(alert, windowFrame);
    fillRect(layout.box, *box, 1.0);
    drawText(alert.title() ? alert.title()->str() : "", layout.title,
             UITextStyle{17, true, UIColor::blackColor(), NSTextAlignment::Center}, 1.0);
    drawText(alert.message() ? alert.message()->str() : "", layout.message,
             UITextStyle{14, false, UIColor::blackColor(), NSTextAlignment::Center}, 1.0);
    for (std::size_t i = 0; i < layout.buttons.size(); ++i) {
      const CGRect& b = layout.buttons[i];
      fillRect({b.x, b.y, b.width, 1}, *line, 1.0);
      if (i > 0) fillRect({b.x, b.y, 1, b.height}, *line, 1.0);
      const auto& action = alert.actions()[i];
      drawText(action->title() ? action->title()->str() : "", b,
               UITextStyle{17, action->style() == UIAlertActionStyle::Cancel, action->isEnabled() ? tint : line,
                           NSTextAlignment::Center},
               1.0);
    }
  }

  std::uint64_t viewSignature(std::uint64_t h, const UIView& view) {
    h = mix(h, reinterpret_cast<std::uintptr_t>(&view));
    h = mixRect(h, view.frame());
    h = mix(h, view.hidden());
    h = mixDouble(h, view.alpha());
    if (const auto& bg = view.backgroundColor())
      h = mixDouble(mixDouble(mixDouble(mixDouble(h, bg->red()), bg->green()), bg->blue()), bg->alpha());
    if (auto* content = dynamic_cast<const UIContentDrawing*>(&view)) h = mix(h, content->contentSignature());
    if (auto* scrollable = dynamic_cast<const UIScrollable*>(&view)) h = mixDouble(h, scrollable->contentOffsetY());
    for (const auto& sub : view.subviews()) h = viewSignature(h, *sub);
    return mix(h, 0xfeed);
  }

  std::uint64_t signature(const std::vector<UIWindowRef>& windows, const UIView* focused) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const auto& w : windows) {
      h = viewSignature(h, *w);
      if (auto alert = UIPresentedAlert(*w)) {
        h = mix(h, reinterpret_cast<std::uintptr_t>(alert.get()));
        h = mix(h, std::hash<std::string>{}(alert->message() ? alert->message()->str() : ""));
      }
    }
    h = mix(h, reinterpret_cast<std::uintptr_t>(focused));
    return h;
  }

  void draw(bool always) {
    auto windows = UIWindowsInDrawingOrder();
    auto focusedRef = UIEventRouter::shared().focusedView();
    const UIView* focused = focusedRef.get();
    std::uint64_t sig = signature(windows, focused);
    if (!always && !force && fades.empty() && sig == last_signature) return;
    force = false;
    last_signature = sig;

    for (auto& [key, t] : texts) t.used = false;
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    for (const auto& w : windows) {
      drawView(*w, 0, 0, 1.0, focused);
      if (auto alert = UIPresentedAlert(*w)) drawAlert(*alert, w->frame());
    }
    // Windows on their way out, above the rest.
    const auto now = NSDate::Clock::now();
    for (auto it = fades.begin(); it != fades.end();) {
      double t = std::chrono::duration<double>(now - it->start).count() / std::max(it->seconds, 1e-3);
      if (t >= 1) {
        if (it->timer) it->timer->invalidate();
        it = fades.erase(it);
        continue;
      }
      drawView(*it->window, 0, 0, 1.0 - t, nullptr, true);
      ++it;
    }
    SDL_RenderPresent(renderer);
    ++frames;
    // Text not drawn in this frame is let go.
    for (auto it = texts.begin(); it != texts.end();) {
      if (it->second.used) {
        ++it;
      } else {
        SDL_DestroyTexture(it->second.texture);
        it = texts.erase(it);
      }
    }
  }

  // ---- input ----
  bool handle(const SDL_Event& e) {
    auto& router = UIEventRouter::shared();
    switch (e.type) {
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.windowID == window_id && e.button.button == SDL_BUTTON_LEFT)
          router.click({static_cast<double>(e.button.x), static_cast<double>(e.button.y)});
        return true;
      case SDL_MOUSEWHEEL: {
        if (e.wheel.windowID != window_id) return false;
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        router.scroll({static_cast<double>(x), static_cast<double>(y)}, -48.0 * e.wheel.y);
        return true;
      }
      case SDL_KEYDOWN: {
        if (e.key.windowID != window_id) return false;
        const bool shift = (e.key.keysym.mod & KMOD_SHIFT) != 0;
        switch (e.key.keysym.sym) {
          case SDLK_UP: router.key(UIKey::Up); break;
          case SDLK_DOWN: router.key(UIKey::Down); break;
          case SDLK_TAB: router.key(shift ? UIKey::BackTab : UIKey::Tab); break;
          case SDLK_RETURN:
          case SDLK_KP_ENTER: router.key(UIKey::Enter); break;
          case SDLK_SPACE: router.key(UIKey::Space); break;
          case SDLK_ESCAPE: router.key(UIKey::Escape); break;
          case SDLK_HOME: router.key(UIKey::Home); break;
          case SDLK_END: router.key(UIKey::End); break;
          case SDLK_PAGEUP: router.key(UIKey::PageUp); break;
          case SDLK_PAGEDOWN: router.key(UIKey::PageDown); break;
          default: return false;
        }
        return true;
      }
      case SDL_WINDOWEVENT:
        if (e.window.windowID == window_id &&
            (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN))
          force = true;
        return true;
      case SDL_QUIT:
        // The launcher window was closed: on this host that ends the application.
        NSLog("UIPresenter: the launcher window was closed");
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
      default:
        return false;
    }
  }

  // Reads every waiting event and hands it on; true when there was any.
  bool pump() {
    sdl.pumpEvents();
    SDL_Event events[32];
    bool any = false;
    for (;;) {
      int n = SDL_PeepEvents(events, 32, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
      if (n <= 0) break;
      any = true;
      for (int i = 0; i < n; ++i) handle(events[i]);
    }
    return any;
  }

  // Each time the main run loop is about to wait.
  void turn() {
    pump();
    draw(false);
    // Drawing may have read input from the display connection into SDL's
    // buffers, where the watcher cannot see it.
    for (int i = 0; i < 4 && pump(); ++i) draw(false);
    if (watcher) watcher->rearm();
  }

  static int SDLCALL watchEvents(void* data, SDL_Event* e) {
    auto* impl = static_cast<Impl*>(data);
    if (e->type != SDL_WINDOWEVENT || e->window.windowID == impl->window_id || impl->handover_posted) return 0;
    if (e->window.event != SDL_WINDOWEVENT_SHOWN && e->window.event != SDL_WINDOWEVENT_EXPOSED) return 0;
    // Another window of the process is on screen: the engine's. The hand-over
    // itself waits for the main queue's next turn (the engine's event pump),
    // outside SDL's own window handling.
    impl->handover_posted = true;
    dispatch_async(dispatch_get_main_queue(), [] {
      if (auto* presenter = UIPresenter::shared()) presenter->handOver();
    });
    return 0;
  }

  void close() {
    if (observer) NSRunLoop::mainRunLoop()->removeObserver(observer);
    observer = 0;
    watcher.reset();
    for (auto& f : fades)
      if (f.timer) f.timer->invalidate();
    fades.clear();
    SDL_DelEventWatch(&Impl::watchEvents, this);
    for (auto& [key, t] : texts) SDL_DestroyTexture(t.texture);
    texts.clear();
    for (auto& [key, f] : fonts)
      if (f) TTF_CloseFont(f);
    fonts.clear();
    if (renderer) SDL_DestroyRenderer(renderer);
    renderer = nullptr;
    if (window) sdl.destroyWindow(window);
    window = nullptr;
    if (TTF_WasInit()) TTF_Quit();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
};

namespace {
UIPresenter* running = nullptr;
bool started = false;
}  // namespace

bool UIPresenter::displayWanted() {
  const char* headless = std::getenv("RENHOST_HEADLESS");
  if (headless && std::string(headless) == "1") return false;
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

UIPresenter* UIPresenter::shared() { return running; }

UIPresenter* UIPresenter::startIfDisplayed() {
  if (started) return running;
  started = true;
  if (!displayWanted()) return nullptr;

  auto impl = std::make_unique<Impl>();
  if (!impl->sdl.load()) {
    NSLog("UIPresenter: libSDL2 cannot be found: {}", dlerror());
    return nullptr;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    NSLog("UIPresenter: no display: {}", SDL_GetError());
    return nullptr;
  }
  if (TTF_Init() != 0) NSLog("UIPresenter: no text: {}", TTF_GetError());
  const CGRect bounds = UIScreen::mainScreen().bounds();
  impl->window = impl->sdl.createWindow("renhost", 0, 0, static_cast<int>(bounds.width),
                                        static_cast<int>(bounds.height), SDL_WINDOW_SHOWN);
  // The software renderer draws into the window's surface, which SDL would
  // otherwise back with an OpenGL context of its own; a second GL user in the
  // process breaks the engine's GL later on. The plain X11 surface it is.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (impl->window) impl->renderer = SDL_CreateRenderer(impl->window, -1, SDL_RENDERER_SOFTWARE);
  SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
  if (!impl->renderer) {
    NSLog("UIPresenter: cannot make the launcher window: {}", SDL_GetError());
    impl->close();
    return nullptr;
  }
  impl->window_id = SDL_GetWindowID(impl->window);

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(impl->window, &info) && info.subsystem == SDL_SYSWM_X11)
    impl->watcher = std::make_unique<DisplayWatcher>(ConnectionNumber(info.info.x11.display));
  else
    NSLog("UIPresenter: input is looked at once per run-loop turn only: the display is not an X11 one");
  SDL_AddEventWatch(&Impl::watchEvents, impl.get());

  auto* presenter = new UIPresenter;  // lives until the hand-over
  presenter->impl_ = std::move(impl);
  Impl* raw = presenter->impl_.get();
  raw->observer = NSRunLoop::mainRunLoop()->addBeforeWaitingObserver([raw] { raw->turn(); });
  running = presenter;
  return presenter;
}

void UIPresenter::fadeOutWindow(const UIWindowRef& window, double seconds) {
  if (!running || !window) return;
  Impl* impl = running->impl_.get();
  Impl::Fade fade{window, NSDate::Clock::now(), seconds, nullptr};
  // Keeps the loop turning (and so drawing) while the fade lasts.
  fade.timer = NSTimer::timerWithTimeInterval(1.0 / 60, true, [](NSTimer&) {});
  NSRunLoop::mainRunLoop()->addTimer(fade.timer, NSRunLoopCommonModes);
  impl->fades.push_back(std::move(fade));
}

void UIPresenter::handOver() {
  if (running != this) return;
  running = nullptr;
  NSLog("UIPresenter: the engine's window is shown; the launcher window goes");
  impl_->close();
  delete this;
}

std::uint64_t UIPresenter::frameCount() const { return impl_->frames; }

}  // namespace host
