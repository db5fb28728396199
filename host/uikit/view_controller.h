// UIKit view controllers: lazy view loading and the appearance calls.
#pragma once

#include <functional>
#include <memory>

#include "host/runtime/runtime.h"
#include "host/uikit/view.h"

namespace host {

class UIViewController : public NSObject {
 public:
  UIViewController() = default;

  // The controller's view. The first access loads it: loadView, then
  // viewDidLoad; it returns the view in place after viewDidLoad has run.
  UIViewRef view();
  // Makes the given view the controller's view (none unloads it).
  void setView(UIViewRef view);
  bool isViewLoaded() const { return view_ != nullptr; }
  // The view if loaded, without loading it.
  const UIViewRef& viewIfLoaded() const { return view_; }

  // Makes a plain view with the main screen's bounds. Subclasses may set their own.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }

  // Modal presentation (presentation.cpp). The presented controller's view is
  // loaded and gets the appearance calls, then completion runs. A controller
  // that already presents one presents nothing more, and says so in the log.
  void presentViewController(std::shared_ptr<UIViewController> controller, bool animated,
                             std::function<void()> completion);
  // Sent to the presenting or the presented controller: takes the presented
  // one away (disappearance calls), then completion runs.
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion);
  const std::shared_ptr<UIViewController>& presentedViewController() const { return presented_; }
  std::shared_ptr<UIViewController> presentingViewController() const { return presenting_.lock(); }

 private:
  UIViewRef view_;
  std::shared_ptr<UIViewController> presented_;
  std::weak_ptr<UIViewController> presenting_;
  bool loading_ = false;
};
using UIViewControllerRef = std::shared_ptr<UIViewController>;

}  // namespace host
