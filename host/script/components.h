// The native components the launcher script draws with. The script describes
// a tree of elements (see ui_script.h); the root view turns it into these
// views, laid out in a column, and the presenter draws them.
//
// Layout: every container stacks its children top to bottom inside its
// padding, spacing apart, each as wide as the container's inside. A child's
// height is its "height" property, else its content's (a text line; a
// container's children), except for children with "flex" (lists by default),
// which share what is left of the container's height.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/uikit/drawing.h"
#include "host/uikit/view.h"

namespace host {

// A plain container.
class RCTUIView : public UIView {
 public:
  double padding = 0;
  double spacing = 0;
  double fixedHeight = -1;  // <0: from the content
  double flex = 0;          // >0: takes a share of the container's free height

  // The height the view wants for the given width.
  virtual double intrinsicHeight(double width) const;
  // Places the children inside the current frame.
  virtual void layoutSubviews();
};

// One line of text.
class RCTText : public RCTUIView, public UIContentDrawing {
 public:
  std::string text;
  UITextStyle style;

  double intrinsicHeight(double width) const override;
  void drawContent(UIDrawingContext& context, const CGRect& rect, double alpha) const override;
  std::uint64_t contentSignature() const override;
};

// A pressable container: a click on it, or Enter while it has the focus, runs
// its action (which hands the press to the script's handler).
class RCTRow : public RCTUIView, public UIPressable {
 public:
  std::function<void()> action;
  bool enabled = true;

  bool isEnabled() const override { return enabled && action != nullptr; }
  void press() override;
  int pressCount() const { return presses_; }

 private:
  int presses_ = 0;
};

// A container whose children scroll when they are taller than it.
class RCTList : public RCTUIView, public UIScrollable {
 public:
  RCTList() { flex = 1; }
  double contentOffsetY() const override { return offset_; }
  void setContentOffsetY(double y) override;
  double contentHeight() const override { return content_height_; }
  void layoutSubviews() override;

 private:
  double offset_ = 0;
  double content_height_ = 0;
};

}  // namespace host
