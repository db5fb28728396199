// UIKit windows: the root of a view tree, with a root view controller and a
// level; the application keeps the list of windows and the key window.
#pragma once

#include <memory>

#include "host/uikit/view.h"
#include "host/uikit/view_controller.h"

namespace host {

using UIWindowLevel = double;
inline constexpr UIWindowLevel UIWindowLevelNormal = 0;
inline constexpr UIWindowLevel UIWindowLevelStatusBar = 1000;
inline constexpr UIWindowLevel UIWindowLevelAlert = 2000;

class UIWindow : public UIView {
 public:
  // Windows start hidden, as on the platform.
  UIWindow();
  ~UIWindow() override;

  // Sets the frame and joins the application's window list (creation order).
  // A window made without an initialiser is in no list.
  std::shared_ptr<UIWindow> initWithFrame(const CGRect& frame);
  // initWithFrame with the main screen's bounds.
  std::shared_ptr<UIWindow> init();

  const UIViewControllerRef& rootViewController() const { return root_view_controller_; }
  // The controller's view fills the window and replaces the former root's view.
  // In a visible window the controllers get their appearance calls.
  void setRootViewController(UIViewControllerRef controller);

  // Shows the window and makes it the key window; the window that was key
  // before no longer is.
  virtual void makeKeyAndVisible();
  bool isKeyWindow() const;

  UIWindowLevel windowLevel() const { return level_; }
  void setWindowLevel(UIWindowLevel level) { level_ = level; }

  void setFrame(const CGRect& frame) override;
  // Hiding a window takes its key status; its root controller gets the
  // disappearance calls, showing it again the appearance calls.
  void setHidden(bool hidden) override;

 private:
  void appear();
  void disappear();

  UIViewControllerRef root_view_controller_;
  UIWindowLevel level_ = UIWindowLevelNormal;
  bool appeared_ = false;
};
using UIWindowRef = std::shared_ptr<UIWindow>;

}  // namespace host
