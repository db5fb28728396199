/*
 * Ties a window's visibility to its root view controller's appearance calls. appeared_ records
 * whether viewWillAppear has been sent, so appear and disappear each act once per show or hide.
 * Showing the window, or setting a root in a visible one, sends viewWillAppear at once and
 * viewDidAppear later from the main queue. Hiding the window or replacing the root sends both
 * disappearance calls together. The application singleton keeps the window list and the key
 * window.
 */
#include "host/uikit/window.h"

#include "host/dispatch/dispatch.h"
#include "host/uikit/application.h"
#include "host/uikit/screen.h"

namespace host {

// Qualified so that the window's own setHidden, with its call into the application, does not run
// while the window is being built.
UIWindow::UIWindow() { UIView::setHidden(true); }

UIWindow::~UIWindow() = default;

std::shared_ptr<UIWindow> UIWindow::initWithFrame(const CGRect& frame) {
  setFrame(frame);
  auto me = self<UIWindow>();
  UIApplication::sharedApplication().addWindow(me);
  return me;
}

std::shared_ptr<UIWindow> UIWindow::init() { return initWithFrame(UIScreen::mainScreen().bounds()); }

void UIWindow::setFrame(const CGRect& frame) {
  UIView::setFrame(frame);
  // Only a loaded view is resized. setRootViewController loads the view and sizes it itself.
  if (root_view_controller_ && root_view_controller_->isViewLoaded())
    root_view_controller_->viewIfLoaded()->setFrame(bounds());
}

void UIWindow::setRootViewController(UIViewControllerRef controller) {
  if (controller == root_view_controller_) return;
  // Must come before the field changes below: disappear acts on root_view_controller_, so this
  // reaches the outgoing controller.
  if (appeared_) disappear();
  if (root_view_controller_ && root_view_controller_->isViewLoaded()) {
    auto old = root_view_controller_->viewIfLoaded();
    // The old view is taken out only if it is still a direct child, so a view since moved
    // elsewhere stays where it is.
    if (old->superview().get() == this) old->removeFromSuperview();
  }
  root_view_controller_ = std::move(controller);
  if (root_view_controller_) {
    UIViewRef view = root_view_controller_->view();
    if (view) {
      view->setFrame(bounds());
      addSubview(view);
    }
  }
  if (!hidden()) appear();
}

void UIWindow::makeKeyAndVisible() {
  setHidden(false);
  UIApplication::sharedApplication().setKeyWindow(self<UIWindow>());
}

bool UIWindow::isKeyWindow() const { return UIApplication::sharedApplication().keyWindow().get() == this; }

void UIWindow::setHidden(bool hidden) {
  if (hidden == this->hidden()) return;
  UIView::setHidden(hidden);
  if (hidden) {
    UIApplication::sharedApplication().resignKeyWindow(this);
    disappear();
  } else {
    appear();
  }
}

// viewWillAppear: at once; viewDidAppear: on a later turn of the main run
// loop, as the platform calls it once the transition has been committed.
void UIWindow::appear() {
  if (appeared_ || !root_view_controller_) return;
  appeared_ = true;
  auto controller = root_view_controller_;
  controller->viewWillAppear(false);
  // Captured weakly so that the block keeps neither the window nor the controller alive. When it
  // runs, it checks that this controller is still the shown root, so a hide or a replacement in
  // between skips viewDidAppear.
  std::weak_ptr<UIWindow> weakSelf = self<UIWindow>();
  std::weak_ptr<UIViewController> weakController = controller;
  dispatch_async(dispatch_get_main_queue(), [weakSelf, weakController] {
    auto window = weakSelf.lock();
    auto c = weakController.lock();
    if (window && c && window->appeared_ && window->root_view_controller_ == c) c->viewDidAppear(false);
  });
}

void UIWindow::disappear() {
  if (!appeared_ || !root_view_controller_) return;
  appeared_ = false;
  root_view_controller_->viewWillDisappear(false);
  root_view_controller_->viewDidDisappear(false);
}

}  // namespace host
