/*
 * Reports the device idiom from the main screen's size and the system version from the host's
 * version source. One shared device object is registered, so runtime code can call these methods
 * by selector.
 */
#include "host/uikit/device.h"

#include <algorithm>

#include "host/foundation/system_version.h"
#include "host/uikit/screen.h"

namespace host {

UIUserInterfaceIdiom idiomForScreenSize(double width, double height) {
  // The shorter side is tested, so orientation does not matter: 390 by 844 gives phone, 820 by
  // 1180 gives pad, and exactly 600 gives pad.
  return std::min(width, height) < 600 ? UIUserInterfaceIdiomPhone : UIUserInterfaceIdiomPad;
}

std::shared_ptr<UIDevice> UIDevice::currentDevice() {
  static const auto device = std::make_shared<UIDevice>();
  return device;
}

long UIDevice::userInterfaceIdiom() const {
  CGRect bounds = UIScreen::mainScreen().bounds();
  // The idiom is recomputed on every call, so it follows the current screen bounds.
  return idiomForScreenSize(bounds.width, bounds.height);
}

// A new NSString is made on each call.
NSStringRef UIDevice::systemVersion() const { return NSString::make(host::systemVersion()); }

namespace {

const bool registered = ClassBuilder::make<UIDevice>("UIDevice")
                            .classMethod("currentDevice", "@16@0:8", &UIDevice::currentDevice)
                            .method("userInterfaceIdiom", "q16@0:8", &UIDevice::userInterfaceIdiom)
                            .method("systemVersion", "@16@0:8", &UIDevice::systemVersion)
                            .property("userInterfaceIdiom", "Tq,R,N")
                            .property("systemVersion", "T@\"NSString\",R,N")
                            .commit();

}  // namespace

}  // namespace host
