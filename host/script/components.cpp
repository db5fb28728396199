/*
 * Lays out and draws the script's native components: containers stack their visible children in a
 * column, text reports a one-line height and draws inside its padding, rows count presses, and
 * lists scroll their content. Every height comes from childHeight, which prefers a component's
 * fixed height, then its intrinsic height, and leaves a plain view at its current frame height.
 * layoutSubviews sets each child's frame and then recurses into component children, so one call on
 * the root places the whole tree.
 */
#include "host/script/components.h"

#include <algorithm>
#include <cmath>

namespace host {

namespace {

RCTUIView* asComponent(const UIViewRef& view) { return dynamic_cast<RCTUIView*>(view.get()); }

// A non-component child keeps the height its frame already has; for a component, a height property
// of 0 or more wins over what its content asks for.
double childHeight(const UIViewRef& child, double width) {
  auto* c = asComponent(child);
  if (!c) return child->frame().height;
  return c->fixedHeight >= 0 ? c->fixedHeight : c->intrinsicHeight(width);
}

}  // namespace

// Hidden children take neither height nor spacing. Example: padding 8, spacing 4 and two visible
// children of 20 give 16 + 20 + 4 + 20 = 60.
double RCTUIView::intrinsicHeight(double width) const {
  double inner = std::max(0.0, width - 2 * padding);
  double h = 2 * padding;
  bool first = true;
  for (const auto& child : subviews()) {
    if (child->hidden()) continue;
    if (!first) h += spacing;
    first = false;
    h += childHeight(child, inner);
  }
  return h;
}

void RCTUIView::layoutSubviews() {
  const double inner = std::max(0.0, frame().width - 2 * padding);
  // The first pass sums the padding and what non-flex children need, and adds up the flex weights
  // of the rest; flex counts only for components without a fixed height.
  double used = 2 * padding, flexTotal = 0;
  int shown = 0;
  for (const auto& child : subviews()) {
    if (child->hidden()) continue;
    ++shown;
    auto* c = asComponent(child);
    if (c && c->flex > 0 && c->fixedHeight < 0)
      flexTotal += c->flex;
    else
      used += childHeight(child, inner);
  }
  if (shown > 1) used += spacing * (shown - 1);
  // Flex children share what is left, never a negative amount. Example: height 200 and 80 used
  // leave 120; flex 1 and 3 get 30 and 90, and floor may leave a pixel or two unused.
  const double free = std::max(0.0, frame().height - used);
  double y = padding;
  for (const auto& child : subviews()) {
    if (child->hidden()) continue;
    auto* c = asComponent(child);
    double h =
        (c && c->flex > 0 && c->fixedHeight < 0) ? std::floor(free * c->flex / flexTotal) : childHeight(child, inner);
    child->setFrame({padding, y, inner, h});
    // A child's frame is set before it lays out its own children, since its layout reads frame().
    if (c) c->layoutSubviews();
    y += h + spacing;
  }
}

double RCTText::intrinsicHeight(double) const { return UILineHeight(style) + 2 * padding; }

void RCTText::drawContent(UIDrawingContext& context, const CGRect& rect, double alpha) const {
  CGRect inner{rect.x + padding, rect.y + padding, rect.width - 2 * padding, rect.height - 2 * padding};
  context.drawText(text, inner, style, alpha);
}

std::uint64_t RCTText::contentSignature() const {
  // Mixes text, font size, colour description, bold and alignment into one value, so a change to
  // any of them usually changes the signature.
  std::uint64_t h = std::hash<std::string>{}(text);
  h ^= std::hash<double>{}(style.fontSize) + 0x9e3779b97f4a7c15ULL + (h << 6);
  if (style.color) h ^= std::hash<std::string>{}(style.color->description()) + (h << 3);
  return h ^ (style.bold ? 1 : 0) ^ (static_cast<std::uint64_t>(style.alignment) << 1);
}

void RCTRow::press() {
  if (!isEnabled()) return;
  ++presses_;
  action();
}

// The offset stays between the top and the position that shows the bottom of the content; content
// shorter than the list allows only 0.
void RCTList::setContentOffsetY(double y) {
  double most = std::max(0.0, content_height_ - frame().height);
  offset_ = std::clamp(y, 0.0, most);
}

void RCTList::layoutSubviews() {
  // Children keep their own heights; what does not fit is scrolled to.
  const double inner = std::max(0.0, frame().width - 2 * padding);
  double y = padding;
  bool first = true;
  for (const auto& child : subviews()) {
    if (child->hidden()) continue;
    if (!first) y += spacing;
    first = false;
    double h = childHeight(child, inner);
    child->setFrame({padding, y, inner, h});
    if (auto* c = asComponent(child)) c->layoutSubviews();
    y += h;
  }
  content_height_ = y + padding;
  // Clamping again after the content height changes keeps a list that shrank from showing space
  // past its end.
  setContentOffsetY(offset_);
}

}  // namespace host
