// Foundation's run loop: modes, limit dates, timers and delayed performs.
//
// Each thread has a run loop of its own (currentRunLoop). The main thread's run
// loop also drains the main queue (host/dispatch) on every turn, nested runs
// included. Waiting blocks on a condition variable until a timer is due, the
// limit date passes, or something wakes the loop (a timer added, a task posted
// to the main queue).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/runtime/runtime.h"

namespace host {

using NSTimeInterval = double;
using NSRunLoopMode = std::string;

extern const NSRunLoopMode NSDefaultRunLoopMode;
// Registers a timer in every mode.
extern const NSRunLoopMode NSRunLoopCommonModes;

// A point in time, on the monotonic clock.
class NSDate : public NSObject {
 public:
  using Clock = std::chrono::steady_clock;
  NSDate() : when_(Clock::now()) {}
  explicit NSDate(Clock::time_point when) : when_(when) {}

  static std::shared_ptr<NSDate> date() { return std::make_shared<NSDate>(); }
  static std::shared_ptr<NSDate> dateWithTimeIntervalSinceNow(NSTimeInterval seconds);
  static std::shared_ptr<NSDate> distantFuture();

  Clock::time_point timePoint() const { return when_; }
  NSTimeInterval timeIntervalSinceNow() const;

 private:
  Clock::time_point when_;
};
using NSDateRef = std::shared_ptr<NSDate>;

class NSRunLoop;

// A timer: fires its block on the run loop it is added to, once its fire date
// has come, in a mode it is registered for. A repeating timer is rescheduled by
// its interval after each firing.
class NSTimer : public NSObject {
 public:
  using Block = std::function<void(NSTimer&)>;
  NSTimer(NSTimeInterval interval, bool repeats, Block block);

  static std::shared_ptr<NSTimer> timerWithTimeInterval(NSTimeInterval interval, bool repeats, Block block);
  // Made and added to the current run loop in the default mode.
  static std::shared_ptr<NSTimer> scheduledTimerWithTimeInterval(NSTimeInterval interval, bool repeats, Block block);

  void invalidate();
  bool isValid() const;
  bool repeats() const { return repeats_; }
  NSTimeInterval timeInterval() const { return interval_; }
  NSDate::Clock::time_point fireDate() const;

 private:
  friend class NSRunLoop;
  void fire();

  const NSTimeInterval interval_;
  const bool repeats_;
  Block block_;
  // Guarded by the owning run loop's mutex once added.
  NSDate::Clock::time_point fire_date_;
  bool valid_ = true;
  std::uint64_t order_ = 0;
};
using NSTimerRef = std::shared_ptr<NSTimer>;

class NSRunLoop : public NSObject {
 public:
  NSRunLoop() = default;
  ~NSRunLoop() override;

  // The calling thread's run loop, made on first use.
  static std::shared_ptr<NSRunLoop> currentRunLoop();
  // The main thread's run loop (host::isMainThread decides which thread that is).
  static std::shared_ptr<NSRunLoop> mainRunLoop();

  // Runs one slice of the loop in the given mode, on the thread the loop
  // belongs to: handles what is due (timers of the mode, and on the main run
  // loop the main queue's tasks), waiting for it when nothing is, and returns
  // once it has handled something, at the latest at the limit date. Returns
  // true; false only for a mode that is empty.
  bool runMode(const NSRunLoopMode& mode, const NSDateRef& limitDate);
  // Runs slices in the default mode until the limit date.
  void runUntilDate(const NSDateRef& limitDate);
  // Runs slices in the default mode while work is waiting: main-queue tasks or
  // one-shot timers (repeating timers do not keep it going). Returns when a
  // turn finds nothing to do.
  void runUntilIdle();

  // May be called from any thread.
  void addTimer(const NSTimerRef& timer, const NSRunLoopMode& mode);
  // Ends the wait of the slice in progress.
  void wakeUp();

  // How many valid timers the loop holds in the mode (or in any mode when empty).
  std::size_t timerCount(const NSRunLoopMode& mode = {}) const;

  // Observers run on the loop's thread, in the order added, each time a turn
  // has found nothing to handle and the loop is about to wait (what draws the
  // windows and takes in input events hooks in here). Work they post wakes the
  // loop as usual. The token removes the observer; safe from inside one.
  using Observer = std::function<void()>;
  int addBeforeWaitingObserver(Observer observer);
  void removeObserver(int token);

 private:
  struct Entry {
    NSTimerRef timer;
    NSRunLoopMode mode;
  };
  bool isMain() const;
  bool inMode(const Entry& e, const NSRunLoopMode& mode) const;
  // Fires the timers of the mode that are due; returns how many fired.
  int fireDueTimers(const NSRunLoopMode& mode);
  bool hasOneShotTimers() const;
  void notifyBeforeWaiting();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Entry> timers_;
  bool woken_ = false;
  std::uint64_t next_order_ = 0;
  std::vector<std::pair<int, std::shared_ptr<Observer>>> observers_;
  int next_observer_token_ = 1;
};
using NSRunLoopRef = std::shared_ptr<NSRunLoop>;

// NSObject's performSelector:withObject:afterDelay: — sends selector to
// receiver with object (none for a selector without argument) once, from the
// current thread's run loop in the default mode, at the first turn after the
// delay has passed. Receiver and object are held until then.
void performSelector(const id& receiver, const std::string& selector, const id& object, NSTimeInterval delay);

// The same with an explicit list of modes.
void performSelector(const id& receiver, const std::string& selector, const id& object, NSTimeInterval delay,
                     const std::vector<NSRunLoopMode>& modes);

}  // namespace host
