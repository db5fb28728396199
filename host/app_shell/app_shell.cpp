#include "host/app_shell/app_shell.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/foundation/bundle.h"
#include "host/foundation/foundation.h"
#include "host/foundation/run_loop.h"
#include "host/uikit/presenter.h"
#include "host/uikit/screen.h"
#include "host/uikit/view_controller.h"

namespace host {

namespace {

SDL_main_func forward_main = nullptr;
int forward_argc = 0;
char** forward_argv = nullptr;
std::weak_ptr<SDLUIKitDelegate> shared_delegate;

// The launch screen: a plain view in the system background colour.
class LaunchScreenController : public UIViewController {
 public:
  void loadView() override {
    auto view = std::make_shared<UIView>()->initWithFrame(UIScreen::mainScreen().bounds());
    view->setBackgroundColor(UIColor::systemBackgroundColor());
    setView(view);
  }
};

const bool registered =
    ClassBuilder::make<LaunchScreenController, UIViewController>("SDLLaunchScreenController").commit() &&
    ClassBuilder::make<SDLUIKitDelegate>("SDLUIKitDelegate")
        .method("postFinishLaunch", "v16@0:8", &SDLUIKitDelegate::postFinishLaunch)
        .method("hideLaunchScreen", "v16@0:8", &SDLUIKitDelegate::hideLaunchScreen)
        .commit();

}  // namespace

int SDL_UIKitRunApp(int argc, char** argv, SDL_main_func mainFunction) {
  forward_main = mainFunction;
  forward_argc = argc;
  forward_argv = new char*[static_cast<std::size_t>(argc > 0 ? argc : 0) + 1];
  for (int i = 0; i < argc; ++i) {
    std::size_t n = std::strlen(argv[i]) + 1;
    forward_argv[i] = new char[n];
    std::memcpy(forward_argv[i], argv[i], n);
  }
  forward_argv[argc > 0 ? argc : 0] = nullptr;

  // On a display the windows are drawn from the first turn on; headless, nothing is.
  UIPresenter::startIfDisplayed();
  auto delegate = std::make_shared<SDLUIKitDelegate>();
  shared_delegate = delegate;
  UIApplicationMain(argc, argv, delegate);
  return delegate->exitStatus();
}

std::shared_ptr<SDLUIKitDelegate> SDLUIKitDelegate::sharedAppDelegate() { return shared_delegate.lock(); }

bool SDLUIKitDelegate::didFinishLaunchingWithOptions(UIApplication&, const std::shared_ptr<NSDictionary>&) {
  launch_window_ = std::make_shared<UIWindow>()->initWithFrame(UIScreen::mainScreen().bounds());
  // Above the application's own windows until it is hidden.
  launch_window_->setWindowLevel(UIWindowLevelNormal + 1.0);
  launch_window_->setRootViewController(std::make_shared<LaunchScreenController>());
  launch_window_->setHidden(false);

  const std::string resources = NSBundle::mainBundle().resourcePath();
  if (::chdir(resources.c_str()) != 0)
    NSLog("SDLUIKitDelegate: cannot change to the resource folder {}: {}", resources, std::strerror(errno));

  performSelector(self(), "postFinishLaunch", nullptr, 0.0);
  return true;
}

void SDLUIKitDelegate::postFinishLaunch() {
  performSelector(self(), "hideLaunchScreen", nullptr, 0.0);
  int status = forward_main ? forward_main(forward_argc, forward_argv) : 0;
  exit_status_ = status;
  if (launch_window_) {
    launch_window_->setHidden(true);
    launch_window_.reset();
  }
}

void SDLUIKitDelegate::hideLaunchScreen() {
  UIWindowRef window = std::move(launch_window_);
  launch_window_.reset();
  if (!window) return;
  // The model's fade ends at once; on a display the presenter shows it, as
  // long as SDL's own fade: every frame of it blends the whole screen.
  UIPresenter::fadeOutWindow(window, 0.2);
  window->setAlpha(0.0);
  window->setHidden(true);
}

}  // namespace host
