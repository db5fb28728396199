// What a backend of the render server does: show the player layers of one
// engine window above the window's own picture. The server calls a backend on
// its painting thread only, the one that made it, so a backend keeps its
// display connection to itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/coregraphics/geometry.h"
#include "host/media/player.h"

namespace host {

// One layer as it is painted, in the window's pixels.
struct CARenderLayerPaint {
  const void* identity = nullptr;  // the same layer from one paint to the next
  CGRect rect;                     // the view's rectangle
  std::uint32_t background = 0;    // 0xRRGGBB, around the picture and before the first one
  VideoFrameRef picture;           // none before the first one
  CGRect pictureRect;              // where the picture goes, inside rect
};

struct CARenderWindowPaint {
  std::uint64_t nativeWindow = 0;  // the display's id of the engine window; 0 for none
  CGSize pixels;
  std::vector<CARenderLayerPaint> layers;  // back to front
};

class CARenderBackend {
 public:
  virtual ~CARenderBackend() = default;
  // Shows exactly these layers over the window, instead of what was shown
  // before; no layers: the window shows alone again, as it was.
  virtual void present(const CARenderWindowPaint& paint) = 0;
  // Called between presents: whatever the display asks of the backend
  // (repainting what it uncovered) is done here.
  virtual void service() {}
};

// One backend, as SDL lists its video drivers: tried in order, the first
// available one that can be made is used.
struct CARenderBackendBootStrap {
  const char* name;
  bool (*available)();
  std::unique_ptr<CARenderBackend> (*create)();  // null when it cannot start (logged)
};

extern const CARenderBackendBootStrap X11RenderBackend_bootstrap;
extern const CARenderBackendBootStrap DummyRenderBackend_bootstrap;

}  // namespace host
