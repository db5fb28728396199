// SDL2's application shell for the platform, as the launcher relies on it:
// SDL_UIKitRunApp and its application delegate.
#pragma once

#include <memory>
#include <string>

#include "host/uikit/application_main.h"
#include "host/uikit/window.h"

namespace host {

using SDL_main_func = int (*)(int argc, char** argv);

// Keeps mainFunction and a heap copy of the argument vector (one copy per
// string, null-terminated, never freed), then runs the application with
// SDLUIKitDelegate. Once launching has finished the delegate calls
// mainFunction once on the main thread with the copy.
//
// On this host the process does not idle for ever after mainFunction returns:
// the main run loop finishes the work still waiting (main-queue tasks, delayed
// performs), and this returns the status mainFunction returned, which main
// returns as the process's exit status.
int SDL_UIKitRunApp(int argc, char** argv, SDL_main_func mainFunction);

class SDLUIKitDelegate : public UIApplicationDelegate {
 public:
  // The delegate of the running application, or none.
  static std::shared_ptr<SDLUIKitDelegate> sharedAppDelegate();

  // Shows the launch window one level above normal windows, makes the resource
  // folder the current directory and schedules postFinishLaunch with zero delay.
  bool didFinishLaunchingWithOptions(UIApplication& application, const std::shared_ptr<NSDictionary>& options) override;
  // Schedules hideLaunchScreen with zero delay, then calls the main function
  // and keeps its status; hides the launch window if it is still there.
  void postFinishLaunch();
  // Fades the launch window out and lets it go.
  void hideLaunchScreen();

  int exitStatus() const { return exit_status_; }
  const UIWindowRef& launchWindow() const { return launch_window_; }

 private:
  UIWindowRef launch_window_;
  int exit_status_ = 0;
};

}  // namespace host
