/*
 * Turns committed scenes into per-window paints and shows them through a backend on the server's
 * own thread. commit puts the newest scene in a one-slot pending mailbox under the mutex and wakes
 * the thread. run takes that scene and moves the one it replaces to done, where the next commit
 * frees it. paint then presents only the windows whose paint differs from what was last shown, and
 * while any layer has a player it also repaints every kPictureLook.
 */
#include "host/render_server/render_server.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "host/media/player_layer.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

// How often a shown player is looked at for a newer picture: well above any
// movie's rate, and a look is a mutex and a pointer.
constexpr auto kPictureLook = std::chrono::milliseconds(4);

// A null colour gives black; each channel is clamped to 0..1 and rounded, so 0.5 becomes
// lround(127.5) = 128.
std::uint32_t rgb(const UIColorRef& color) {
  if (!color) return 0;
  auto byte = [](double c) { return static_cast<std::uint32_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
  return byte(color->red()) << 16 | byte(color->green()) << 8 | byte(color->blue());
}

// A hidden view drops its whole subtree. Frames accumulate: a view at (5, 5) inside a parent at
// (10, 20) lands at (15, 25), and a parent is pushed before its subviews, keeping back-to-front
// order.
void collectPlayerLayers(const UIViewRef& view, CGPoint origin, std::vector<CARenderLayer>& out) {
  if (view->hidden()) return;
  const CGRect frame{origin.x + view->frame().x, origin.y + view->frame().y, view->frame().width, view->frame().height};
  if (auto layer = std::dynamic_pointer_cast<AVPlayerLayer>(view->layer()))
    out.push_back({layer, layer->player(), frame, rgb(view->backgroundColor())});
  for (const auto& sub : view->subviews()) collectPlayerLayers(sub, frame.origin(), out);
}

// Pictures compare by pointer, so a new frame object counts as a change. The window id is not
// compared, since callers match windows by it.
bool samePaint(const CARenderWindowPaint& a, const CARenderWindowPaint& b) {
  if (a.pixels != b.pixels || a.layers.size() != b.layers.size()) return false;
  for (std::size_t i = 0; i < a.layers.size(); ++i) {
    const auto &x = a.layers[i], &y = b.layers[i];
    if (x.identity != y.identity || x.rect != y.rect || x.background != y.background || x.picture != y.picture ||
        x.pictureRect != y.pictureRect)
      return false;
  }
  return true;
}

CARenderWindowPaint paintFor(const CARenderWindow& window) {
  CARenderWindowPaint paint{window.nativeWindow, window.pixels, {}};
  // Points to pixels per axis, 1.0 when the point size is zero: 400 points over 800 pixels gives
  // 2, so a frame x of 10 becomes 20.
  const double sx = window.points.width > 0 ? window.pixels.width / window.points.width : 1.0;
  const double sy = window.points.height > 0 ? window.pixels.height / window.points.height : 1.0;
  for (const auto& layer : window.layers) {
    CARenderLayerPaint p;
    p.identity = layer.layer.get();
    p.rect = {layer.frame.x * sx, layer.frame.y * sy, layer.frame.width * sx, layer.frame.height * sy};
    p.background = layer.background;
    p.picture = layer.player ? layer.player->currentFrame() : nullptr;
    if (p.picture)
      p.pictureRect =
          AVMakeRectWithAspectRatioInsideRect({double(p.picture->width), double(p.picture->height)}, p.rect);
    paint.layers.push_back(std::move(p));
  }
  return paint;
}

// True when any window holds a layer with a player, which makes run poll for newer pictures.
bool animating(const CARenderScene& scene) {
  return std::any_of(scene.begin(), scene.end(), [](const CARenderWindow& w) {
    return std::any_of(w.layers.begin(), w.layers.end(), [](const CARenderLayer& l) { return l.player != nullptr; });
  });
}

}  // namespace

std::vector<CARenderLayer> CARenderVisiblePlayerLayers(UIWindow& window) {
  std::vector<CARenderLayer> layers;
  if (window.hidden()) return layers;
  for (const auto& sub : window.subviews()) collectPlayerLayers(sub, {0, 0}, layers);
  return layers;
}

// Fits by the smaller ratio: a 1920x1080 picture in (0, 0, 800, 800) scales by 800/1920, giving
// 800x450 at y = 175.
CGRect AVMakeRectWithAspectRatioInsideRect(CGSize aspectRatio, CGRect bounds) {
  if (aspectRatio.width <= 0 || aspectRatio.height <= 0 || bounds.width <= 0 || bounds.height <= 0) return CGRectZero;
  const double scale = std::min(bounds.width / aspectRatio.width, bounds.height / aspectRatio.height);
  const double w = aspectRatio.width * scale, h = aspectRatio.height * scale;
  return {bounds.x + (bounds.width - w) / 2, bounds.y + (bounds.height - h) / 2, w, h};
}

struct CARenderServer::State {
  BackendFactory make;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  // A commit made before the thread takes the previous scene replaces it.
  std::optional<CARenderScene> pending;  // committed, not yet taken by the painting thread
  std::vector<CARenderScene> done;       // taken and no longer used: let go by the committing thread
  Statistics statistics;

  CARenderScene committed;  // committing thread only

  // Painting thread only.
  std::unique_ptr<CARenderBackend> backend;
  std::map<std::uint64_t, CARenderWindowPaint> shown;

  std::thread thread;

  void present(const CARenderWindowPaint& paint, const CARenderWindowPaint* before) {
    std::uint64_t pictures = 0;
    for (const auto& layer : paint.layers) {
      if (!layer.picture) continue;
      const CARenderLayerPaint* old = nullptr;
      if (before)
        for (const auto& b : before->layers)
          if (b.identity == layer.identity) old = &b;
      // A picture counts when its layer was not in the previous paint or its picture pointer
      // changed.
      if (!old || old->picture != layer.picture) ++pictures;
    }
    const auto start = Clock::now();
    if (backend) backend->present(paint);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    {
      std::lock_guard lock(mutex);
      statistics.pictures += pictures;
      statistics.paintSeconds += seconds;
    }
  }

  void paint(const CARenderScene& scene) {
    std::set<std::uint64_t> seen;
    for (const auto& window : scene) {
      seen.insert(window.nativeWindow);
      CARenderWindowPaint paint = paintFor(window);
      auto it = shown.find(window.nativeWindow);
      // Skipped when the window had nothing shown and still has no layers, or when its paint
      // equals the one shown.
      if (it == shown.end() ? paint.layers.empty() : samePaint(it->second, paint)) continue;
      present(paint, it == shown.end() ? nullptr : &it->second);
      if (paint.layers.empty())
        shown.erase(window.nativeWindow);
      else
        shown[window.nativeWindow] = std::move(paint);
    }
    // A window that has gone from the scene shows nothing over it any more.
    for (auto it = shown.begin(); it != shown.end();) {
      if (seen.count(it->first)) {
        ++it;
        continue;
      }
      // The last pixel size is kept, so the clearing paint matches the window.
      CARenderWindowPaint none{it->first, it->second.pixels, {}};
      present(none, &it->second);
      it = shown.erase(it);
    }
  }

  void run() {
    backend = make ? make() : nullptr;
    CARenderScene scene;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        auto ready = [this] { return stopping || pending.has_value(); };
        // With players on screen the wait times out every kPictureLook, so newer pictures show
        // without a commit; otherwise it sleeps until a commit or stop.
        if (animating(scene))
          wake.wait_for(lock, kPictureLook, ready);
        else
          wake.wait(lock, ready);
        if (stopping) break;
        if (pending) {
          // The replaced scene goes to done, so its players are released by commit on the
          // committing thread.
          done.push_back(std::move(scene));
          scene = std::move(*pending);
          pending.reset();
        }
      }
      paint(scene);
      if (backend) backend->service();
    }
    paint({});
    backend.reset();
    std::lock_guard lock(mutex);
    // The final scene is released when State is destroyed, after the join.
    done.push_back(std::move(scene));
  }
};

CARenderServer::CARenderServer(BackendFactory make) : state_(std::make_unique<State>()) {
  state_->make = std::move(make);
  // The thread holds a raw State pointer; the destructor joins it before state_ is destroyed.
  state_->thread = std::thread([s = state_.get()] { s->run(); });
}

CARenderServer::~CARenderServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->thread.join();
}

CARenderServer& CARenderServer::shared() {
  // Lives as long as the process: its thread may be painting when the process ends.
  static CARenderServer* server = new CARenderServer([]() -> std::unique_ptr<CARenderBackend> {
    // X11 is tried first, then the dummy backend; with neither, scenes are still followed and
    // counted.
    for (const auto* boot : {&X11RenderBackend_bootstrap, &DummyRenderBackend_bootstrap}) {
      if (!boot->available()) continue;
      if (auto backend = boot->create()) return backend;
    }
    return nullptr;
  });
  return *server;
}

void CARenderServer::commit(CARenderScene scene) {
  // Let go of after the lock: a player's last reference stops its pipeline.
  std::vector<CARenderScene> old;
  std::optional<CARenderScene> replaced;
  {
    std::lock_guard lock(state_->mutex);
    // Done is taken even when the scene is unchanged, so finished scenes are freed at every
    // commit.
    old.swap(state_->done);
    // Layers and players compare by pointer, and the other fields compare by value.
    if (scene == state_->committed) return;
    state_->committed = scene;
    // A pending scene not yet taken moves to replaced and is destroyed outside the lock.
    replaced = std::exchange(state_->pending, std::move(scene));
  }
  state_->wake.notify_one();
}

CARenderServer::Statistics CARenderServer::statistics() const {
  std::lock_guard lock(state_->mutex);
  return state_->statistics;
}

}  // namespace host
