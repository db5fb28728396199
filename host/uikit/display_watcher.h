// Waits on the display connection and wakes the main run loop when input
// arrives; then waits until the main thread has read it before looking again.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace host {

class UIDisplayWatcher {
 public:
  explicit UIDisplayWatcher(int fd);
  ~UIDisplayWatcher();
  UIDisplayWatcher(const UIDisplayWatcher&) = delete;
  UIDisplayWatcher& operator=(const UIDisplayWatcher&) = delete;

  // The main thread has read what was waiting.
  void rearm();

 private:
  void run();

  int fd_;
  int stop_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool armed_ = true;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace host
