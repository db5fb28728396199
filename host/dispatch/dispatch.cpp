/*
 * Implements the dispatch queues. The main queue is one process-wide MainQueue: its tasks wait in
 * a deque until drainMainQueue runs them on the calling thread, and each post calls the registered
 * wakeup. A SerialQueue keeps its tasks, worker thread and thread id in a State shared with run(),
 * so the worker never touches a destroyed queue. The worker starts on the first post and leaves
 * only once the queue is closing and empty. close marks the queue closing, takes the thread out of
 * State, and joins it, or detaches it when called from the worker itself.
 */
#include "host/dispatch/dispatch.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

namespace host {

namespace {

// The function-local static is set by whichever thread calls first, through markMainThread or
// isMainThread, and never changes after that.
std::thread::id& mainThreadId() {
  static std::thread::id id = std::this_thread::get_id();
  return id;
}

class MainQueue : public DispatchQueue {
 public:
  void async(dispatch_block_t task) override {
    // wakeup_ is copied under the lock and called after the lock is released, so a wakeup that
    // posts again or replaces itself does not deadlock on mutex_.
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

  // Takes one task at a time under the lock and runs it unlocked, so a task may post to the main
  // queue and the same drain call runs that task as well.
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
  // Made once and never replaced, so every caller gets the same queue.
  static auto q = std::make_shared<MainQueue>();
  return q;
}

}  // namespace

struct SerialQueue::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<dispatch_block_t> tasks;
  bool closing = false;
  std::thread thread;  // made by the first post, under the mutex
  // Read without the mutex by isCurrent; set before the thread runs any task.
  std::atomic<std::thread::id> id;
};

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {}

SerialQueue::~SerialQueue() { close(); }

// The thread and its id are both set under the mutex.
bool SerialQueue::post(dispatch_block_t task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closing) return false;
    state_->tasks.push_back(std::move(task));
    if (!state_->thread.joinable()) {
      state_->thread = std::thread(run, state_);
      // The thread cannot take a task until this mutex is released, so id is stored before any
      // task runs, and isCurrent inside a task sees it.
      state_->id.store(state_->thread.get_id(), std::memory_order_release);
    }
  }
  // Notifying after unlocking lets the woken thread take the mutex at once.
  state_->cv.notify_one();
  return true;
}

void SerialQueue::close(dispatch_block_t last) {
  std::thread thread;
  {
    std::lock_guard lock(state_->mutex);
    // last is queued only by the first close; a later close adds nothing. A queue that never
    // started gets its thread here just for last.
    if (!state_->closing && last) {
      state_->tasks.push_back(std::move(last));
      if (!state_->thread.joinable()) {
        state_->thread = std::thread(run, state_);
        state_->id.store(state_->thread.get_id(), std::memory_order_release);
      }
    }
    state_->closing = true;
    // Moving the thread out leaves a later close with nothing to join, so it returns at once.
    thread = std::move(state_->thread);
  }
  state_->cv.notify_one();
  // A queue that never had a task has no thread to wait for.
  if (!thread.joinable()) return;
  // The last reference may be dropped, or the queue closed, by one of its own tasks.
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

bool SerialQueue::isCurrent() const { return state_->id.load(std::memory_order_acquire) == std::this_thread::get_id(); }

// Holds State by shared_ptr, so it outlives the SerialQueue that started it.
void SerialQueue::run(std::shared_ptr<State> state) {
  for (;;) {
    dispatch_block_t task;
    {
      std::unique_lock lock(state->mutex);
      state->cv.wait(lock, [&] { return state->closing || !state->tasks.empty(); });
      // The loop ends only when no task is waiting, so tasks queued before close still run after
      // closing is set.
      if (state->tasks.empty()) return;
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    task();
  }
}

dispatch_queue_t dispatch_get_main_queue() { return mainQueue(); }

dispatch_queue_t dispatch_queue_create(std::string label) { return std::make_shared<SerialQueue>(std::move(label)); }

void markMainThread() { (void)mainThreadId(); }

bool isMainThread() { return mainThreadId() == std::this_thread::get_id(); }

int drainMainQueue() { return mainQueue()->drain(); }

void setMainQueueWakeup(std::function<void()> wakeup) { mainQueue()->setWakeup(std::move(wakeup)); }

}  // namespace host
