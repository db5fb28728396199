/*
 * Draws the presenter's view tree, alerts and text through an SDL renderer given by setRenderer.
 * drawView walks a view and its subviews, filling backgrounds, letting content views draw,
 * clipping scrollable views through a stack of clip rectangles and ringing the focused view. Text
 * is rendered with SDL_ttf into textures cached by size, weight, colour and string. beginFrame
 * clears the target and marks every cached text unused; drawText marks what it draws; endFrame
 * destroys the rest. With a software renderer, large translucent fills skip the renderer and blend
 * straight into the window's surface.
 */
#include "host/uikit/sdl_drawing_context.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "host/foundation/foundation.h"
#include "host/uikit/event_router.h"

namespace host {

namespace {

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBoldFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// The origin is floored and the far edge ceiled, so every partly covered pixel is included: x
// 10.5, width 3 gives x 10, w 4. A negative size becomes 0.
SDL_Rect toSDL(const CGRect& r) {
  int x0 = static_cast<int>(std::floor(r.x)), y0 = static_cast<int>(std::floor(r.y));
  int x1 = static_cast<int>(std::ceil(r.x + r.width)), y1 = static_cast<int>(std::ceil(r.y + r.height));
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// Clamped to 0..1, then rounded: 0.5 gives 128.
Uint8 byte(double component) { return static_cast<Uint8>(std::lround(std::clamp(component, 0.0, 1.0) * 255)); }

}  // namespace

// An opaque colour is written, not blended: the same pixels, but the
// software renderer's blending goes through every pixel's arithmetic, and
// full-window backgrounds are most of what a frame draws.
void UISDLDrawingContext::setDrawColor(const UIColor& color, double alpha) {
  // The colour's own alpha is multiplied by the one passed: 0.8 * 0.5 = 0.4, byte 102.
  const Uint8 a = byte(color.alpha() * alpha);
  SDL_SetRenderDrawBlendMode(renderer_, a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer_, byte(color.red()), byte(color.green()), byte(color.blue()), a);
}

// software_window_ is cleared on each call and set only when the renderer reports the software
// flag; the surface blend needs it.
void UISDLDrawingContext::setRenderer(SDL_Renderer* renderer) {
  renderer_ = renderer;
  software_window_ = nullptr;
  SDL_RendererInfo info;
  if (renderer_ && SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE))
    software_window_ = SDL_RenderGetWindow(renderer_);
}

void UISDLDrawingContext::fillRect(const CGRect& rect, const UIColor& color, double alpha) {
  SDL_Rect r = toSDL(rect);
  // The direct blend goes first; it returns true both when it drew and when the rectangle is
  // clipped away entirely.
  if (blendIntoWindowSurface(r, color, alpha)) return;
  setDrawColor(color, alpha);
  SDL_RenderFillRect(renderer_, &r);
}

// The software renderer blends a fill pixel by pixel, through a division for
// each channel, and a frame of a fade blends the whole window: about 2.5 ms of
// a core a frame at 1280x800. A large blend over the window's own surface runs
// here instead, with the renderer's arithmetic (the colour scaled by alpha,
// plus each channel scaled by 255 - alpha, both divided by 255 and truncated),
// to the same pixels.
bool UISDLDrawingContext::blendIntoWindowSurface(SDL_Rect rect, const UIColor& color, double alpha) {
  // Below 65536 pixels, fills stay with the renderer.
  constexpr std::int64_t kLargeArea = 256 * 256;
  const unsigned a = byte(color.alpha() * alpha);
  // A script's negative padding can make a rectangle whose area no int holds.
  const std::int64_t area = std::int64_t{rect.w} * rect.h;
  // Transparent and opaque fills are left to the renderer, which writes opaque ones without
  // blending.
  if (!software_window_ || a == 0 || a == 255 || area < kLargeArea) return false;
  // Only when drawing to the window itself, not to a render target.
  if (SDL_GetRenderTarget(renderer_)) return false;
  SDL_Surface* surface = SDL_GetWindowSurface(software_window_);
  // The packed arithmetic below assumes RGB888, red in bits 16 to 23.
  if (!surface || surface->format->format != SDL_PIXELFORMAT_RGB888) return false;
  const SDL_Rect whole{0, 0, surface->w, surface->h};
  SDL_Rect bounds = whole;
  // Clipped to the innermost clip; nothing left means nothing to draw, which counts as done.
  if (!clips_.empty() && !SDL_IntersectRect(&whole, &clips_.back(), &bounds)) return true;
  const SDL_Rect wanted = rect;
  if (!SDL_IntersectRect(&wanted, &bounds, &rect)) return true;

  // Queued renderer commands are flushed first, so earlier draws reach the surface before this
  // blend reads those pixels.
  SDL_RenderFlush(renderer_);
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
  // Red and blue share one multiplication, each in 16 bits of its own, and
  // (x + 1 + (x >> 8)) >> 8 is x / 255 for every product of two bytes.
  const Uint32 inva = 255 - a;
  // The colour's share, computed once: red 200 at a = 102 gives 200 * 102 / 255 = 80.
  const Uint32 add =
      (byte(color.red()) * a / 255) << 16 | (byte(color.green()) * a / 255) << 8 | (byte(color.blue()) * a / 255);
  auto* const pixels = static_cast<Uint8*>(surface->pixels);
  const int pitch = surface->pitch, left = rect.x, top = rect.y, width = rect.w, height = rect.h;
  for (int y = top; y < top + height; ++y) {
    auto* row = reinterpret_cast<Uint32*>(pixels + static_cast<std::ptrdiff_t>(y) * pitch) + left;
    for (int x = 0; x < width; ++x) {
      const Uint32 p = row[x];
      // Each product is at most 255 * 255 = 65025, so it stays in its own 16 bits. Channel 255 at
      // inva 153: (39015 + 1 + 152) >> 8 = 153, which is 39015 / 255.
      Uint32 rb = (p & 0x00ff00ff) * inva;
      rb = ((rb + 0x00010001 + ((rb >> 8) & 0x00ff00ff)) >> 8) & 0x00ff00ff;
      Uint32 g = ((p >> 8) & 0xff) * inva;
      g = ((g + 1 + (g >> 8)) >> 8) & 0xff;
      // Both truncated shares add to at most 255, so no channel carries into the next.
      row[x] = (rb | g << 8) + add;
    }
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  return true;
}

void UISDLDrawingContext::strokeRect(const CGRect& rect, const UIColor& color, double alpha, double width) {
  setDrawColor(color, alpha);
  SDL_Rect r = toSDL(rect);
  // The width is truncated to whole pixels, at least 1; the four sides overlap at the corners.
  int w = std::max(1, static_cast<int>(width));
  SDL_Rect sides[4] = {
      {r.x, r.y, r.w, w}, {r.x, r.y + r.h - w, r.w, w}, {r.x, r.y, w, r.h}, {r.x + r.w - w, r.y, w, r.h}};
  SDL_RenderFillRects(renderer_, sides, 4);
}

TTF_Font* UISDLDrawingContext::font(double size, bool bold) {
  // The size is rounded to whole pixels, at least 6; fonts are kept per size and weight.
  int px = std::max(6, static_cast<int>(std::lround(size)));
  auto key = std::make_pair(px, bold);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  TTF_Font* f = TTF_OpenFont(bold ? kBoldFontPath : kFontPath, px);
  // A missing bold face falls back to the regular one.
  if (!f && bold) f = TTF_OpenFont(kFontPath, px);
  if (!f) NSLog("UIPresenter: cannot open the font {}: {}", kFontPath, TTF_GetError());
  // A failed open is stored as null as well, so it is not retried on every draw.
  fonts_[key] = f;
  return f;
}

void UISDLDrawingContext::drawText(const std::string& text, const CGRect& rect, const UITextStyle& style,
                                   double alpha) {
  if (text.empty()) return;
  UIColorRef color = style.color ? style.color : UIColor::blackColor();
  // Alpha is not in the key: the text is rendered opaque and the alpha is applied with the
  // texture's alpha mod at each draw.
  std::string key = std::to_string(style.fontSize) + (style.bold ? "b" : "r") + color->description() + "|" + text;
  auto it = texts_.find(key);
  if (it == texts_.end()) {
    TTF_Font* f = font(style.fontSize, style.bold);
    if (!f) return;
    SDL_Color c{byte(color->red()), byte(color->green()), byte(color->blue()), 255};
    SDL_Surface* surface = TTF_RenderUTF8_Blended(f, text.c_str(), c);
    if (!surface) return;
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer_, surface);
    // The size is taken before the surface is freed; a texture that could not be made is not
    // cached and is tried again next time.
    CachedText cached{texture, surface->w, surface->h, true};
    SDL_FreeSurface(surface);
    if (!texture) return;
    it = texts_.emplace(key, cached).first;
  }
  CachedText& cached = it->second;
  cached.used = true;
  SDL_SetTextureAlphaMod(cached.texture, byte(color->alpha() * alpha));
  double x = rect.x;
  // Centred text of width 80 in a 200 wide rect starts 60 in; text is always centred vertically.
  if (style.alignment == NSTextAlignment::Center) x = rect.x + (rect.width - cached.w) / 2;
  if (style.alignment == NSTextAlignment::Right) x = rect.x + rect.width - cached.w;
  SDL_Rect dst{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(rect.y + (rect.height - cached.h) / 2)),
               cached.w, cached.h};
  // Clipped to its rect, so long text does not spill out.
  pushClip(rect);
  SDL_RenderCopy(renderer_, cached.texture, nullptr, &dst);
  popClip();
}

void UISDLDrawingContext::pushClip(const CGRect& rect) {
  SDL_Rect r = toSDL(rect);
  // A nested clip is the intersection with the one around it; disjoint rectangles leave a zero
  // size clip at the new one's origin.
  if (!clips_.empty()) {
    SDL_Rect out{};
    if (!SDL_IntersectRect(&clips_.back(), &r, &out)) out = {r.x, r.y, 0, 0};
    r = out;
  }
  clips_.push_back(r);
  applyClip();
}

void UISDLDrawingContext::popClip() {
  clips_.pop_back();
  applyClip();
}

void UISDLDrawingContext::applyClip() {
  if (clips_.empty()) {
    SDL_RenderSetClipRect(renderer_, nullptr);
  } else if (clips_.back().w <= 0 || clips_.back().h <= 0) {
    // One pixel outside the target, so nothing is drawn.
    SDL_Rect none{-10, -10, 1, 1};  // an empty clip would mean none at all
    SDL_RenderSetClipRect(renderer_, &none);
  } else {
    SDL_RenderSetClipRect(renderer_, &clips_.back());
  }
}

void UISDLDrawingContext::drawView(const UIView& view, double ox, double oy, double parentAlpha, const UIView* focused,
                                   bool ignoreHidden) {
  // Hidden or fully transparent views and all their subviews are skipped, unless ignoreHidden.
  if (!ignoreHidden && (view.hidden() || view.alpha() <= 0)) return;
  // Alpha multiplies down the tree: 0.5 from the parent and 0.6 of its own gives 0.3.
  double alpha = parentAlpha * (ignoreHidden ? 1.0 : view.alpha());
  CGRect rect{ox + view.frame().x, oy + view.frame().y, view.frame().width, view.frame().height};
  if (const auto& bg = view.backgroundColor(); bg && bg->alpha() > 0) fillRect(rect, *bg, alpha);
  if (auto* content = dynamic_cast<const UIContentDrawing*>(&view)) content->drawContent(*this, rect, alpha);
  double childY = rect.y;
  auto* scrollable = dynamic_cast<const UIScrollable*>(&view);
  if (scrollable) {
    // Children move up by the content offset and are clipped to the scrollable's rect; other views
    // do not clip their children.
    childY -= scrollable->contentOffsetY();
    pushClip(rect);
  }
  // ignoreHidden is not passed on, so hidden subviews stay hidden.
  for (const auto& sub : view.subviews()) drawView(*sub, rect.x, childY, alpha, focused);
  if (scrollable) popClip();
  // The ring goes on last, over the view's children.
  if (&view == focused) {
    static const UIColorRef ring = UIColor::colorWithRed(0.0, 0.48, 1.0, 1.0);
    strokeRect(rect, *ring, alpha, 3);
  }
}

void UISDLDrawingContext::drawAlert(const UIAlertController& alert, const CGRect& windowFrame) {
  static const UIColorRef dim = UIColor::colorWithWhite(0.0, 0.4);
  static const UIColorRef box = UIColor::colorWithWhite(0.97, 1.0);
  static const UIColorRef line = UIColor::colorWithWhite(0.78, 1.0);
  static const UIColorRef tint = UIColor::colorWithRed(0.0, 0.48, 1.0, 1.0);
  // The whole window is dimmed with 40% black before the box goes on.
  fillRect(windowFrame, *dim, 1.0);
  UIAlertLayout layout = UIAlertLayoutFor(alert, windowFrame);
  fillRect(layout.box, *box, 1.0);
  drawText(alert.title() ? alert.title()->str() : "", layout.title,
           UITextStyle{17, true, UIColor::blackColor(), NSTextAlignment::Center}, 1.0);
  drawText(alert.message() ? alert.message()->str() : "", layout.message,
           UITextStyle{14, false, UIColor::blackColor(), NSTextAlignment::Center}, 1.0);
  for (std::size_t i = 0; i < layout.buttons.size(); ++i) {
    const CGRect& b = layout.buttons[i];
    // A line along each button's top edge, and between buttons a line on the left edge.
    fillRect({b.x, b.y, b.width, 1}, *line, 1.0);
    if (i > 0) fillRect({b.x, b.y, 1, b.height}, *line, 1.0);
    // Button i is drawn for action i: a cancel action's title is bold, a disabled one's is grey.
    const auto& action = alert.actions()[i];
    drawText(action->title() ? action->title()->str() : "", b,
             UITextStyle{17, action->style() == UIAlertActionStyle::Cancel, action->isEnabled() ? tint : line,
                         NSTextAlignment::Center},
             1.0);
  }
}

void UISDLDrawingContext::beginFrame() {
  for (auto& [key, t] : texts_) t.used = false;
  // Blend mode and colour are reset, since setDrawColor may have turned blending off.
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
}

void UISDLDrawingContext::endFrame() {
  // Texts not drawn since beginFrame lose their textures and cache entries.
  for (auto it = texts_.begin(); it != texts_.end();) {
    if (it->second.used) {
      ++it;
    } else {
      SDL_DestroyTexture(it->second.texture);
      it = texts_.erase(it);
    }
  }
}

void UISDLDrawingContext::close() {
  for (auto& [key, t] : texts_) SDL_DestroyTexture(t.texture);
  texts_.clear();
  for (auto& [key, f] : fonts_)
    if (f) TTF_CloseFont(f);
  fonts_.clear();
  // The renderer set with setRenderer is destroyed here too.
  if (renderer_) SDL_DestroyRenderer(renderer_);
  renderer_ = nullptr;
  software_window_ = nullptr;
}

}  // namespace host
