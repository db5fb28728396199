// Modal presentation of view controllers in the headless model.
#include "host/foundation/foundation.h"
#include "host/uikit/view_controller.h"

namespace host {

void UIViewController::presentViewController(std::shared_ptr<UIViewController> controller, bool animated,
                                             std::function<void()> completion) {
  if (!controller) return;
  // Only one presented controller at a time; a second request is logged and dropped.
  if (presented_) {
    NSLog("Warning: Attempt to present {} on {} which is already presenting {}", describe(controller),
          describe(shared_from_this()), describe(presented_));
    return;
  }
  // A controller already presented elsewhere, or the controller itself, is refused.
  if (controller->presentingViewController() || controller.get() == this) {
    NSLog("Warning: Attempt to present {} on {} which is already presented", describe(controller),
          describe(shared_from_this()));
    return;
  }
  // Links both ways, loads the view, then calls the appearance methods at once. The completion
  // runs synchronously whatever animated is.
  presented_ = controller;
  controller->presenting_ = self<UIViewController>();
  controller->view();
  controller->viewWillAppear(animated);
  controller->viewDidAppear(animated);
  if (completion) completion();
}

void UIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  // A controller that presents nothing passes the request to its presenter.
  if (!presented_) {
    if (auto presenter = presenting_.lock()) presenter->dismissViewControllerAnimated(animated, std::move(completion));
    return;
  }
  auto dismissed = std::move(presented_);
  presented_.reset();
  // Whatever the dismissed controller presents goes with it.
  if (dismissed->presented_) dismissed->dismissViewControllerAnimated(false, nullptr);
  dismissed->viewWillDisappear(animated);
  // Cleared between the two callbacks, so viewWillDisappear still sees its presenter and
  // viewDidDisappear does not.
  dismissed->presenting_.reset();
  dismissed->viewDidDisappear(animated);
  if (completion) completion();
}

}  // namespace host
