// UIKit colours.
#pragma once

#include <memory>
#include <string>

#include "host/runtime/runtime.h"

namespace host {

class UIColor;
using UIColorRef = std::shared_ptr<UIColor>;

// A colour with red, green, blue and alpha components in 0..1. The semantic
// system colours also carry their name, so a system colour is never equal to a
// plain colour that happens to have the same components in the current
// appearance (systemBackgroundColor is white in the light appearance, which is
// the only one this host has).
class UIColor : public NSObject {
 public:
  UIColor() = default;
  UIColor(double red, double green, double blue, double alpha, std::string systemName = {})
      : red_(red), green_(green), blue_(blue), alpha_(alpha), system_name_(std::move(systemName)) {}

  static UIColorRef colorWithRed(double red, double green, double blue, double alpha);
  static UIColorRef colorWithWhite(double white, double alpha);

  static UIColorRef systemBackgroundColor();
  static UIColorRef whiteColor();
  static UIColorRef blackColor();
  static UIColorRef clearColor();

  double red() const { return red_; }
  double green() const { return green_; }
  double blue() const { return blue_; }
  double alpha() const { return alpha_; }
  // "systemBackgroundColor" for that colour; empty for plain colours.
  const std::string& systemName() const { return system_name_; }

  bool isEqual(const UIColor& other) const;
  // "UIExtendedSRGBColorSpace r g b a", or the system colour's name.
  std::string description() const;

 private:
  double red_ = 0, green_ = 0, blue_ = 0, alpha_ = 0;
  std::string system_name_;
};

// Equal colours (isEqual); none equals only none.
bool sameColor(const UIColorRef& a, const UIColorRef& b);

}  // namespace host
