/*
 * Keeps the view tree: each view owns its subviews through strong references and reaches its
 * superview through a weak one, so the root holds the tree. Adding and removing views find the
 * window by walking up to the root, and send didMoveToWindow down the moved subtree when it
 * enters, leaves or changes window. The backing layer is made on first use and then mirrors the
 * frame and hidden flag.
 */
#include "host/uikit/view.h"

#include <algorithm>

#include "host/uikit/window.h"

namespace host {

std::shared_ptr<UIView> UIView::initWithFrame(const CGRect& frame) {
  setFrame(frame);
  return self<UIView>();
}

void UIView::setFrame(const CGRect& frame) {
  frame_ = frame;
  if (layer_) layer_->setFrame(frame);
}

void UIView::setBackgroundColor(UIColorRef color) { background_color_ = std::move(color); }

void UIView::setHidden(bool hidden) {
  hidden_ = hidden;
  if (layer_) layer_->setHidden(hidden);
}

void UIView::addSubview(const UIViewRef& view) {
  if (!view || view.get() == this) return;
  UIViewRef keep = view;  // removing it from its old superview may drop the last other reference
  auto old = view->superview();
  if (old) {
    std::erase(old->subviews_, view);
  }
  subviews_.push_back(view);
  view->superview_ = self<UIView>();
  // This runs after the move, so window() already reports the new root, while old->window() still
  // reports the former one; a move within one window sends no call.
  if (!old || old->window() != window()) view->notifyMovedToWindow();
}

void UIView::removeFromSuperview() {
  auto parent = superview();
  if (!parent) return;
  // Held so that erasing the parent's reference cannot destroy this view while the method is still
  // running.
  auto keep = self<UIView>();
  bool hadWindow = parent->window() != nullptr;
  std::erase(parent->subviews_, keep);
  superview_.reset();
  if (hadWindow) notifyMovedToWindow();
}

void UIView::notifyMovedToWindow() {
  didMoveToWindow();
  // Copied so that a didMoveToWindow that adds or removes subviews cannot invalidate the loop.
  auto children = subviews_;
  for (auto& child : children) child->notifyMovedToWindow();
}

std::shared_ptr<UIWindow> UIView::window() {
  UIView* top = this;
  while (auto parent = top->superview_.lock()) top = parent.get();
  if (auto* w = dynamic_cast<UIWindow*>(top)) return w->self<UIWindow>();
  return nullptr;
}

const CALayerRef& UIView::layer() {
  if (!layer_) {
    layer_ = makeBackingLayer();
    if (layer_) {
      layer_->setFrame(frame_);
      layer_->setHidden(hidden_);
    }
  }
  return layer_;
}

CALayerRef UIView::makeBackingLayer() { return std::make_shared<CALayer>(); }

}  // namespace host
