// A render server backend that keeps every present, for a test thread to look at.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/render_server/render_backend.h"

namespace test {

class Recorder {
 public:
  std::unique_ptr<host::CARenderBackend> backend();

  std::vector<host::CARenderWindowPaint> paints() const {
    std::lock_guard lock(mutex_);
    return paints_;
  }
  // Waits (bounded, so a fault fails instead of hanging) until the presents seen satisfy the condition.
  bool until(const std::function<bool(const std::vector<host::CARenderWindowPaint>&)>& condition) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition(paints())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  friend class RecordingBackend;
  mutable std::mutex mutex_;
  std::vector<host::CARenderWindowPaint> paints_;
};

class RecordingBackend : public host::CARenderBackend {
 public:
  explicit RecordingBackend(Recorder& r) : r_(r) {}
  void present(const host::CARenderWindowPaint& paint) override {
    std::lock_guard lock(r_.mutex_);
    r_.paints_.push_back(paint);
  }

 private:
  Recorder& r_;
};

inline std::unique_ptr<host::CARenderBackend> Recorder::backend() { return std::make_unique<RecordingBackend>(*this); }

}  // namespace test
