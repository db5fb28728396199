#include "host/dispatch/dispatch.h"

#include <condition_variable>
#include <deque>
#include <thread>

namespace host {

namespace {

std::thread::id& mainThreadId() {
  static std::thread::id id = std::this_thread::get_id();
  return id;
}

class MainQueue : public DispatchQueue {
 public:
  void async(dispatch_block_t task) override {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      wake = wakeup_;
    }
    if (wake) wake();
  }
  const std::string& label() const override { return label_; }
  bool isCurrent() const override { return isMainThread(); }

  int drain() {
    int ran = 0;
    for (;;) {
      dispatch_block_t task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return ran;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      ++ran;
    }
  }

  void setWakeup(std::function<void()> wakeup) {
    std::lock_guard lock(mutex_);
    wakeup_ = std::move(wakeup);
  }

 private:
  std::string label_ = "com.apple.main-thread";
  std::mutex mutex_;
  std::deque<dispatch_block_t> tasks_;
  std::function<void()> wakeup_;
};

std::shared_ptr<MainQueue>& mainQueue() {
  static auto q = std::make_shared<MainQueue>();
  return q;
}

class SerialQueue : public DispatchQueue, public std::enable_shared_from_this<SerialQueue> {
 public:
  explicit SerialQueue(std::string label) : label_(std::move(label)) {}
  ~SerialQueue() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->closing = true;
    }
    state_->cv.notify_one();
    if (thread_.joinable()) {
      // The last reference may be dropped by one of the queue's own tasks.
      if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
      else
        thread_.join();
    }
  }

  void async(dispatch_block_t task) override {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    if (!thread_.joinable()) thread_ = std::thread(run, state_);
    state_->cv.notify_one();
  }
  const std::string& label() const override { return label_; }
  bool isCurrent() const override { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<dispatch_block_t> tasks;
    bool closing = false;
  };

  static void run(std::shared_ptr<State> state) {
    for (;;) {
      dispatch_block_t task;
      {
        std::unique_lock lock(state->mutex);
        state->cv.wait(lock, [&] { return state->closing || !state->tasks.empty(); });
        if (state->tasks.empty()) return;
        task = std::move(state->tasks.front());
        state->tasks.pop_front();
      }
      task();
    }
  }

  std::string label_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

}  // namespace

dispatch_queue_t dispatch_get_main_queue() { return mainQueue(); }

dispatch_queue_t dispatch_queue_create(std::string label) { return std::make_shared<SerialQueue>(std::move(label)); }

void markMainThread() { (void)mainThreadId(); }

bool isMainThread() { return mainThreadId() == std::this_thread::get_id(); }

int drainMainQueue() { return mainQueue()->drain(); }

void setMainQueueWakeup(std::function<void()> wakeup) { mainQueue()->setWakeup(std::move(wakeup)); }

}  // namespace host
