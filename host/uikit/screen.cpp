#include "host/uikit/screen.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/foundation/display.h"
#include "host/foundation/foundation.h"

namespace host {

namespace {

constexpr CGSize kDefaultSize{1280, 800};

std::optional<CGSize> parseSetting(const char* setting) {
  double w = 0, h = 0;
  char tail = 0;
  if (std::sscanf(setting, "%lfx%lf%c", &w, &h, &tail) == 2 && w > 0 && h > 0) return CGSize{w, h};
  return std::nullopt;
}

// The usable area of the display that the launcher's window goes on (the
// first one, whose origin it takes), without the panels of the desktop. SDL's
// video is counted in and out again, so that an SDL started by the launcher or
// the engine is left as it was.
std::optional<CGSize> askDisplay() {
  if (!displayWanted()) return std::nullopt;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    NSLog("UIScreen: the display cannot be asked for its size ({}); the screen is {}x{}", SDL_GetError(),
          kDefaultSize.width, kDefaultSize.height);
    return std::nullopt;
  }
  SDL_Rect area{};
  std::optional<CGSize> usable;
  if (SDL_GetDisplayUsableBounds(0, &area) == 0 && area.w > 0 && area.h > 0)
    usable = CGSize{static_cast<double>(area.w), static_cast<double>(area.h)};
  else
    NSLog("UIScreen: the display has no usable area ({}); the screen is {}x{}", SDL_GetError(), kDefaultSize.width,
          kDefaultSize.height);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return usable;
}

}  // namespace

CGSize mainScreenSize(const char* setting, std::optional<CGSize> usable) {
  if (setting && *setting)
    if (auto size = parseSetting(setting)) return *size;
  if (!usable || (kDefaultSize.width <= usable->width && kDefaultSize.height <= usable->height)) return kDefaultSize;
  // The side that limits is taken whole and the other follows from it, rounded
  // down, so that neither passes the display's.
  const double w = std::floor(usable->width), h = std::floor(usable->height);
  if (w * kDefaultSize.height <= h * kDefaultSize.width)
    return {w, std::max(1.0, std::floor(w * kDefaultSize.height / kDefaultSize.width))};
  return {std::max(1.0, std::floor(h * kDefaultSize.width / kDefaultSize.height)), h};
}

UIScreen& UIScreen::mainScreen() {
  static UIScreen screen;
  return screen;
}

CGRect UIScreen::bounds() const {
  const char* setting = std::getenv("RENHOST_SCREEN");
  const bool set = setting && *setting && parseSetting(setting);
  if (setting && *setting && !set)
    std::fprintf(stderr, "UIScreen: RENHOST_SCREEN=\"%s\" is not WIDTHxHEIGHT; it is ignored\n", setting);
  // The display is asked once, and only when no setting decides the size.
  auto usable = [] {
    static const std::optional<CGSize> area = askDisplay();
    return area;
  };
  const CGSize size = mainScreenSize(setting, set ? std::nullopt : usable());
  return {0, 0, size.width, size.height};
}

}  // namespace host
