// UIKit's application object: the window list, the key window and the
// application state with its notifications.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/uikit/window.h"

namespace host {

enum class UIApplicationState { Active, Inactive, Background };

enum class UIApplicationNotification {
  WillResignActive,
  DidEnterBackground,
  WillEnterForeground,
  DidBecomeActive,
};

class UIApplication {
 public:
  static UIApplication& sharedApplication();

  // The application's windows, in creation order; a window is in the list from
  // its initialiser until its last reference is gone. Main thread only.
  std::vector<UIWindowRef> windows() const;
  // The key window, or none.
  UIWindowRef keyWindow() const;

  UIApplicationState applicationState() const;
  // Active -> Inactive -> Background: observers get WillResignActive, then
  // DidEnterBackground. Nothing when already in the background.
  void enterBackground();
  // Background -> Inactive -> Active: WillEnterForeground, then DidBecomeActive.
  // Nothing when already active.
  void enterForeground();

  using Observer = std::function<void(UIApplicationNotification)>;
  // Observers are called on the thread that changes the state, in the order
  // they were added. The token removes the observer.
  int addObserver(Observer observer);
  void removeObserver(int token);

  // For UIWindow: list membership and the key status.
  void addWindow(const UIWindowRef& window);
  void setKeyWindow(const UIWindowRef& window);
  void resignKeyWindow(const UIWindow* window);

 private:
  UIApplication() = default;
  void post(UIApplicationNotification n);

  std::vector<std::weak_ptr<UIWindow>> windows_;
  std::weak_ptr<UIWindow> key_window_;

  mutable std::mutex state_mutex_;
  UIApplicationState state_ = UIApplicationState::Active;
  std::vector<std::pair<int, Observer>> observers_;
  int next_token_ = 1;
};

}  // namespace host
