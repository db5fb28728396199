// UIKit view controllers: lazy view loading and the appearance calls.
#pragma once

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

 private:
  UIViewRef view_;
  bool loading_ = false;
};
using UIViewControllerRef = std::shared_ptr<UIViewController>;

}  // namespace host
