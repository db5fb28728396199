/*
 * Folds everything a frame shows into one 64-bit value with a hash-combine step. Windows are
 * visited in the given order and views depth-first, followed by each alert's identity and message,
 * then the focused view's address. Doubles enter by their bit patterns, so 0.0 and -0.0 differ.
 */
#include "host/uikit/frame_signature.h"

#include <cstring>
#include <functional>
#include <string>

#include "host/uikit/drawing.h"
#include "host/uikit/event_router.h"

namespace host {

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}
std::uint64_t mixDouble(std::uint64_t h, double d) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  return mix(h, bits);
}
std::uint64_t mixRect(std::uint64_t h, const CGRect& r) {
  return mixDouble(mixDouble(mixDouble(mixDouble(h, r.x), r.y), r.width), r.height);
}

std::uint64_t viewSignature(std::uint64_t h, const UIView& view) {
  // The address counts, so swapping a view for an identical-looking one still changes the hash.
  h = mix(h, reinterpret_cast<std::uintptr_t>(&view));
  h = mixRect(h, view.frame());
  h = mix(h, view.hidden());
  h = mixDouble(h, view.alpha());
  if (const auto& bg = view.backgroundColor())
    h = mixDouble(mixDouble(mixDouble(mixDouble(h, bg->red()), bg->green()), bg->blue()), bg->alpha());
  if (auto* content = dynamic_cast<const UIContentDrawing*>(&view)) h = mix(h, content->contentSignature());
  if (auto* scrollable = dynamic_cast<const UIScrollable*>(&view)) h = mixDouble(h, scrollable->contentOffsetY());
  for (const auto& sub : view.subviews()) h = viewSignature(h, *sub);
  // The closing constant marks where a subtree ends, so a child and an equal following sibling
  // hash differently.
  return mix(h, 0xfeed);
}

}  // namespace

std::uint64_t UIFrameSignature(const std::vector<UIWindowRef>& windows, const UIView* focused) {
  std::uint64_t h = 1469598103934665603ULL;
  for (const auto& w : windows) {
    h = viewSignature(h, *w);
    if (auto alert = UIPresentedAlert(*w)) {
      h = mix(h, reinterpret_cast<std::uintptr_t>(alert.get()));
      h = mix(h, std::hash<std::string>{}(alert->message() ? alert->message()->str() : ""));
    }
  }
  h = mix(h, reinterpret_cast<std::uintptr_t>(focused));
  return h;
}

}  // namespace host
