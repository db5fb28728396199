// The presenter's drawing: views, alerts and text drawn with an SDL renderer.
// Rendered text is kept from frame to frame while it is drawn; text a frame
// does not draw is let go at the frame's end.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/uikit/alert_controller.h"
#include "host/uikit/drawing.h"
#include "host/uikit/view.h"

namespace host {

class UISDLDrawingContext : public UIDrawingContext {
 public:
  UISDLDrawingContext() = default;
  UISDLDrawingContext(const UISDLDrawingContext&) = delete;
  UISDLDrawingContext& operator=(const UISDLDrawingContext&) = delete;

  // The renderer drawn with; null until set, and again after close().
  SDL_Renderer* renderer() const { return renderer_; }
  void setRenderer(SDL_Renderer* renderer);

  void fillRect(const CGRect& rect, const UIColor& color, double alpha) override;
  void strokeRect(const CGRect& rect, const UIColor& color, double alpha, double width) override;
  void drawText(const std::string& text, const CGRect& rect, const UITextStyle& style, double alpha) override;

  // A view and its subviews at the given origin; the focused view gets a ring.
  // ignoreHidden: drawn even when hidden, at full alpha of its own (a window fading out).
  void drawView(const UIView& view, double ox, double oy, double parentAlpha, const UIView* focused,
                bool ignoreHidden = false);
  void drawAlert(const UIAlertController& alert, const CGRect& windowFrame);

  // Around each frame's drawing: the frame starts cleared, and text it did
  // not draw is let go after it is presented.
  void beginFrame();
  void endFrame();

  // Lets go of the text, the fonts and the renderer.
  void close();

 private:
  struct CachedText {
    SDL_Texture* texture;
    int w, h;
    bool used;
  };
  void setDrawColor(const UIColor& color, double alpha);
  bool blendIntoWindowSurface(SDL_Rect rect, const UIColor& color, double alpha);
  TTF_Font* font(double size, bool bold);
  void pushClip(const CGRect& rect);
  void popClip();
  void applyClip();

  SDL_Renderer* renderer_ = nullptr;
  // The software renderer's window, whose surface a large blend may go to directly.
  SDL_Window* software_window_ = nullptr;
  std::map<std::pair<int, bool>, TTF_Font*> fonts_;
  std::map<std::string, CachedText> texts_;
  std::vector<SDL_Rect> clips_;
};

}  // namespace host
