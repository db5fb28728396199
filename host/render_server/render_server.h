// The render server: what puts the layers that the engine's GL picture does
// not draw (the movie overlay's player layers) on the display, above the
// engine's window.
//
// The main thread commits a scene (the engine windows and their visible player
// layers, e.g. after every event pump); a painting thread of the server's own
// shows it through a backend (X11 on a display, a dummy one headless) and
// keeps showing each player's newest picture at the player's pace, without the
// engine having to draw or pump.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/coregraphics/geometry.h"
#include "host/media/player.h"
#include "host/quartzcore/layer.h"
#include "host/render_server/render_backend.h"
#include "host/uikit/color.h"
#include "host/uikit/window.h"

namespace host {

// One player layer on screen, as committed.
struct CARenderLayer {
  CALayerRef layer;              // who it is, from one commit to the next
  AVPlayerRef player;            // none: the view's colour alone
  CGRect frame;                  // in the window's points
  std::uint32_t background = 0;  // 0xRRGGBB
  friend bool operator==(const CARenderLayer&, const CARenderLayer&) = default;
};

struct CARenderWindow {
  std::uint64_t nativeWindow = 0;     // the display's id of the window; 0 for none
  CGSize points;                      // the window's size in points ...
  CGSize pixels;                      // ... and in its drawable's pixels
  std::vector<CARenderLayer> layers;  // back to front
  friend bool operator==(const CARenderWindow&, const CARenderWindow&) = default;
};
using CARenderScene = std::vector<CARenderWindow>;

// The player layers that a window shows now, back to front: those whose view
// and every ancestor up to the window are not hidden, in a window that is not
// hidden. Frames are in the window's points.
std::vector<CARenderLayer> CARenderVisiblePlayerLayers(UIWindow& window);

// AVFoundation's rectangle for a picture of that aspect shown whole inside
// bounds, centred (a player layer's default gravity); zero for an empty aspect.
CGRect AVMakeRectWithAspectRatioInsideRect(CGSize aspectRatio, CGRect bounds);

class CARenderServer {
 public:
  using BackendFactory = std::function<std::unique_ptr<CARenderBackend>()>;

  // Starts the painting thread, which makes its backend with make.
  explicit CARenderServer(BackendFactory make);
  // Stops the painting thread; the players it held are let go on the caller's thread.
  ~CARenderServer();
  CARenderServer(const CARenderServer&) = delete;
  CARenderServer& operator=(const CARenderServer&) = delete;

  // The process's server, made on first use with the first backend of the
  // bootstrap list that starts: X11 when a display is wanted, else the dummy one.
  static CARenderServer& shared();

  // Replaces the scene shown. Always from one thread (the main one): the
  // players of scenes the server is done with are let go here, not on the
  // painting thread.
  void commit(CARenderScene scene);

  struct Statistics {
    std::uint64_t pictures = 0;  // player pictures painted
    double paintSeconds = 0;     // spent in the backend's presents
  };
  Statistics statistics() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace host
