/*
 * Implements dates on the steady clock, timers and per-thread run loops. A loop keeps timer
 * entries (a timer and a mode) under its own mutex, while each timer's validity, fire date and
 * order sit under one process-wide mutex; wherever both are held, the loop's is taken first. Each
 * turn of runMode or runUntilIdle clears woken_, fires due timers and, on the main loop, drains
 * the main queue. It then calls the before-waiting observers and waits on the condition variable
 * until the earliest fire date, the deadline or a wake. addTimer and wakeUp set woken_ and notify,
 * so a wake that comes between a turn's work and its wait is not lost.
 */
#include "host/foundation/run_loop.h"

#include <algorithm>
#include <atomic>

#include "host/dispatch/dispatch.h"

namespace host {

const NSRunLoopMode NSDefaultRunLoopMode = "kCFRunLoopDefaultMode";
const NSRunLoopMode NSRunLoopCommonModes = "kCFRunLoopCommonModes";

using Clock = NSDate::Clock;

namespace {

Clock::time_point after(NSTimeInterval seconds) {
  if (!(seconds > 0)) return Clock::now();  // also NaN
  // Beyond a century counts as never; keeps the arithmetic in range.
  seconds = std::min(seconds, 100.0 * 365 * 24 * 3600);
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::shared_ptr<NSDate> NSDate::dateWithTimeIntervalSinceNow(NSTimeInterval seconds) {
  // after() turns anything not positive into now, so a past date is built here by subtracting:
  // -2.5 gives now minus 2.5 s.
  if (seconds < 0) {
    auto back = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(-seconds));
    return std::make_shared<NSDate>(Clock::now() - back);
  }
  return std::make_shared<NSDate>(after(seconds));
}

// after() caps 1e300 at a century, so distantFuture is about now plus 100 years, not a fixed
// instant.
std::shared_ptr<NSDate> NSDate::distantFuture() { return std::make_shared<NSDate>(after(1e300)); }

NSTimeInterval NSDate::timeIntervalSinceNow() const {
  // Positive while the date is ahead, negative once it has passed.
  return std::chrono::duration<double>(when_ - Clock::now()).count();
}

NSTimer::NSTimer(NSTimeInterval interval, bool repeats, Block block)
    : interval_(interval), repeats_(repeats), block_(std::move(block)), fire_date_(after(interval)) {}

std::shared_ptr<NSTimer> NSTimer::timerWithTimeInterval(NSTimeInterval interval, bool repeats, Block block) {
  return std::make_shared<NSTimer>(interval, repeats, std::move(block));
}

std::shared_ptr<NSTimer> NSTimer::scheduledTimerWithTimeInterval(NSTimeInterval interval, bool repeats, Block block) {
  auto timer = timerWithTimeInterval(interval, repeats, std::move(block));
  NSRunLoop::currentRunLoop()->addTimer(timer, NSDefaultRunLoopMode);
  return timer;
}

namespace {
// Validity is read by the run loop's thread and may be cleared from the timer's
// own block; one lock for all timers keeps that simple and cheap enough.
std::mutex& timerStateMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void NSTimer::invalidate() {
  std::lock_guard lock(timerStateMutex());
  valid_ = false;
}

bool NSTimer::isValid() const {
  std::lock_guard lock(timerStateMutex());
  return valid_;
}

NSDate::Clock::time_point NSTimer::fireDate() const {
  std::lock_guard lock(timerStateMutex());
  return fire_date_;
}

void NSTimer::fire() {
  // A repeating timer keeps its block for later firings.
  if (repeats_) {
    if (block_) block_(*this);
    return;
  }
  // A one-shot timer lets go of what its block holds as soon as it has fired.
  Block block = std::move(block_);
  // A moved-from std::function is left in an unspecified state, so block_ is cleared explicitly.
  block_ = nullptr;
  if (block) block(*this);
}

NSRunLoop::~NSRunLoop() = default;

std::shared_ptr<NSRunLoop> NSRunLoop::mainRunLoop() {
  // Lives for the whole process: the main queue's wake-up refers to it.
  static NSRunLoop* loop = [] {
    auto* l = new NSRunLoop;
    // Work posted to the main queue then ends this loop's wait.
    setMainQueueWakeup([l] { l->wakeUp(); });
    return l;
  }();
  // The no-op deleter means the shared_ptr never deletes the loop.
  static std::shared_ptr<NSRunLoop> ref(loop, [](NSRunLoop*) {});
  return ref;
}

std::shared_ptr<NSRunLoop> NSRunLoop::currentRunLoop() {
  // On the main thread this returns the main loop rather than a thread_local one, so both calls
  // give the same object there.
  if (isMainThread()) return mainRunLoop();
  // One loop for each other thread, made on its first call and released when the thread ends.
  thread_local std::shared_ptr<NSRunLoop> loop = std::make_shared<NSRunLoop>();
  return loop;
}

// The main loop driven from another thread counts as not main: it does not drain the main queue,
// and it returns at once when its mode has no timers.
bool NSRunLoop::isMain() const { return this == mainRunLoop().get() && isMainThread(); }

bool NSRunLoop::inMode(const Entry& e, const NSRunLoopMode& mode) const {
  // An entry matches its own mode, and any mode when it was added with NSRunLoopCommonModes; every
  // entry matches when the asked mode is empty, as with timerCount's default.
  return e.mode == mode || e.mode == NSRunLoopCommonModes || mode.empty();
}

void NSRunLoop::addTimer(const NSTimerRef& timer, const NSRunLoopMode& mode) {
  if (!timer) return;
  {
    std::lock_guard lock(mutex_);
    {
      std::lock_guard tlock(timerStateMutex());
      // An invalidated timer is never added. order_ records the insertion order, which breaks ties
      // between equal fire dates.
      if (!timer->valid_) return;
      timer->order_ = next_order_++;
    }
    // The same timer may be added more than once, for instance once per mode; fireDueTimers still
    // collects it only once.
    timers_.push_back(Entry{timer, mode});
    woken_ = true;
  }
  // Notifying after unlocking lets the woken waiter take the mutex at once.
  cv_.notify_all();
}

void NSRunLoop::wakeUp() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  cv_.notify_all();
}

std::size_t NSRunLoop::timerCount(const NSRunLoopMode& mode) const {
  std::lock_guard lock(mutex_);
  std::lock_guard tlock(timerStateMutex());
  return static_cast<std::size_t>(std::count_if(timers_.begin(), timers_.end(),
                                                [&](const Entry& e) { return e.timer->valid_ && inMode(e, mode); }));
}

int NSRunLoop::addBeforeWaitingObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  int token = next_observer_token_++;
  // Held by shared_ptr so that notifyBeforeWaiting can call its copy outside the lock, even while
  // the observer is being removed.
  observers_.emplace_back(token, std::make_shared<Observer>(std::move(observer)));
  return token;
}

void NSRunLoop::removeObserver(int token) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [token](const auto& e) { return e.first == token; });
}

void NSRunLoop::notifyBeforeWaiting() {
  std::vector<std::shared_ptr<Observer>> observers;
  {
    std::lock_guard lock(mutex_);
    if (observers_.empty()) return;
    // Copied under the lock and called outside it: an observer may add or remove observers or add
    // timers, which take mutex_, and that would deadlock on the non-recursive mutex.
    for (const auto& [token, o] : observers_) observers.push_back(o);
  }
  for (const auto& o : observers) (*o)();
}

bool NSRunLoop::hasOneShotTimers() const {
  std::lock_guard lock(mutex_);
  std::lock_guard tlock(timerStateMutex());
  return std::any_of(timers_.begin(), timers_.end(),
                     [](const Entry& e) { return e.timer->valid_ && !e.timer->repeats_; });
}

int NSRunLoop::fireDueTimers(const NSRunLoopMode& mode) {
  std::vector<NSTimerRef> due;
  {
    std::lock_guard lock(mutex_);
    std::lock_guard tlock(timerStateMutex());
    // Invalid timers leave the list here; this is where invalidate() takes effect for the loop.
    std::erase_if(timers_, [](const Entry& e) { return !e.timer->valid_; });
    auto now = Clock::now();
    // A timer added in several matching modes has several entries; the find keeps it once in due.
    for (const Entry& e : timers_)
      if (inMode(e, mode) && e.timer->fire_date_ <= now && std::find(due.begin(), due.end(), e.timer) == due.end())
        due.push_back(e.timer);
    // Earliest fire date first, and equal dates in the order the timers were added.
    std::stable_sort(due.begin(), due.end(), [](const NSTimerRef& a, const NSTimerRef& b) {
      return a->fire_date_ != b->fire_date_ ? a->fire_date_ < b->fire_date_ : a->order_ < b->order_;
    });
  }
  int fired = 0;
  for (const NSTimerRef& timer : due) {
    // A block run before this one (or a nested run inside it) may have fired or
    // invalidated this timer already: claim it before firing.
    {
      std::lock_guard lock(mutex_);
      std::lock_guard tlock(timerStateMutex());
      // Checked again under both locks, since blocks that ran earlier without locks may have
      // changed this timer.
      if (!timer->valid_ || timer->fire_date_ > Clock::now()) continue;
      if (timer->repeats_) {
        // The interval is floored at 0.1 ms, so a zero or negative interval still moves the fire
        // date forward.
        auto step = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::max(timer->interval_, 1e-4)));
        // Stepping from the old fire date keeps a steady cadence: due at 10.0 s with a 1 s
        // interval and fired at 10.2 s, the next firing is at 11.0 s.
        timer->fire_date_ += step;
        // A loop that fell far behind fires once, not once per missed interval.
        if (timer->fire_date_ < Clock::now()) timer->fire_date_ = Clock::now() + step;
      } else {
        // Every entry of a one-shot timer goes before it fires, and re-adding it from its own
        // block does nothing, since addTimer drops invalid timers.
        timer->valid_ = false;
        std::erase_if(timers_, [&](const Entry& e) { return e.timer == timer; });
      }
    }
    // Fired with no lock held, so the block can call back into this loop.
    timer->fire();
    ++fired;
  }
  return fired;
}

bool NSRunLoop::runMode(const NSRunLoopMode& mode, const NSDateRef& limitDate) {
  const bool main = isMain();
  // With no limit date the deadline is now: one turn, with no wait.
  const Clock::time_point deadline = limitDate ? limitDate->timePoint() : Clock::now();
  // A non-main loop with no timers in the mode has nothing to wait for and returns false; the main
  // loop still runs, since the main queue may receive work.
  if (!main && timerCount(mode) == 0) return false;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // Cleared before the work, so a wake during the work or the observers sends the turn round
      // again instead of letting it sleep.
      woken_ = false;
    }
    int handled = fireDueTimers(mode);
    if (main) handled += drainMainQueue();
    // Returns after the first turn that handled anything, even before the limit date.
    if (handled > 0) return true;

    notifyBeforeWaiting();
    std::unique_lock lock(mutex_);
    // woken_ may have been set since the turn began, by addTimer, wakeUp or work an observer
    // posted; in that case something may be waiting, so the loop goes round again without
    // sleeping.
    if (woken_) continue;
    auto now = Clock::now();
    if (now >= deadline) return true;
    // Sleeps until the limit date or the earliest valid timer of the mode, whichever comes first;
    // a timer that is already due makes the wait end at once.
    Clock::time_point until = deadline;
    {
      std::lock_guard tlock(timerStateMutex());
      for (const Entry& e : timers_)
        if (e.timer->valid_ && inMode(e, mode)) until = std::min(until, e.timer->fire_date_);
    }
    // The predicate guards against spurious wakeups; a timeout goes back to the top, which then
    // fires the timer that fell due.
    cv_.wait_until(lock, until, [&] { return woken_; });
  }
}

void NSRunLoop::runUntilDate(const NSDateRef& limitDate) {
  const Clock::time_point deadline = limitDate ? limitDate->timePoint() : Clock::now();
  // do/while runs at least one slice even when the limit date has already passed.
  do {
    // runMode gives false only off the main thread when there are no default-mode timers, and then
    // there is nothing to wait for; the main loop keeps running slices until the deadline.
    if (!runMode(NSDefaultRunLoopMode, limitDate) && !isMain()) return;
  } while (Clock::now() < deadline);
}

void NSRunLoop::runUntilIdle() {
  const bool main = isMain();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      woken_ = false;
    }
    int handled = fireDueTimers(NSDefaultRunLoopMode);
    if (main) handled += drainMainQueue();
    // Keeps turning as long as some turn finds work.
    if (handled > 0) continue;
    // Only one-shot timers keep it going, so a loop with nothing but repeating timers returns
    // here.
    if (!hasOneShotTimers()) return;

    notifyBeforeWaiting();
    std::unique_lock lock(mutex_);
    if (woken_) continue;
    // Waits at most one second at a time, or until the nearest one-shot timer; repeating timers do
    // not shorten the wait.
    Clock::time_point until = Clock::now() + std::chrono::seconds(1);
    {
      std::lock_guard tlock(timerStateMutex());
      for (const Entry& e : timers_)
        if (e.timer->valid_ && !e.timer->repeats_) until = std::min(until, e.timer->fire_date_);
    }
    cv_.wait_until(lock, until, [&] { return woken_; });
  }
}

void performSelector(const id& receiver, const std::string& selector, const id& object, NSTimeInterval delay) {
  performSelector(receiver, selector, object, delay, {NSDefaultRunLoopMode});
}

void performSelector(const id& receiver, const std::string& selector, const id& object, NSTimeInterval delay,
                     const std::vector<NSRunLoopMode>& modes) {
  // A null receiver schedules nothing.
  if (!receiver) return;
  // A one-shot timer whose block captures receiver, selector and object by value; fire() drops the
  // block, and what it holds, once the timer has fired.
  auto timer = NSTimer::timerWithTimeInterval(delay, false, [receiver, selector, object](NSTimer&) {
    // selectorArity decides whether object is passed; a zero-argument selector gets none.
    if (selectorArity(selector) == 0)
      send(Value(receiver), selector);
    else
      send(Value(receiver), selector, {Value(object)});
  });
  auto loop = NSRunLoop::currentRunLoop();
  // The same timer is added once per mode; because it is one-shot, its first firing removes every
  // entry, so it fires once even across several modes.
  for (const auto& mode : modes) loop->addTimer(timer, mode);
}

}  // namespace host
