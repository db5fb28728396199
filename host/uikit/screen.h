// UIKit screens. This host has one, the main screen.
#pragma once

#include "host/coregraphics/geometry.h"

namespace host {

class UIScreen {
 public:
  // Its size comes from $RENHOST_SCREEN ("WIDTHxHEIGHT" in points, e.g.
  // "1280x800"), read at each call; 1280x800 when unset or malformed.
  static UIScreen& mainScreen();
  CGRect bounds() const;
  double scale() const { return 1.0; }

 private:
  UIScreen() = default;
};

}  // namespace host
