// libdispatch: the main queue, serial queues and once-initialisation.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace host {

using dispatch_block_t = std::function<void()>;

// A queue of tasks run one at a time, in the order they were posted.
class DispatchQueue {
 public:
  virtual ~DispatchQueue() = default;
  virtual void async(dispatch_block_t task) = 0;
  virtual const std::string& label() const = 0;
  // True when called from a task of this queue (for the main queue: on the main thread).
  virtual bool isCurrent() const = 0;
};
using dispatch_queue_t = std::shared_ptr<DispatchQueue>;

// The main queue: its tasks run on the main thread, whenever the main run loop
// turns (also inside nested runs of it), or when drainMainQueue is called there.
dispatch_queue_t dispatch_get_main_queue();

// A serial queue with a thread of its own, made when the first task is posted;
// the thread ends when the queue is closed or the last reference to it is gone,
// once the tasks posted before are done.
class SerialQueue : public DispatchQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // A task posted after close is dropped.
  void async(dispatch_block_t task) override { post(std::move(task)); }
  // False, the task dropped, once the queue is closed.
  bool post(dispatch_block_t task);
  // last runs after every task posted so far, and nothing runs after it. Returns
  // once the thread has ended, or at once when called from one of its tasks.
  void close(dispatch_block_t last = {});

  const std::string& label() const override { return label_; }
  bool isCurrent() const override;

 private:
  struct State;
  static void run(std::shared_ptr<State> state);

  std::string label_;
  // Shared with the thread, so that a thread still running when the process
  // exits never touches a destroyed queue.
  std::shared_ptr<State> state_;
};

dispatch_queue_t dispatch_queue_create(std::string label);

inline void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t task) { queue->async(std::move(task)); }

// The main thread is the first thread that asks, normally from main().
bool isMainThread();
void markMainThread();

// Runs the main-queue tasks that are waiting, in order, on the calling thread,
// which must be the main thread; tasks posted meanwhile run in the same call.
// Returns how many ran.
int drainMainQueue();

// Called (on any thread) whenever a task is posted to the main queue, so that the
// main run loop can wake. One listener; a later one replaces it.
void setMainQueueWakeup(std::function<void()> wakeup);

// A once-flag: its task runs exactly once; callers that arrive while it runs
// wait until it has finished. Distinct flags never wait on each other, so a
// task may run another flag's task inside it.
using dispatch_once_t = std::once_flag;

template <class F>
void dispatch_once(dispatch_once_t& flag, F&& task) {
  std::call_once(flag, std::forward<F>(task));
}

}  // namespace host
