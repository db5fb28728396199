/*
 * Routes clicks, keys and wheel turns over the headless view model. It orders the visible windows,
 * takes the topmost one under a point, and either hands the event to that window's presented alert
 * or searches its view tree for a pressable or scrollable view. Keyboard focus is a weak
 * reference, checked on each read against the top window's pressable views in tree order.
 * UIScreenFrame gives every hit test and scroll-into-view its coordinates.
 */
#include "host/uikit/event_router.h"

#include <algorithm>
#include <cmath>

#include "host/uikit/application.h"

namespace host {

// Rounds up so lines are whole points: a 17-point font gives ceil(21.25) = 22, and a 14-point font
// gives 18.
double UILineHeight(const UITextStyle& style) { return std::ceil(style.fontSize * 1.25); }

namespace {

constexpr double kAlertTitleSize = 17, kAlertMessageSize = 14, kAlertButtonHeight = 44, kAlertPadding = 18;

// Half-open, so a point on the right or bottom edge lies outside, and two touching rects never
// both hold it.
bool contains(const CGRect& r, CGPoint p) {
  return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

// Zero alpha counts as hidden, and because the searches stop at such a view, its whole subtree is
// skipped too.
bool shown(const UIView& view) { return !view.hidden() && view.alpha() > 0; }

// The innermost enabled pressable view under the point, searching front to back.
std::shared_ptr<UIView> hitPressable(const std::shared_ptr<UIView>& view, CGPoint p) {
  // The point must lie within every ancestor's screen frame, so subviews hanging outside their
  // parent cannot be hit. A pressable container is returned only when none of its subviews takes
  // the point.
  if (!shown(*view)) return nullptr;
  CGRect frame = UIScreenFrame(*view);
  if (!contains(frame, p)) return nullptr;
  const auto& subviews = view->subviews();
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
    if (auto hit = hitPressable(*it, p)) return hit;
  auto* pressable = dynamic_cast<UIPressable*>(view.get());
  return pressable && pressable->isEnabled() ? view : nullptr;
}

std::shared_ptr<UIView> hitScrollable(const std::shared_ptr<UIView>& view, CGPoint p) {
  if (!shown(*view) || !contains(UIScreenFrame(*view), p)) return nullptr;
  const auto& subviews = view->subviews();
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it)
    if (auto hit = hitScrollable(*it, p)) return hit;
  return dynamic_cast<UIScrollable*>(view.get()) ? view : nullptr;
}

// Pre-order, each parent before its subviews in subview order; this is the Tab order.
void collectPressables(const std::shared_ptr<UIView>& view, std::vector<std::shared_ptr<UIView>>& out) {
  if (!shown(*view)) return;
  auto* pressable = dynamic_cast<UIPressable*>(view.get());
  if (pressable && pressable->isEnabled()) out.push_back(view);
  for (const auto& sub : view->subviews()) collectPressables(sub, out);
}

// Scrolls the view's scrolling ancestors so that the view shows whole (or its top, when taller).
void scrollToVisible(const std::shared_ptr<UIView>& view) {
  for (auto ancestor = view->superview(); ancestor; ancestor = ancestor->superview()) {
    auto* scrollable = dynamic_cast<UIScrollable*>(ancestor.get());
    if (!scrollable) continue;
    const CGRect target = UIScreenFrame(*view), port = UIScreenFrame(*ancestor);
    double offset = scrollable->contentOffsetY();
    // Example: a viewport at y 100 with height 200, and a target at y 280 with height 40 that ends
    // at 320, 20 past the bottom, so the offset grows by 20. Outer scrollables are adjusted after
    // inner ones, using frames that already reflect them.
    if (target.height > port.height || target.y < port.y)
      offset += target.y - port.y;
    else if (target.y + target.height > port.y + port.height)
      offset += target.y + target.height - (port.y + port.height);
    scrollable->setContentOffsetY(offset);
  }
}

UIWindowRef topWindow() {
  auto windows = UIWindowsInDrawingOrder();
  return windows.empty() ? nullptr : windows.back();
}

// For Enter, the first enabled non-cancel action, else the first enabled one of any style. For
// Escape, only an enabled cancel action. actions.size() means none fits.
std::size_t preferredAction(const UIAlertController& alert, bool cancel) {
  const auto& actions = alert.actions();
  for (std::size_t i = 0; i < actions.size(); ++i)
    if (actions[i]->isEnabled() && (actions[i]->style() == UIAlertActionStyle::Cancel) == cancel) return i;
  if (cancel) return actions.size();
  for (std::size_t i = 0; i < actions.size(); ++i)
    if (actions[i]->isEnabled()) return i;
  return actions.size();
}

bool choose(UIAlertController& alert, std::size_t index) {
  // An index past the actions, as preferredAction gives when nothing fits, chooses nothing.
  if (index >= alert.actions().size()) return false;
  const auto& title = alert.actions()[index]->title();
  return alert.chooseAction(title ? title->str() : std::string());
}

}  // namespace

CGRect UIScreenFrame(const UIView& view) {
  CGRect frame = view.frame();
  for (auto ancestor = view.superview(); ancestor; ancestor = ancestor->superview()) {
    frame.x += ancestor->frame().x;
    frame.y += ancestor->frame().y;
    // Only ancestors' offsets apply: a scrollable view's own frame sits in its superview's
    // coordinates, unmoved by its own scrolling.
    if (auto* scrollable = dynamic_cast<const UIScrollable*>(ancestor.get())) frame.y -= scrollable->contentOffsetY();
  }
  return frame;
}

std::vector<std::shared_ptr<UIView>> UIPressableViews(const std::shared_ptr<UIView>& view) {
  std::vector<std::shared_ptr<UIView>> out;
  if (view) collectPressables(view, out);
  return out;
}

UIAlertControllerRef UIPresentedAlert(const UIWindow& window) {
  auto controller = window.rootViewController();
  if (!controller) return nullptr;
  while (controller->presentedViewController()) controller = controller->presentedViewController();
  return std::dynamic_pointer_cast<UIAlertController>(controller);
}

UIAlertLayout UIAlertLayoutFor(const UIAlertController& alert, const CGRect& windowFrame) {
  UITextStyle title{kAlertTitleSize, true}, message{kAlertMessageSize};
  const std::string text = alert.message() ? alert.message()->str() : std::string();
  // One line of message; the box grows with it up to the window's width.
  double wanted = text.size() * kAlertMessageSize * 0.6 + 2 * kAlertPadding;
  // Example: a 50-character message wants 50*14*0.6+36 = 456 points, and on a 390-point window the
  // cap is 350, so the box is 350 wide. The width never drops below 270, even on narrower windows.
  double width = std::clamp(wanted, 270.0, std::max(270.0, windowFrame.width - 40));
  // With these sizes, 18 + 22 + 6 + 18 + 18 + 44 = 126 points.
  double height = kAlertPadding + UILineHeight(title) + 6 + UILineHeight(message) + kAlertPadding + kAlertButtonHeight;
  UIAlertLayout layout;
  layout.box = {std::round(windowFrame.x + (windowFrame.width - width) / 2),
                std::round(windowFrame.y + (windowFrame.height - height) / 2), width, height};
  double y = layout.box.y + kAlertPadding;
  layout.title = {layout.box.x + kAlertPadding, y, width - 2 * kAlertPadding, UILineHeight(title)};
  y += UILineHeight(title) + 6;
  layout.message = {layout.box.x + kAlertPadding, y, width - 2 * kAlertPadding, UILineHeight(message)};
  // Buttons share the width equally in one row. n is at least 1 only so the division is defined
  // when there are no actions, and then no buttons are added.
  const std::size_t n = std::max<std::size_t>(alert.actions().size(), 1);
  const double buttonWidth = width / static_cast<double>(n);
  for (std::size_t i = 0; i < alert.actions().size(); ++i)
    layout.buttons.push_back({layout.box.x + buttonWidth * static_cast<double>(i),
                              layout.box.y + height - kAlertButtonHeight, buttonWidth, kAlertButtonHeight});
  return layout;
}

std::vector<UIWindowRef> UIWindowsInDrawingOrder() {
  auto& app = UIApplication::sharedApplication();
  std::vector<UIWindowRef> windows;
  for (auto& w : app.windows())
    if (shown(*w)) windows.push_back(w);
  auto key = app.keyWindow();
  // Lower levels sort first. Within a level, the key window compares greater than the others, and
  // stable_sort keeps the rest in list order.
  std::stable_sort(windows.begin(), windows.end(), [&](const UIWindowRef& a, const UIWindowRef& b) {
    if (a->windowLevel() != b->windowLevel()) return a->windowLevel() < b->windowLevel();
    return a != key && b == key;
  });
  return windows;
}

UIEventRouter& UIEventRouter::shared() {
  // Made on first use and never destroyed.
  static auto* router = new UIEventRouter;
  return *router;
}

bool UIEventRouter::click(CGPoint point) {
  auto windows = UIWindowsInDrawingOrder();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    const UIWindowRef& window = *it;
    // This comes before the frame test, so a topmost window showing an alert takes any click that
    // reaches it, even outside its frame, and windows below never see it.
    if (auto alert = UIPresentedAlert(*window)) {
      // A shown alert takes every press on its window; only its buttons act.
      auto layout = UIAlertLayoutFor(*alert, window->frame());
      for (std::size_t i = 0; i < layout.buttons.size(); ++i)
        if (contains(layout.buttons[i], point) && alert->actions()[i]->isEnabled()) return choose(*alert, i);
      return false;
    }
    if (!contains(window->frame(), point)) continue;
    auto hit = hitPressable(window, point);
    // A click inside the topmost window that hits nothing pressable is not passed to windows
    // below.
    if (!hit) return false;
    focus(hit);
    // Focusing first scrolls the view into sight before press() runs.
    dynamic_cast<UIPressable*>(hit.get())->press();
    return true;
  }
  return false;
}

std::vector<std::shared_ptr<UIView>> UIEventRouter::focusChain() {
  std::vector<std::shared_ptr<UIView>> chain;
  if (auto window = topWindow()) collectPressables(window, chain);
  return chain;
}

void UIEventRouter::focus(const std::shared_ptr<UIView>& view) {
  focused_ = view;
  if (view) scrollToVisible(view);
}

std::shared_ptr<UIView> UIEventRouter::focusedView() {
  auto view = focused_.lock();
  if (!view) return nullptr;
  auto chain = focusChain();
  // Focus lapses when the view is gone, hidden, disabled, or no longer in the top window's chain.
  return std::find(chain.begin(), chain.end(), view) != chain.end() ? view : nullptr;
}

bool UIEventRouter::key(UIKey key) {
  auto window = topWindow();
  if (!window) return false;
  if (auto alert = UIPresentedAlert(*window)) {
    if (key == UIKey::Enter || key == UIKey::Space) return choose(*alert, preferredAction(*alert, false));
    if (key == UIKey::Escape) return choose(*alert, preferredAction(*alert, true));
    return false;
  }
  auto chain = focusChain();
  if (chain.empty()) return false;
  auto current = focusedView();
  auto at = std::find(chain.begin(), chain.end(), current);
  const bool none = at == chain.end();
  const std::ptrdiff_t index = none ? -1 : at - chain.begin();
  const auto last = static_cast<std::ptrdiff_t>(chain.size()) - 1;
  switch (key) {
    case UIKey::Enter:
    case UIKey::Space:
      if (none) return false;
      dynamic_cast<UIPressable*>(current.get())->press();
      return true;
    case UIKey::Down:
    // Example with three views: from index 2, Tab wraps to 0 while Down stays at 2. With no focus,
    // both go to the first view.
    case UIKey::Tab:
      // Tab goes round; the arrow stops at the end.
      focus(chain[static_cast<std::size_t>(none                ? 0
                                           : key == UIKey::Tab ? (index + 1) % (last + 1)
                                                               : std::min(index + 1, last))]);
      return true;
    case UIKey::Up:
    case UIKey::BackTab:
      // From the first view, or with no focus, BackTab goes to the last view and Up to the first.
      focus(chain[static_cast<std::size_t>(none ? (key == UIKey::BackTab ? last : 0)
                                                : (index == 0 ? (key == UIKey::BackTab ? last : 0) : index - 1))]);
      return true;
    case UIKey::Home: focus(chain.front()); return true;
    case UIKey::End: focus(chain.back()); return true;
    // Page keys move eight views and stop at the ends.
    case UIKey::PageDown: focus(chain[static_cast<std::size_t>(none ? 0 : std::min(index + 8, last))]); return true;
    case UIKey::PageUp:
      focus(chain[static_cast<std::size_t>(none ? 0 : std::max<std::ptrdiff_t>(index - 8, 0))]);
      return true;
    case UIKey::Escape: return false;
  }
  return false;
}

bool UIEventRouter::scroll(CGPoint point, double dy) {
  auto windows = UIWindowsInDrawingOrder();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (!contains((*it)->frame(), point)) continue;
    // An alert over the topmost window under the point blocks scrolling there.
    if (UIPresentedAlert(**it)) return false;
    auto view = hitScrollable(*it, point);
    if (!view) return false;
    auto* scrollable = dynamic_cast<UIScrollable*>(view.get());
    double before = scrollable->contentOffsetY();
    scrollable->setContentOffsetY(before + dy);
    // True only when the offset really moved, so false once the view is clamped at an end.
    return scrollable->contentOffsetY() != before;
  }
  return false;
}

}  // namespace host
