#include "host/uikit/presenter.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_ttf.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/dispatch/dispatch.h"
#include "host/foundation/display.h"
#include "host/foundation/foundation.h"
#include "host/foundation/run_loop.h"
#include "host/uikit/display_watcher.h"
#include "host/uikit/event_router.h"
#include "host/uikit/frame_signature.h"
#include "host/uikit/presenter_input.h"
#include "host/uikit/screen.h"
#include "host/uikit/sdl_drawing_context.h"
#include "host/uikit/sdl_library.h"

namespace host {

namespace {

// The process may stand in for some SDL functions (the engine phase's window
// registration); the presenter's own window must not be taken for the engine's,
// so it calls libSDL2's definitions of those.
struct RealSDL {
  void (*pumpEvents)(void) = nullptr;
  SDL_Window* (*createWindow)(const char*, int, int, int, int, Uint32) = nullptr;
  void (*destroyWindow)(SDL_Window*) = nullptr;

  bool load() {
    pumpEvents = SDLLibraryFunction<void (*)(void)>("SDL_PumpEvents");
    createWindow = SDLLibraryFunction<SDL_Window* (*)(const char*, int, int, int, int, Uint32)>("SDL_CreateWindow");
    destroyWindow = SDLLibraryFunction<void (*)(SDL_Window*)>("SDL_DestroyWindow");
    return pumpEvents && createWindow && destroyWindow;
  }
};

// The window's surface is fresh memory, which the first frame would fault in
// a page at a time; one call makes all of it present at once. A kernel without
// the advice refuses it, and the pages come as before.
void prefaultSurface(SDL_Window* window) {
#ifdef MADV_POPULATE_WRITE
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (!surface || !surface->pixels) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(surface->pixels);
  // Whole pages inside the pixels only: the memory around them is not ours.
  const std::uintptr_t begin = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + static_cast<std::uintptr_t>(surface->pitch) * surface->h) / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)window;
#endif
}

}  // namespace

struct UIPresenter::Impl {
  RealSDL sdl;
  SDL_Window* window = nullptr;
  Uint32 window_id = 0;
  UISDLDrawingContext canvas;
  std::unique_ptr<UIDisplayWatcher> watcher;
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
  // The fade's frames come at its timer's rate, not at every turn of the loop
  // (which turns far more often while the launcher starts): one per tick of
  // 1/60 s counted from the first fade's start, and one as soon as a fade ends.
  static constexpr double kFadeFramesPerSecond = 60;
  std::int64_t last_fade_tick = -1;

  std::int64_t fadeTick(NSDate::Clock::time_point now) const {
    return static_cast<std::int64_t>(std::chrono::duration<double>(now - fades.front().start).count() *
                                     kFadeFramesPerSecond);
  }

  bool fadeFrameDue(NSDate::Clock::time_point now) const {
    if (fades.empty()) return false;
    for (const auto& f : fades)
      if (now - f.start >= std::chrono::duration<double>(f.seconds)) return true;
    return fadeTick(now) != last_fade_tick;
  }

  void draw(bool always) {
    auto windows = UIWindowsInDrawingOrder();
    auto focusedRef = UIEventRouter::shared().focusedView();
    const UIView* focused = focusedRef.get();
    std::uint64_t sig = UIFrameSignature(windows, focused);
    const auto now = NSDate::Clock::now();
    if (!always && !force && sig == last_signature && !fadeFrameDue(now)) return;
    force = false;
    last_signature = sig;
    if (!fades.empty()) last_fade_tick = fadeTick(now);

    canvas.beginFrame();
    for (const auto& w : windows) {
      canvas.drawView(*w, 0, 0, 1.0, focused);
      if (auto alert = UIPresentedAlert(*w)) canvas.drawAlert(*alert, w->frame());
    }
    // Windows on their way out, above the rest.
    for (auto it = fades.begin(); it != fades.end();) {
      double t = std::chrono::duration<double>(now - it->start).count() / std::max(it->seconds, 1e-3);
      if (t >= 1) {
        if (it->timer) it->timer->invalidate();
        it = fades.erase(it);
        continue;
      }
      canvas.drawView(*it->window, 0, 0, 1.0 - t, nullptr, true);
      ++it;
    }
    SDL_RenderPresent(canvas.renderer());
    ++frames;
    // Text not drawn in this frame is let go.
    canvas.endFrame();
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
      for (int i = 0; i < n; ++i)
        if (UIPresenterHandleEvent(events[i], window_id) == UIPresenterEventResult::Exposed) force = true;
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
    canvas.close();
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

bool UIPresenter::displayWanted() { return host::displayWanted(); }

UIPresenter* UIPresenter::shared() { return running; }

UIPresenter* UIPresenter::startIfDisplayed() {
  if (started) return running;
  started = true;
  if (!host::displayWanted()) return nullptr;

  auto impl = std::make_unique<Impl>();
  if (!impl->sdl.load()) {
    const char* why = dlerror();
    NSLog("UIPresenter: libSDL2 cannot be found: {}", why ? why : "no such function");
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
  if (impl->window) impl->canvas.setRenderer(SDL_CreateRenderer(impl->window, -1, SDL_RENDERER_SOFTWARE));
  if (impl->canvas.renderer()) prefaultSurface(impl->window);
  SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
  if (!impl->canvas.renderer()) {
    NSLog("UIPresenter: cannot make the launcher window: {}", SDL_GetError());
    impl->close();
    return nullptr;
  }
  impl->window_id = SDL_GetWindowID(impl->window);

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(impl->window, &info) && info.subsystem == SDL_SYSWM_X11)
    impl->watcher = std::make_unique<UIDisplayWatcher>(ConnectionNumber(info.info.x11.display));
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
  fade.timer = NSTimer::timerWithTimeInterval(1.0 / Impl::kFadeFramesPerSecond, true, [](NSTimer&) {});
  NSRunLoop::mainRunLoop()->addTimer(fade.timer, NSRunLoopCommonModes);
  if (impl->fades.empty()) impl->last_fade_tick = -1;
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
