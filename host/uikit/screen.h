// UIKit screens. This host has one, the main screen.
#pragma once

#include <optional>

#include "host/coregraphics/geometry.h"

namespace host {

// The main screen's size in points. A well-formed SETTING ("WIDTHxHEIGHT",
// e.g. "1280x800") gives it exactly. Otherwise it is 1280x800, unless the
// display's usable area (none without a display) is smaller in a side: then it
// is scaled down, keeping its shape, to whole points that fit.
CGSize mainScreenSize(const char* setting, std::optional<CGSize> usable);

class UIScreen {
 public:
  // Its size is mainScreenSize($RENHOST_SCREEN, the display's usable area):
  // the setting is read at each call (a malformed one is reported), the
  // display is asked once.
  static UIScreen& mainScreen();
  CGRect bounds() const;
  double scale() const { return 1.0; }

 private:
  UIScreen() = default;
};

}  // namespace host
