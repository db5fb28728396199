// What the presenter asks of views beyond the model's frames and colours:
// content of their own (text), a press for controls, and scrolling. Views take
// these on as extra bases; the presenter and the event router find them with
// dynamic_cast, so plain views need none of it.
#pragma once

#include <cstdint>
#include <string>

#include "host/coregraphics/geometry.h"
#include "host/uikit/color.h"

namespace host {

enum class NSTextAlignment { Left, Center, Right };

struct UITextStyle {
  double fontSize = 17;
  bool bold = false;
  UIColorRef color;  // none: black
  NSTextAlignment alignment = NSTextAlignment::Left;
};

// Line height of one line of text in that style, the same headless and on screen.
double UILineHeight(const UITextStyle& style);

// Where drawing goes; rectangles are in screen points.
class UIDrawingContext {
 public:
  virtual ~UIDrawingContext() = default;
  virtual void fillRect(const CGRect& rect, const UIColor& color, double alpha) = 0;
  virtual void strokeRect(const CGRect& rect, const UIColor& color, double alpha, double width) = 0;
  // One line, vertically centred in rect, clipped to it.
  virtual void drawText(const std::string& text, const CGRect& rect, const UITextStyle& style, double alpha) = 0;
};

// A view that draws content over its background colour.
class UIContentDrawing {
 public:
  virtual ~UIContentDrawing() = default;
  // rect: the view's frame in screen points; alpha: the view's alpha times its ancestors'.
  virtual void drawContent(UIDrawingContext& context, const CGRect& rect, double alpha) const = 0;
  // Changes whenever the drawn content changes (the presenter redraws then).
  virtual std::uint64_t contentSignature() const = 0;
};

// A view the user can press: by a click inside it, or by Enter once it has the
// keyboard focus (arrow keys and Tab move the focus among pressable views).
class UIPressable {
 public:
  virtual ~UIPressable() = default;
  virtual bool isEnabled() const { return true; }
  virtual void press() = 0;
};

// A view whose subviews scroll: they are drawn and hit at their frames moved up
// by the offset, clipped to the view.
class UIScrollable {
 public:
  virtual ~UIScrollable() = default;
  virtual double contentOffsetY() const = 0;
  // Keeps the offset within what the content allows.
  virtual void setContentOffsetY(double y) = 0;
  // Height of all that the view holds.
  virtual double contentHeight() const = 0;
};

}  // namespace host
