// UIKit views, as a headless model: frames, colours, the view tree and a
// backing layer. The presenter draws this model.
#pragma once

#include <memory>
#include <vector>

#include "host/coregraphics/geometry.h"
#include "host/quartzcore/layer.h"
#include "host/runtime/runtime.h"
#include "host/uikit/color.h"

namespace host {

class UIWindow;
class UIView;
using UIViewRef = std::shared_ptr<UIView>;

class UIView : public NSObject {
 public:
  UIView() = default;

  // Sets the frame and returns the receiver. Plain "init" leaves the frame zero.
  std::shared_ptr<UIView> initWithFrame(const CGRect& frame);

  const CGRect& frame() const { return frame_; }
  virtual void setFrame(const CGRect& frame);
  // The frame's size at the origin.
  CGRect bounds() const { return {0, 0, frame_.width, frame_.height}; }

  const UIColorRef& backgroundColor() const { return background_color_; }
  virtual void setBackgroundColor(UIColorRef color);

  bool hidden() const { return hidden_; }
  virtual void setHidden(bool hidden);
  double alpha() const { return alpha_; }
  void setAlpha(double alpha) { alpha_ = alpha; }
  // A hint for drawing: the view fills its frame with opaque content.
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque) { opaque_ = opaque; }

  // Back to front.
  const std::vector<UIViewRef>& subviews() const { return subviews_; }
  // Adds the view on top of the others; a view that has another superview is
  // taken from it first; adding a view already here moves it to the top.
  void addSubview(const UIViewRef& view);
  void removeFromSuperview();
  std::shared_ptr<UIView> superview() const { return superview_.lock(); }
  // The window at the root of the view's tree (the view itself for a window),
  // or none when the tree has none.
  std::shared_ptr<UIWindow> window();

  // Made on first use by makeBackingLayer; follows the view's frame and hidden flag.
  const CALayerRef& layer();

  // Called after the view has been added to or taken from a window's tree.
  virtual void didMoveToWindow() {}

 protected:
  // Stands for the platform's +layerClass: the kind of layer that backs the view.
  virtual CALayerRef makeBackingLayer();

 private:
  void notifyMovedToWindow();

  CGRect frame_{};
  UIColorRef background_color_;
  bool hidden_ = false;
  double alpha_ = 1.0;
  bool opaque_ = true;
  std::vector<UIViewRef> subviews_;
  std::weak_ptr<UIView> superview_;
  CALayerRef layer_;
};

}  // namespace host
