// Headless runs: no display is opened and nothing is shown; the server still
// follows the scene and the players' pictures.
#include "host/render_server/render_backend.h"

namespace host {

namespace {

class DummyRenderBackend : public CARenderBackend {
 public:
  void present(const CARenderWindowPaint&) override {}
};

}  // namespace

const CARenderBackendBootStrap DummyRenderBackend_bootstrap{
    "dummy", [] { return true; },
    []() -> std::unique_ptr<CARenderBackend> { return std::make_unique<DummyRenderBackend>(); }};

}  // namespace host
