#include "host/uikit/screen.h"

#include <cstdio>
#include <cstdlib>

namespace host {

UIScreen& UIScreen::mainScreen() {
  static UIScreen screen;
  return screen;
}

CGRect UIScreen::bounds() const {
  double width = 1280, height = 800;
  if (const char* env = std::getenv("RENHOST_SCREEN"); env && *env) {
    double w = 0, h = 0;
    char tail = 0;
    if (std::sscanf(env, "%lfx%lf%c", &w, &h, &tail) == 2 && w > 0 && h > 0) {
      width = w;
      height = h;
    } else {
      std::fprintf(stderr, "UIScreen: RENHOST_SCREEN=\"%s\" is not WIDTHxHEIGHT; using %gx%g\n", env, width, height);
    }
  }
  return {0, 0, width, height};
}

}  // namespace host
