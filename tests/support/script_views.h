// Turning the main run loop until the script's views show something, and the
// texts those views show.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "host/dispatch/dispatch.h"
#include "host/foundation/run_loop.h"
#include "host/script/components.h"
#include "host/script/root_view.h"
#include "host/uikit/view.h"
#include "host/uikit/view_controller.h"
#include "host/uikit/window.h"
#include "tests/support/temp_dir.h"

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

// A root view on a bundle of the test's own, in a key window of 400x300, in a
// fresh application home.
class ScriptWindow {
 public:
  ScriptWindow() {
    host::markMainThread();
    setenv("RENHOST_HOME", home.str().c_str(), 1);
    setenv("HOME", home.str().c_str(), 1);
    std::filesystem::create_directories(home / "Documents");
  }
  ~ScriptWindow() {
    if (window) window->setHidden(true);
  }

  void show(const std::string& source) {
    writeFile(home / "bundle.jsbundle", source);
    controller = std::make_shared<host::UIViewController>();
    root = std::make_shared<host::RCTRootView>()->initWithBundleURL(
        host::NSString::make((home / "bundle.jsbundle").string()), host::NSString::make("Home"), nullptr, nullptr);
    controller->setView(root);
    window = std::make_shared<host::UIWindow>()->initWithFrame(host::CGRectMake(0, 0, 400, 300));
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
  }
  // What the script rendered.
  std::shared_ptr<host::RCTUIView> content() const {
    for (const auto& sub : root->subviews())
      if (auto c = std::dynamic_pointer_cast<host::RCTUIView>(sub)) return c;
    return nullptr;
  }

  TempDir home;
  std::shared_ptr<host::UIViewController> controller;
  std::shared_ptr<host::RCTRootView> root;
  host::UIWindowRef window;
};

}  // namespace test
