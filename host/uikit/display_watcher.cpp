/*
 * A background thread polls the display connection and an eventfd together. When the connection
 * turns readable, it clears armed_, wakes the main run loop, and blocks until rearm() sets armed_
 * again or the destructor sets stopping_. The destructor writes the eventfd to end the poll and
 * sets the flag to end the wait.
 */
#include "host/uikit/display_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "host/foundation/run_loop.h"

namespace host {

UIDisplayWatcher::UIDisplayWatcher(int fd) : fd_(fd), stop_(eventfd(0, EFD_CLOEXEC)) {
  thread_ = std::thread([this] { run(); });
}

UIDisplayWatcher::~UIDisplayWatcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  std::uint64_t one = 1;
  if (::write(stop_, &one, sizeof one) < 0) {
  }
  thread_.join();
  ::close(stop_);
}

void UIDisplayWatcher::rearm() {
  {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  cv_.notify_all();
}

void UIDisplayWatcher::run() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request wins over display input that is waiting at the same time.
    if (fds[1].revents) return;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    {
      std::lock_guard lock(mutex_);
      armed_ = false;
    }
    NSRunLoop::mainRunLoop()->wakeUp();
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return armed_ || stopping_; });
    if (stopping_) return;
  }
}

}  // namespace host
