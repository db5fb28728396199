// UIKit alerts, as a headless model: an alert controller with a title, a
// message, a style and its actions (buttons, in the order added). The presenter
// draws a presented alert from this model; chooseAction stands for the user's
// tap on a button.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "host/foundation/foundation.h"
#include "host/uikit/view_controller.h"

namespace host {

enum class UIAlertControllerStyle : long { ActionSheet = 0, Alert = 1 };
inline constexpr UIAlertControllerStyle UIAlertControllerStyleActionSheet = UIAlertControllerStyle::ActionSheet;
inline constexpr UIAlertControllerStyle UIAlertControllerStyleAlert = UIAlertControllerStyle::Alert;

enum class UIAlertActionStyle : long { Default = 0, Cancel = 1, Destructive = 2 };
inline constexpr UIAlertActionStyle UIAlertActionStyleDefault = UIAlertActionStyle::Default;
inline constexpr UIAlertActionStyle UIAlertActionStyleCancel = UIAlertActionStyle::Cancel;
inline constexpr UIAlertActionStyle UIAlertActionStyleDestructive = UIAlertActionStyle::Destructive;

class UIAlertAction;
using UIAlertActionRef = std::shared_ptr<UIAlertAction>;

class UIAlertAction : public NSObject {
 public:
  using Handler = std::function<void(UIAlertActionRef action)>;

  static UIAlertActionRef actionWithTitle(NSStringRef title, UIAlertActionStyle style, Handler handler);

  const NSStringRef& title() const { return title_; }
  UIAlertActionStyle style() const { return style_; }
  // May be empty: choosing the action then only closes the alert.
  const Handler& handler() const { return handler_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

 private:
  NSStringRef title_;
  UIAlertActionStyle style_ = UIAlertActionStyle::Default;
  Handler handler_;
  bool enabled_ = true;
};

class UIAlertController : public UIViewController {
 public:
  static std::shared_ptr<UIAlertController> alertControllerWithTitle(NSStringRef title, NSStringRef message,
                                                                     UIAlertControllerStyle style);

  const NSStringRef& title() const { return title_; }
  const NSStringRef& message() const { return message_; }
  UIAlertControllerStyle preferredStyle() const { return style_; }
  void addAction(UIAlertActionRef action);
  const std::vector<UIAlertActionRef>& actions() const { return actions_; }

  // The user's choice of the enabled action with this title on the presented
  // alert: the alert is dismissed, then the action's handler runs with it.
  // False, and nothing happens, when the alert is not presented or has no
  // such action.
  bool chooseAction(std::string_view title);

 private:
  NSStringRef title_;
  NSStringRef message_;
  UIAlertControllerStyle style_ = UIAlertControllerStyle::Alert;
  std::vector<UIAlertActionRef> actions_;
};
using UIAlertControllerRef = std::shared_ptr<UIAlertController>;

}  // namespace host
