// Core Animation's layer, headless: the backing layer of a view.
#pragma once

#include <memory>

#include "host/coregraphics/geometry.h"
#include "host/runtime/runtime.h"

namespace host {

// A view's backing layer. It follows its view's frame; a view subclass that
// shows other content (a movie) gives its own layer subclass by overriding
// UIView::makeBackingLayer.
class CALayer : public NSObject {
 public:
  CALayer() = default;
  const CGRect& frame() const { return frame_; }
  virtual void setFrame(const CGRect& frame) { frame_ = frame; }
  bool hidden() const { return hidden_; }
  virtual void setHidden(bool hidden) { hidden_ = hidden; }

 private:
  CGRect frame_{};
  bool hidden_ = false;
};
using CALayerRef = std::shared_ptr<CALayer>;

}  // namespace host
