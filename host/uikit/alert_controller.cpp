/*
 * Builds actions and alert controllers through their factories, turns a simulated button tap into
 * a dismissal followed by the handler, and registers both classes with the runtime so that callers
 * can read the title, message, style and actions through selectors. chooseAction works only on the
 * alert its presenter is currently presenting.
 */
#include "host/uikit/alert_controller.h"

namespace host {

UIAlertActionRef UIAlertAction::actionWithTitle(NSStringRef title, UIAlertActionStyle style, Handler handler) {
  auto action = std::make_shared<UIAlertAction>();
  action->title_ = std::move(title);
  action->style_ = style;
  action->handler_ = std::move(handler);
  return action;
}

std::shared_ptr<UIAlertController> UIAlertController::alertControllerWithTitle(NSStringRef title, NSStringRef message,
                                                                               UIAlertControllerStyle style) {
  auto alert = std::make_shared<UIAlertController>();
  alert->title_ = std::move(title);
  alert->message_ = std::move(message);
  alert->style_ = style;
  return alert;
}

void UIAlertController::addAction(UIAlertActionRef action) {
  // Null actions are dropped, so every entry in actions_ can be dereferenced by chooseAction and
  // by the actions getter.
  if (action) actions_.push_back(std::move(action));
}

bool UIAlertController::chooseAction(std::string_view title) {
  auto presenter = presentingViewController();
  // Having a presenter is not enough, since it may now present another controller; a tap on an
  // alert that is no longer presented is refused.
  if (!presenter || presenter->presentedViewController().get() != this) return false;
  for (const auto& action : actions_) {
    // The first enabled action with a matching title wins; later duplicates are never reached, and
    // an action without a title can never be chosen.
    if (!action->isEnabled() || !action->title() || action->title()->str() != title) continue;
    // The shared pointer is copied into the completion, so the action outlives the call even if
    // the alert drops it first.
    UIAlertActionRef chosen = action;
    dismissViewControllerAnimated(true, [chosen] {
      if (chosen->handler()) chosen->handler()(chosen);
    });
    return true;
  }
  return false;
}

namespace {

// Unwraps the receiver value into the C++ object; the getters below use it because their results
// need converting to runtime values.
template <class T>
std::shared_ptr<T> receiver(const Value& self) {
  return detail::fromValue<std::shared_ptr<T>>(self);
}

const bool registered = [] {
  ClassBuilder::make<UIAlertAction>("UIAlertAction")
      .instanceImp(
          "title", "@16@0:8",
          [](const Value& self, std::span<const Value>) { return Value(id(receiver<UIAlertAction>(self)->title())); },
          0)
      .instanceImp(
          "style", "q16@0:8",
          [](const Value& self, std::span<const Value>) {
            // The style goes out as its enum's integer: Default 0, Cancel 1, Destructive 2.
            return Value(static_cast<std::int64_t>(receiver<UIAlertAction>(self)->style()));
          },
          0)
      .method("isEnabled", "B16@0:8", &UIAlertAction::isEnabled)
      .method("setEnabled:", "v20@0:8B16", &UIAlertAction::setEnabled)
      .commit();
  ClassBuilder::make<UIAlertController, UIViewController>("UIAlertController")
      .instanceImp(
          "title", "@16@0:8",
          [](const Value& self, std::span<const Value>) {
            return Value(id(receiver<UIAlertController>(self)->title()));
          },
          0)
      .instanceImp(
          "message", "@16@0:8",
          [](const Value& self, std::span<const Value>) {
            return Value(id(receiver<UIAlertController>(self)->message()));
          },
          0)
      .instanceImp(
          "preferredStyle", "q16@0:8",
          [](const Value& self, std::span<const Value>) {
            return Value(static_cast<std::int64_t>(receiver<UIAlertController>(self)->preferredStyle()));
          },
          0)
      .instanceImp(
          "actions", "@16@0:8",
          [](const Value& self, std::span<const Value>) {
            auto& actions = receiver<UIAlertController>(self)->actions();
            // A fresh NSArray is built from the current list on each call, in the order the
            // actions were added.
            return Value(id(NSArray::arrayWithObjects(std::vector<id>(actions.begin(), actions.end()))));
          },
          0)
      .method("addAction:", "v24@0:8@16", &UIAlertController::addAction)
      .commit();
  // The flag is never read; the lambda runs once to register UIAlertAction and then
  // UIAlertController.
  return true;
}();

}  // namespace

}  // namespace host
