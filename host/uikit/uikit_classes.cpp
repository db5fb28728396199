// Registers the UIKit classes with the runtime, so that nib loading, the bridge
// and delayed performs find them by name.
#include <fmt/format.h>

#include "host/foundation/foundation.h"
#include "host/quartzcore/layer.h"
#include "host/uikit/application.h"
#include "host/uikit/color.h"
#include "host/uikit/view.h"
#include "host/uikit/view_controller.h"
#include "host/uikit/window.h"

namespace host {

namespace {

// The CGRect type encoding, joined into the method encodings below.
const std::string kRect = kCGRectEncoding;

// Rectangles arrive as pointers; a null one throws ArgumentTypeError, and the rectangle is copied
// out.
CGRect rectArg(const Value& v) {
  auto* p = detail::fromValue<const CGRect*>(v);
  if (!p) throw ArgumentTypeError("expected a pointer to a CGRect");
  return *p;
}

template <class T>
std::shared_ptr<T> receiver(const Value& self) {
  return detail::fromValue<std::shared_ptr<T>>(self);
}

// Runs during the static initialisation of this file; its order against other files' initialisers
// is not fixed by the language. The bool only holds the outcome.
const bool registered = [] {
  // UIColor gets class methods only, each a factory of the C++ class.
  ClassBuilder::make<UIColor>("UIColor")
      .classMethod("systemBackgroundColor", "@16@0:8", &UIColor::systemBackgroundColor)
      .classMethod("whiteColor", "@16@0:8", &UIColor::whiteColor)
      .classMethod("blackColor", "@16@0:8", &UIColor::blackColor)
      .classMethod("clearColor", "@16@0:8", &UIColor::clearColor)
      .classMethod("colorWithRed:green:blue:alpha:", "@48@0:8d16d24d32d40", &UIColor::colorWithRed)
      .classMethod("colorWithWhite:alpha:", "@32@0:8d16d24", &UIColor::colorWithWhite)
      .commit();

  ClassBuilder::make<UIView>("UIView")
      .instanceImp(
          "initWithFrame:", "@48@0:8" + kRect + "16",
          [](const Value& self, std::span<const Value> args) {
            // The last argument of each instanceImp agrees with the number of arguments the
            // selector takes.
            return Value(id(receiver<UIView>(self)->initWithFrame(rectArg(args[0]))));
          },
          1)
      // The frame travels as a pointer to the view's own CGRect.
      .instanceImp(
          "frame", kRect + "16@0:8",
          [](const Value& self, std::span<const Value>) {
            // The pointer refers to the view's own storage, so it is good only while the view
            // lives.
            return Value(static_cast<void*>(const_cast<CGRect*>(&receiver<UIView>(self)->frame())));
          },
          0)
      .instanceImp(
          "setFrame:", "v48@0:8" + kRect + "16",
          [](const Value& self, std::span<const Value> args) {
            // The rectangle is copied before setFrame gets it.
            receiver<UIView>(self)->setFrame(rectArg(args[0]));
            return Value();
          },
          1)
      .instanceImp(
          "backgroundColor", "@16@0:8",
          [](const Value& self, std::span<const Value>) {
            return Value(id(receiver<UIView>(self)->backgroundColor()));
          },
          0)
      .method("setBackgroundColor:", "v24@0:8@16", &UIView::setBackgroundColor)
      .method("isHidden", "B16@0:8", &UIView::hidden)
      .method("setHidden:", "v20@0:8B16", &UIView::setHidden)
      .method("alpha", "d16@0:8", &UIView::alpha)
      .method("setAlpha:", "v24@0:8d16", &UIView::setAlpha)
      .method("isOpaque", "B16@0:8", &UIView::isOpaque)
      .method("setOpaque:", "v20@0:8B16", &UIView::setOpaque)
      .instanceImp(
          "addSubview:", "v24@0:8@16",
          [](const Value& self, std::span<const Value> args) {
            // The argument is converted to a UIViewRef before it is added.
            receiver<UIView>(self)->addSubview(detail::fromValue<UIViewRef>(args[0]));
            return Value();
          },
          1)
      .method("removeFromSuperview", "v16@0:8", &UIView::removeFromSuperview)
      .instanceImp(
          "subviews", "@16@0:8",
          [](const Value& self, std::span<const Value>) {
            auto& subs = receiver<UIView>(self)->subviews();
            // A new NSArray is built on each call, so later changes to the subviews do not show in
            // one already returned.
            return Value(id(NSArray::arrayWithObjects(std::vector<id>(subs.begin(), subs.end()))));
          },
          0)
      .method("superview", "@16@0:8", &UIView::superview)
      .method("window", "@16@0:8", &UIView::window)
      .instanceImp(
          "layer", "@16@0:8",
          [](const Value& self, std::span<const Value>) { return Value(id(receiver<UIView>(self)->layer())); }, 0)
      .commit();

  // The view controller's loading and appearance methods are bound straight to the member
  // functions.
  ClassBuilder::make<UIViewController>("UIViewController")
      .method("view", "@16@0:8", &UIViewController::view)
      .method("setView:", "v24@0:8@16", &UIViewController::setView)
      .method("isViewLoaded", "B16@0:8", &UIViewController::isViewLoaded)
      .method("loadView", "v16@0:8", &UIViewController::loadView)
      .method("viewDidLoad", "v16@0:8", &UIViewController::viewDidLoad)
      .method("viewWillAppear:", "v20@0:8B16", &UIViewController::viewWillAppear)
      .method("viewDidAppear:", "v20@0:8B16", &UIViewController::viewDidAppear)
      .method("viewWillDisappear:", "v20@0:8B16", &UIViewController::viewWillDisappear)
      .method("viewDidDisappear:", "v20@0:8B16", &UIViewController::viewDidDisappear)
      .commit();

  // UIWindow is built with UIView as its parent type and adds its own init and initWithFrame:,
  // which return a UIWindow.
  ClassBuilder::make<UIWindow, UIView>("UIWindow")
      .instanceImp(
          "init", "@16@0:8",
          [](const Value& self, std::span<const Value>) { return Value(id(receiver<UIWindow>(self)->init())); }, 0)
      .instanceImp(
          "initWithFrame:", "@48@0:8" + kRect + "16",
          [](const Value& self, std::span<const Value> args) {
            return Value(id(receiver<UIWindow>(self)->initWithFrame(rectArg(args[0]))));
          },
          1)
      .instanceImp(
          "rootViewController", "@16@0:8",
          [](const Value& self, std::span<const Value>) {
            return Value(id(receiver<UIWindow>(self)->rootViewController()));
          },
          0)
      .method("setRootViewController:", "v24@0:8@16", &UIWindow::setRootViewController)
      .method("makeKeyAndVisible", "v16@0:8", &UIWindow::makeKeyAndVisible)
      .method("isKeyWindow", "B16@0:8", &UIWindow::isKeyWindow)
      .method("windowLevel", "d16@0:8", &UIWindow::windowLevel)
      .method("setWindowLevel:", "v24@0:8d16", &UIWindow::setWindowLevel)
      .commit();
  // Reached only when all four classes have been committed.
  return true;
}();

}  // namespace

}  // namespace host
