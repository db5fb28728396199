/*
 * Holds the process-wide application object. Windows and the key window are kept weakly, so a
 * window leaves the list once its last owner drops it. The lifecycle state and observers are
 * guarded by a mutex. A state change passes through Inactive and posts one notification at each
 * step to a snapshot of the observers. The window methods take no lock.
 */
#include "host/uikit/application.h"

#include <algorithm>

namespace host {

UIApplication& UIApplication::sharedApplication() {
  // The object is never deleted, so it stays valid during static destruction.
  static UIApplication* app = new UIApplication;  // lives for the process
  return *app;
}

std::vector<UIWindowRef> UIApplication::windows() const {
  std::vector<UIWindowRef> out;
  for (const auto& w : windows_)
    if (auto window = w.lock()) out.push_back(std::move(window));
  return out;
}

UIWindowRef UIApplication::keyWindow() const { return key_window_.lock(); }

void UIApplication::addWindow(const UIWindowRef& window) {
  // Pruning expired entries first stops dead windows from piling up. The loop then ignores a
  // window that is already listed, so adding it twice keeps one entry in its first position.
  std::erase_if(windows_, [](const std::weak_ptr<UIWindow>& w) { return w.expired(); });
  for (const auto& w : windows_)
    if (w.lock() == window) return;
  windows_.push_back(window);
}

void UIApplication::setKeyWindow(const UIWindowRef& window) { key_window_ = window; }

void UIApplication::resignKeyWindow(const UIWindow* window) {
  // The key window is cleared only if it is still the given one; a window that has already lost
  // key status leaves the new key window alone.
  if (key_window_.lock().get() == window) key_window_.reset();
}

UIApplicationState UIApplication::applicationState() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void UIApplication::post(UIApplicationNotification n) {
  std::vector<Observer> observers;
  {
    std::lock_guard lock(state_mutex_);
    // The observers are copied under the lock and called outside it. This lets an observer add or
    // remove observers, or read applicationState, without deadlocking. An observer removed during
    // a post still gets that notification.
    for (auto& [token, o] : observers_) observers.push_back(o);
  }
  for (auto& o : observers) o(n);
}

void UIApplication::enterBackground() {
  {
    std::lock_guard lock(state_mutex_);
    // From Active the state becomes Inactive, WillResignActive is posted, then the state becomes
    // Background and DidEnterBackground is posted. Starting from Inactive posts the same two
    // notifications.
    if (state_ == UIApplicationState::Background) return;
    state_ = UIApplicationState::Inactive;
  }
  post(UIApplicationNotification::WillResignActive);
  {
    std::lock_guard lock(state_mutex_);
    state_ = UIApplicationState::Background;
  }
  post(UIApplicationNotification::DidEnterBackground);
}

void UIApplication::enterForeground() {
  {
    std::lock_guard lock(state_mutex_);
    if (state_ == UIApplicationState::Active) return;
    state_ = UIApplicationState::Inactive;
  }
  post(UIApplicationNotification::WillEnterForeground);
  {
    std::lock_guard lock(state_mutex_);
    state_ = UIApplicationState::Active;
  }
  post(UIApplicationNotification::DidBecomeActive);
}

int UIApplication::addObserver(Observer observer) {
  std::lock_guard lock(state_mutex_);
  int token = next_token_++;
  observers_.emplace_back(token, std::move(observer));
  return token;
}

void UIApplication::removeObserver(int token) {
  std::lock_guard lock(state_mutex_);
  std::erase_if(observers_, [token](const auto& e) { return e.first == token; });
}

}  // namespace host
