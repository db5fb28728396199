// The X11 backend: each player layer is an override-redirect window of its
// own over the engine's window, stacked in the layers' order, its picture put
// there scaled by the CPU. The engine's window is redirected (Composite,
// automatic) before the first layer shows, so that the server keeps all of
// its picture off screen: the engine's GL renderer does not draw again on
// exposure, and when a layer's window goes the server puts the engine's
// picture back from there by itself.
//
// XCB rather than Xlib: a failed request of this connection (the engine's
// window gone in the meantime) comes back as its own reply or event, instead
// of reaching the process-wide error handler that SDL's connection uses.
#include <xcb/composite.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "host/foundation/display.h"
#include "host/foundation/foundation.h"
#include "host/render_server/render_backend.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

struct PixelFormat {
  int red = 16, green = 8, blue = 0;  // shifts of the 8-bit channels
  bool swap = false;                  // the server wants the other byte order
};

template <class Reply>
struct Freed {
  Reply* reply;
  ~Freed() { std::free(reply); }
  Reply* operator->() const { return reply; }
  explicit operator bool() const { return reply != nullptr; }
};

class X11RenderBackend : public CARenderBackend {
 public:
  static std::unique_ptr<CARenderBackend> create() {
    int number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &number);
    if (xcb_connection_has_error(c)) {
      NSLog("CARenderServer: cannot connect to the X display; the player layers are not shown");
      xcb_disconnect(c);
      return nullptr;
    }
    auto backend = std::unique_ptr<X11RenderBackend>(new X11RenderBackend(c));
    if (!backend->setUp(number)) return nullptr;
    return backend;
  }

  ~X11RenderBackend() override {
    for (auto& [id, target] : targets_)
      for (auto& overlay : target.overlays) xcb_destroy_window(c_, overlay.xid);
    if (gc_) xcb_free_gc(c_, gc_);
    xcb_flush(c_);
    xcb_disconnect(c_);
  }

  void present(const CARenderWindowPaint& paint) override {
    if (!paint.nativeWindow || xcb_connection_has_error(c_)) return;
    const auto start = Clock::now();
    if (paint.layers.empty()) {
      remove(paint.nativeWindow);
      return;
    }
    const auto engine = static_cast<xcb_window_t>(paint.nativeWindow);
    auto [found, fresh] = targets_.try_emplace(paint.nativeWindow);
    Target& target = found->second;
    if (fresh) target.since = start;
    auto& overlays = target.overlays;
    if (!redirected_.count(paint.nativeWindow)) {
      redirected_.insert(paint.nativeWindow);
      redirect(engine);
    }
    Freed<xcb_translate_coordinates_reply_t> at{
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, engine, screen_->root, 0, 0), nullptr)};
    if (!at) {
      // The engine's window has gone; the scene will say so at its next commit.
      remove(paint.nativeWindow);
      return;
    }

    std::vector<const void*> before, after;
    for (const auto& overlay : overlays) before.push_back(overlay.identity);
    std::vector<Overlay> next;
    for (const auto& layer : paint.layers) {
      after.push_back(layer.identity);
      Overlay overlay;
      auto it = std::find_if(overlays.begin(), overlays.end(),
                             [&](const Overlay& o) { return o.identity == layer.identity; });
      if (it != overlays.end()) {
        overlay = std::move(*it);
        overlays.erase(it);
      }
      if (update(overlay, layer, at->dst_x, at->dst_y)) ++target.pictures;
      next.push_back(std::move(overlay));
    }
    for (auto& gone : overlays) xcb_destroy_window(c_, gone.xid);
    // Each raised above all in turn: the last layer ends on top.
    if (before != after)
      for (auto& overlay : next) {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c_, overlay.xid, XCB_CONFIG_WINDOW_STACK_MODE, &above);
      }
    overlays = std::move(next);
    xcb_flush(c_);
    target.seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }

  void service() override {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      const auto type = event->response_type & 0x7f;
      if (type == 0) {
        auto* error = reinterpret_cast<xcb_generic_error_t*>(event);
        NSLog("CARenderServer: the X server refused request {}.{} (error {})", error->major_code, error->minor_code,
              error->error_code);
      } else if (type == XCB_EXPOSE) {
        auto* expose = reinterpret_cast<xcb_expose_event_t*>(event);
        if (expose->count == 0)
          for (auto& [id, target] : targets_)
            for (auto& overlay : target.overlays)
              if (overlay.xid == expose->window) putPicture(overlay);
      }
      std::free(event);
    }
    xcb_flush(c_);
  }

 private:
  struct Overlay {
    const void* identity = nullptr;
    xcb_window_t xid = 0;
    int x = 0, y = 0, w = 0, h = 0;  // root coordinates
    std::uint32_t background = 0;
    VideoFrameRef picture;
    int px = 0, py = 0, pw = 0, ph = 0;  // the picture's place in the overlay
    std::vector<std::uint32_t> pixels;
  };

  // The overlays over one engine window, and how they have done so far.
  struct Target {
    std::vector<Overlay> overlays;  // back to front
    Clock::time_point since;
    std::uint64_t pictures = 0;
    double seconds = 0;
  };

  explicit X11RenderBackend(xcb_connection_t* c) : c_(c) {}

  // The engine's window shows alone again; what its overlays did is logged,
  // a movie's painting rate being what a person judges the host by.
  void remove(std::uint64_t window) {
    auto it = targets_.find(window);
    if (it == targets_.end()) return;
    const Target& t = it->second;
    for (const auto& overlay : t.overlays) xcb_destroy_window(c_, overlay.xid);
    xcb_flush(c_);
    const double lasted = std::chrono::duration<double>(Clock::now() - t.since).count();
    NSLog(
        "CARenderServer: the layers over window 0x{:x} are gone after {:.1f} s: {} pictures painted "
        "({:.1f} a second, {:.2f} ms each)",
        window, lasted, t.pictures, lasted > 0 ? t.pictures / lasted : 0.0,
        t.pictures ? 1000.0 * t.seconds / t.pictures : 0.0);
    targets_.erase(it);
  }

  bool setUp(int number) {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    for (auto it = xcb_setup_roots_iterator(setup); it.rem; --number, xcb_screen_next(&it))
      if (number == 0) screen_ = it.data;
    if (!screen_) {
      NSLog("CARenderServer: the X display has no default screen");
      return false;
    }
    const xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == screen_->root_visual) visual = v.data;
    int bits = 0;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
      if (f.data->depth == screen_->root_depth) bits = f.data->bits_per_pixel;
    auto shiftOf = [](std::uint32_t mask) {
      return mask && (mask >> std::countr_zero(mask)) == 0xff ? std::countr_zero(mask) : -1;
    };
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || bits != 32 || shiftOf(visual->red_mask) < 0 ||
        shiftOf(visual->green_mask) < 0 || shiftOf(visual->blue_mask) < 0) {
      NSLog(
          "CARenderServer: the X screen's visual is not 8-bit true colour in 32-bit pixels (depth {}, {} bits); "
          "the player layers are not shown",
          screen_->root_depth, bits);
      return false;
    }
    format_ = {shiftOf(visual->red_mask), shiftOf(visual->green_mask), shiftOf(visual->blue_mask),
               (setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST) != (std::endian::native == std::endian::big)};

    const xcb_query_extension_reply_t* composite = xcb_get_extension_data(c_, &xcb_composite_id);
    if (composite && composite->present) {
      Freed<xcb_composite_query_version_reply_t> version{
          xcb_composite_query_version_reply(c_, xcb_composite_query_version(c_, 0, 4), nullptr)};
      composite_ = static_cast<bool>(version);
    }
    if (!composite_)
      NSLog(
          "CARenderServer: the X server has no Composite extension; the engine's picture under a player layer "
          "stays lost until the engine draws again");

    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c_, &xcb_shape_id);
    shape_ = shape && shape->present;
    if (!shape_)
      NSLog("CARenderServer: the X server has no Shape extension; clicks on a player layer do not reach the engine");

    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, screen_->root, 0, nullptr);
    max_request_bytes_ = static_cast<std::size_t>(xcb_get_maximum_request_length(c_)) * 4;
    return true;
  }

  void redirect(xcb_window_t engine) {
    if (!composite_) return;
    xcb_void_cookie_t cookie = xcb_composite_redirect_window_checked(c_, engine, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    if (xcb_generic_error_t* error = xcb_request_check(c_, cookie)) {
      NSLog(
          "CARenderServer: cannot keep the picture of window 0x{:x} off screen (X error {}); it may not come "
          "back where a player layer was",
          engine, error->error_code);
      std::free(error);
    }
  }

  std::uint32_t pixel(std::uint32_t r, std::uint32_t g, std::uint32_t b) const {
    std::uint32_t p = r << format_.red | g << format_.green | b << format_.blue;
    return format_.swap ? __builtin_bswap32(p) : p;
  }

  std::uint32_t backgroundPixel(std::uint32_t rgb) const {
    return pixel(rgb >> 16 & 0xff, rgb >> 8 & 0xff, rgb & 0xff);
  }

  // Creates or changes the layer's window; true when a new picture went there.
  bool update(Overlay& o, const CARenderLayerPaint& layer, int originX, int originY) {
    const int x0 = static_cast<int>(std::floor(layer.rect.x)), y0 = static_cast<int>(std::floor(layer.rect.y));
    const int x1 = static_cast<int>(std::ceil(layer.rect.x + layer.rect.width));
    const int y1 = static_cast<int>(std::ceil(layer.rect.y + layer.rect.height));
    const int x = originX + x0, y = originY + y0, w = std::max(1, x1 - x0), h = std::max(1, y1 - y0);
    bool repaint = false;
    if (!o.xid) {
      o.identity = layer.identity;
      o.xid = xcb_generate_id(c_);
      o.background = layer.background;
      const std::uint32_t values[] = {backgroundPixel(layer.background), 1, XCB_EVENT_MASK_EXPOSURE};
      xcb_create_window(c_, XCB_COPY_FROM_PARENT, o.xid, screen_->root, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                        XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
      // No input region: clicks and touches on the picture reach the engine's
      // window below, as touches on a layer's view reach the engine's view.
      if (shape_)
        xcb_shape_rectangles(c_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, o.xid, 0, 0, 0,
                             nullptr);
      xcb_map_window(c_, o.xid);
      o.x = x, o.y = y, o.w = w, o.h = h;
      // The picture follows the first expose.
    } else {
      if (x != o.x || y != o.y || w != o.w || h != o.h) {
        const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                        static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
        xcb_configure_window(
            c_, o.xid, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
            values);
        repaint = w != o.w || h != o.h;
        o.x = x, o.y = y, o.w = w, o.h = h;
      }
      if (layer.background != o.background) {
        const std::uint32_t value = backgroundPixel(layer.background);
        xcb_change_window_attributes(c_, o.xid, XCB_CW_BACK_PIXEL, &value);
        xcb_clear_area(c_, 0, o.xid, 0, 0, 0, 0);
        o.background = layer.background;
        repaint = true;
      }
    }

    int px = 0, py = 0, pw = 0, ph = 0;
    if (layer.picture && layer.picture->width > 0 && layer.picture->height > 0) {
      px = static_cast<int>(std::lround(layer.pictureRect.x)) - x0;
      py = static_cast<int>(std::lround(layer.pictureRect.y)) - y0;
      pw = static_cast<int>(std::lround(layer.pictureRect.width));
      ph = static_cast<int>(std::lround(layer.pictureRect.height));
    }
    const bool moved = px != o.px || py != o.py || pw != o.pw || ph != o.ph;
    if (moved && o.pw > 0) xcb_clear_area(c_, 0, o.xid, 0, 0, 0, 0);  // the bars where the picture was
    const bool newPicture = layer.picture && layer.picture != o.picture;
    if (layer.picture != o.picture || moved) {
      o.picture = layer.picture;
      o.px = px, o.py = py, o.pw = pw, o.ph = ph;
      scale(o);
      repaint = true;
    }
    if (repaint) putPicture(o);
    return newPicture;
  }

  // Nearest-neighbour scaling of the picture to its place, in the server's pixels.
  void scale(Overlay& o) {
    o.pixels.clear();
    if (!o.picture || o.pw <= 0 || o.ph <= 0) return;
    const VideoFrame& f = *o.picture;
    o.pixels.resize(static_cast<std::size_t>(o.pw) * o.ph);
    std::vector<int> columns(static_cast<std::size_t>(o.pw));
    for (int x = 0; x < o.pw; ++x) columns[x] = std::min(f.width - 1, static_cast<int>((x + 0.5) * f.width / o.pw)) * 4;
    for (int y = 0; y < o.ph; ++y) {
      const int sy = std::min(f.height - 1, static_cast<int>((y + 0.5) * f.height / o.ph));
      const std::uint8_t* row = f.rgba.data() + static_cast<std::size_t>(sy) * f.width * 4;
      std::uint32_t* out = o.pixels.data() + static_cast<std::size_t>(y) * o.pw;
      for (int x = 0; x < o.pw; ++x) {
        const std::uint8_t* p = row + columns[x];
        out[x] = pixel(p[0], p[1], p[2]);
      }
    }
  }

  // Puts the scaled picture, in bands that each fit one request.
  void putPicture(const Overlay& o) {
    if (o.pixels.empty()) return;
    const std::size_t row = static_cast<std::size_t>(o.pw) * 4;
    const int band = static_cast<int>(std::max<std::size_t>(1, (max_request_bytes_ - 64) / row));
    for (int y = 0; y < o.ph; y += band) {
      const int rows = std::min(band, o.ph - y);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, o.xid, gc_, static_cast<std::uint16_t>(o.pw),
                    static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(o.px),
                    static_cast<std::int16_t>(o.py + y), 0, screen_->root_depth, static_cast<std::uint32_t>(row * rows),
                    reinterpret_cast<const std::uint8_t*>(o.pixels.data() + static_cast<std::size_t>(y) * o.pw));
    }
  }

  xcb_connection_t* c_;
  xcb_screen_t* screen_ = nullptr;
  xcb_gcontext_t gc_ = 0;
  PixelFormat format_;
  bool composite_ = false;
  bool shape_ = false;
  std::size_t max_request_bytes_ = 262144;
  std::map<std::uint64_t, Target> targets_;
  std::set<std::uint64_t> redirected_;
};

}  // namespace

const CARenderBackendBootStrap X11RenderBackend_bootstrap{"x11", [] { return displayWanted(); },
                                                          &X11RenderBackend::create};

}  // namespace host
