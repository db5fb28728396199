#include "host/app_shell/engine_events.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "host/dispatch/dispatch.h"
#include "host/render_server/render_server.h"
#include "host/uikit/screen.h"
#include "host/uikit/sdl_library.h"
#include "host/uikit/view_controller.h"

namespace host {

namespace {

// libSDL2's own definition of a function this file stands in for.
template <class F>
F realSDL(const char* name) {
  void* f = SDLLibraryFunction(name);
  if (!f) {
    const char* why = dlerror();
    std::fprintf(stderr, "engine events: libSDL2 has no %s: %s\n", name, why ? why : "not found");
    std::abort();
  }
  return reinterpret_cast<F>(f);
}

// SDL windows and the application windows that stand for them; main thread only.
std::map<SDL_Window*, UIWindowRef>& engineWindows() {
  static auto* windows = new std::map<SDL_Window*, UIWindowRef>;
  return *windows;
}

CGRect frameOf(SDL_Window* window) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  return CGRectMake(0, 0, w, h);
}

// The window's player layers for the render server, which shows them over the
// engine's own picture.
CARenderWindow renderWindowOf(SDL_Window* sdl, UIWindow& window) {
  CARenderWindow render;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(sdl, &info) && info.subsystem == SDL_SYSWM_X11) render.nativeWindow = info.info.x11.window;
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(sdl, &w, &h);
  render.points = window.frame().size();
  render.pixels = {static_cast<double>(w), static_cast<double>(h)};
  render.layers = CARenderVisiblePlayerLayers(window);
  return render;
}

// After SDL has pumped its events: the windows follow their SDL windows, the
// main queue turns, and the render server gets the scene that came of it.
void afterPump() {
  if (!isMainThread()) return;
  for (auto& [sdl, window] : engineWindows()) {
    CGRect frame = frameOf(sdl);
    if (frame != window->frame()) window->setFrame(frame);
  }
  drainMainQueue();
  static bool committed = false;
  if (engineWindows().empty() && !committed) return;
  committed = true;
  CARenderScene scene;
  for (auto& [sdl, window] : engineWindows()) scene.push_back(renderWindowOf(sdl, *window));
  CARenderServer::shared().commit(std::move(scene));
}

}  // namespace

UIWindowRef windowForSDLWindow(SDL_Window* window) {
  auto& windows = engineWindows();
  auto it = windows.find(window);
  return it == windows.end() ? nullptr : it->second;
}

}  // namespace host

extern "C" {

// SDL pumps its events inside these too, where a call to SDL_PumpEvents stays
// inside libSDL2; the engine reads its events through them.
void SDL_PumpEvents(void) {
  static auto real = host::realSDL<void (*)(void)>("SDL_PumpEvents");
  real();
  host::afterPump();
}

int SDL_PollEvent(SDL_Event* event) {
  static auto real = host::realSDL<int (*)(SDL_Event*)>("SDL_PollEvent");
  int got = real(event);
  host::afterPump();
  return got;
}

int SDL_WaitEventTimeout(SDL_Event* event, int timeout) {
  static auto real = host::realSDL<int (*)(SDL_Event*, int)>("SDL_WaitEventTimeout");
  int got = real(event, timeout);
  host::afterPump();
  return got;
}

int SDL_WaitEvent(SDL_Event* event) {
  static auto real = host::realSDL<int (*)(SDL_Event*)>("SDL_WaitEvent");
  int got = real(event);
  host::afterPump();
  return got;
}

SDL_Window* SDL_CreateWindow(const char* title, int x, int y, int w, int h, Uint32 flags) {
  static auto real = host::realSDL<SDL_Window* (*)(const char*, int, int, int, int, Uint32)>("SDL_CreateWindow");
  // A full-screen window covers the main screen, as every window does on the
  // platform, whatever size it asks for (the engine's phone paths ask for none);
  // without a window manager to honour the request it would keep that size.
  // The main screen need not fill the display, and SDL would take a full-screen
  // window for one of the display's size, drawing past the screen and reading
  // clicks against the wrong size; a borderless window of the screen's it is.
  if (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) {
    host::CGRect screen = host::UIScreen::mainScreen().bounds();
    x = static_cast<int>(screen.x);
    y = static_cast<int>(screen.y);
    w = static_cast<int>(screen.width);
    h = static_cast<int>(screen.height);
    flags = (flags & ~static_cast<Uint32>(SDL_WINDOW_FULLSCREEN_DESKTOP)) | SDL_WINDOW_BORDERLESS;
  }
  SDL_Window* sdl = real(title, x, y, w, h, flags);
  if (!sdl || !host::isMainThread()) return sdl;
  auto window = std::make_shared<host::UIWindow>();
  window->initWithFrame(host::frameOf(sdl));
  // The root controller's view is the window's first subview, as SDL's view is.
  auto controller = std::make_shared<host::UIViewController>();
  controller->setView(std::make_shared<host::UIView>());
  window->setRootViewController(controller);
  host::engineWindows()[sdl] = window;
  if (!(flags & SDL_WINDOW_HIDDEN)) window->makeKeyAndVisible();
  return sdl;
}

void SDL_ShowWindow(SDL_Window* sdl) {
  static auto real = host::realSDL<void (*)(SDL_Window*)>("SDL_ShowWindow");
  real(sdl);
  if (auto window = host::windowForSDLWindow(sdl)) window->makeKeyAndVisible();
}

void SDL_DestroyWindow(SDL_Window* sdl) {
  static auto real = host::realSDL<void (*)(SDL_Window*)>("SDL_DestroyWindow");
  if (auto window = host::windowForSDLWindow(sdl)) {
    window->setHidden(true);  // gives up the key status
    host::engineWindows().erase(sdl);
  }
  real(sdl);
}

}  // extern "C"
