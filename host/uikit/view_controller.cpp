#include "host/uikit/view_controller.h"

#include "host/uikit/screen.h"

namespace host {

UIViewRef UIViewController::view() {
  if (!view_ && !loading_) {
    loading_ = true;
    loadView();
    // The platform makes a plain view when loadView leaves none.
    if (!view_) view_ = std::make_shared<UIView>()->initWithFrame(UIScreen::mainScreen().bounds());
    viewDidLoad();
    loading_ = false;
  }
  return view_;
}

void UIViewController::setView(UIViewRef view) { view_ = std::move(view); }

void UIViewController::loadView() {
  view_ = std::make_shared<UIView>()->initWithFrame(UIScreen::mainScreen().bounds());
}

}  // namespace host
