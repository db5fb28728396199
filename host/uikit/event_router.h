// Input on the model: clicks, keys and wheel turns, as the presenter receives
// them, routed to the windows' views and to a presented alert. Works headless,
// so tests drive it the way the presenter does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/uikit/alert_controller.h"
#include "host/uikit/drawing.h"
#include "host/uikit/window.h"

namespace host {

enum class UIKey { Up, Down, Tab, BackTab, Enter, Space, Escape, Home, End, PageUp, PageDown };

// Where an alert's parts go on a window, in screen points; the presenter draws
// them there and clicks are matched against them.
struct UIAlertLayout {
  CGRect box, title, message;
  std::vector<CGRect> buttons;  // one per action, in order
};
UIAlertLayout UIAlertLayoutFor(const UIAlertController& alert, const CGRect& windowFrame);

// The alert shown over a window: the last controller of its root controller's
// presentation chain, when that is an alert.
UIAlertControllerRef UIPresentedAlert(const UIWindow& window);

// Visible windows back to front: by level, in window-list order within a level,
// the key window above the others of its level.
std::vector<UIWindowRef> UIWindowsInDrawingOrder();

// A view's frame in screen points (ancestors' origins added, scroll offsets taken off).
CGRect UIScreenFrame(const UIView& view);

// The shown, enabled pressable views of a view's tree, in focus order.
std::vector<std::shared_ptr<UIView>> UIPressableViews(const std::shared_ptr<UIView>& view);

class UIEventRouter {
 public:
  static UIEventRouter& shared();

  // A press at a screen point: the alert's button there, or the innermost
  // enabled pressable view there in the topmost window holding the point (it
  // also takes the focus). False when nothing took it.
  bool click(CGPoint point);
  // Focus moves (Up/Down, Tab/BackTab, Home/End), presses (Enter, Space) and,
  // over an alert, Enter/Space for its preferred button, Escape for its cancel one.
  bool key(UIKey key);
  // Scrolls the innermost scrollable view under the point by dy points.
  bool scroll(CGPoint point, double dy);

  // The view with the keyboard focus, if it is still shown.
  std::shared_ptr<UIView> focusedView();
  // Gives the view the keyboard focus and scrolls it into view.
  void focus(const std::shared_ptr<UIView>& view);

 private:
  UIEventRouter() = default;
  std::vector<std::shared_ptr<UIView>> focusChain();

  std::weak_ptr<UIView> focused_;
};

}  // namespace host
