// The script root view: a view that runs one root module of a script bundle,
// through a bridge of its own made for that bundle.
#pragma once

#include <memory>
#include <string>

#include "host/foundation/foundation.h"
#include "host/uikit/view.h"

namespace host {

class RCTBridge;

class RCTRootView : public UIView {
 public:
  RCTRootView();
  ~RCTRootView() override;

  // bundleURL: the bundle's file URL (or path), or none. The bundle is loaded and
  // moduleName run with initialProperties on the script thread; this returns at
  // once. A missing URL, or a bundle that fails to load or run, is logged and
  // shown as the view's errorMessage instead of the launcher.
  std::shared_ptr<RCTRootView> initWithBundleURL(NSStringRef bundleURL, NSStringRef moduleName,
                                                 std::shared_ptr<NSDictionary> initialProperties,
                                                 std::shared_ptr<NSDictionary> launchOptions);

  const std::string& moduleName() const { return module_name_; }
  const std::shared_ptr<NSDictionary>& initialProperties() const { return initial_properties_; }
  // None when there was no bundle URL.
  const std::shared_ptr<RCTBridge>& bridge() const { return bridge_; }

  // What went wrong, for the view to show; empty while all is well. Set on the
  // main thread: failures found on the script thread arrive through the main queue.
  const std::string& errorMessage() const { return error_message_; }

 private:
  void showError(const std::string& message);

  std::string module_name_;
  std::shared_ptr<NSDictionary> initial_properties_;
  std::shared_ptr<NSDictionary> launch_options_;
  std::shared_ptr<RCTBridge> bridge_;
  std::string error_message_;
};
using RCTRootViewRef = std::shared_ptr<RCTRootView>;

}  // namespace host
