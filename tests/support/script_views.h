// Turning the main run loop until the script's views show something, and the
// texts those views show.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "host/foundation/run_loop.h"
#include "host/script/components.h"
#include "host/uikit/view.h"

namespace test {

// Turns the main run loop until the condition holds (or a generous limit passes).
inline bool runUntil(const std::function<bool()>& done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    host::NSRunLoop::mainRunLoop()->runMode(host::NSDefaultRunLoopMode,
                                            host::NSDate::dateWithTimeIntervalSinceNow(0.05));
  }
  return true;
}

// Every text shown under a view, in tree order, joined by "|".
inline std::string texts(const host::UIViewRef& view) {
  std::string out;
  if (auto* t = dynamic_cast<host::RCTText*>(view.get())) out += t->text + "|";
  for (const auto& sub : view->subviews()) out += texts(sub);
  return out;
}

}  // namespace test
