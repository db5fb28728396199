/*
 * Colours come from shared factories. Each named constant is built once in a function-local
 * static, and the same object is returned on every call. Equality compares the system name and all
 * four components exactly.
 */
#include "host/uikit/color.h"

#include <fmt/format.h>

namespace host {

UIColorRef UIColor::colorWithRed(double red, double green, double blue, double alpha) {
  return std::make_shared<UIColor>(red, green, blue, alpha);
}

UIColorRef UIColor::colorWithWhite(double white, double alpha) {
  return std::make_shared<UIColor>(white, white, white, alpha);
}

// The light appearance's value; this host has no dark one.
UIColorRef UIColor::systemBackgroundColor() {
  // It carries its name, so it never equals whiteColor even though both are 1, 1, 1, 1.
  static const UIColorRef c = std::make_shared<UIColor>(1, 1, 1, 1, "systemBackgroundColor");
  return c;
}

UIColorRef UIColor::whiteColor() {
  static const UIColorRef c = colorWithWhite(1, 1);
  return c;
}

UIColorRef UIColor::blackColor() {
  static const UIColorRef c = colorWithWhite(0, 1);
  return c;
}

UIColorRef UIColor::clearColor() {
  static const UIColorRef c = colorWithWhite(0, 0);
  return c;
}

bool UIColor::isEqual(const UIColor& other) const {
  return system_name_ == other.system_name_ && red_ == other.red_ && green_ == other.green_ && blue_ == other.blue_ &&
         alpha_ == other.alpha_;
}

std::string UIColor::description() const {
  if (!system_name_.empty()) return system_name_;
  // {:g} prints the shortest form, so white gives "UIExtendedSRGBColorSpace 1 1 1 1".
  return fmt::format("UIExtendedSRGBColorSpace {:g} {:g} {:g} {:g}", red_, green_, blue_, alpha_);
}

bool sameColor(const UIColorRef& a, const UIColorRef& b) {
  // Two nulls are equal; a null and a colour are not.
  if (!a || !b) return !a && !b;
  return a->isEqual(*b);
}

}  // namespace host
