#include "host/script/root_view.h"

#include "host/dispatch/dispatch.h"
#include "host/script/script_bridge.h"
#include "host/script/ui_script.h"

namespace host {

RCTRootView::RCTRootView() = default;
RCTRootView::~RCTRootView() = default;

std::shared_ptr<RCTRootView> RCTRootView::initWithBundleURL(NSStringRef bundleURL, NSStringRef moduleName,
                                                            std::shared_ptr<NSDictionary> initialProperties,
                                                            std::shared_ptr<NSDictionary> launchOptions) {
  module_name_ = moduleName ? moduleName->str() : std::string();
  initial_properties_ = std::move(initialProperties);
  launch_options_ = std::move(launchOptions);
  if (!bundleURL || bundleURL->str().empty()) {
    std::string message = "No script bundle to run module \"" + module_name_ + "\" from: the bundle URL is missing";
    NSLog("RCTRootView: {}", message);
    showError(message);
    return self<RCTRootView>();
  }

  // The bridge reports on the script thread; the view changes on the main thread.
  std::weak_ptr<RCTRootView> weak = self<RCTRootView>();
  auto report = [weak](const std::string& error) {
    if (error.empty()) return;
    dispatch_async(dispatch_get_main_queue(), [weak, error] {
      if (auto view = weak.lock()) view->showError(error);
    });
  };
  bridge_ = std::make_shared<RCTBridge>(bundleURL->str(), report);
  // The UI components and the file access, there before the root module runs.
  bridge_->dispatchToScriptThread([weak](JSGlobalContextRef ctx) { RCTInstallUI(ctx, weak); });
  bridge_->runApplication(module_name_, initial_properties_, report);
  return self<RCTRootView>();
}

void RCTRootView::showError(const std::string& message) {
  // The first failure is the one worth showing; what follows from it adds nothing.
  if (error_message_.empty()) error_message_ = message;
}

namespace {
const bool registered =
    ClassBuilder::make<RCTRootView, UIView>("RCTRootView")
        .method("initWithBundleURL:moduleName:initialProperties:launchOptions:", "@48@0:8@16@24@32@40",
                &RCTRootView::initWithBundleURL)
        .commit();
}  // namespace

}  // namespace host
