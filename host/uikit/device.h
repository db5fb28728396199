// UIDevice: the device as this host is one, for the engine's choice of layout.
#pragma once

#include <memory>

#include "host/foundation/foundation.h"

namespace host {

enum UIUserInterfaceIdiom : long { UIUserInterfaceIdiomPhone = 0, UIUserInterfaceIdiomPad = 1 };

class UIDevice : public NSObject {
 public:
  static std::shared_ptr<UIDevice> currentDevice();
  // From the main screen's size, read anew on each call: a phone when its
  // shorter side is under 600 points, else a tablet.
  long userInterfaceIdiom() const;
  // The system version this host reports ($RENHOST_SYSTEM_VERSION, "17.0").
  NSStringRef systemVersion() const;
};

// The idiom of a screen of that size in points.
UIUserInterfaceIdiom idiomForScreenSize(double width, double height);

}  // namespace host
