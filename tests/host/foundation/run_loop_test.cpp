/*
 * Tests NSRunLoop slices, meaning runMode with a limit date, along with timers, delayed
 * performSelector and runUntilIdle on the main thread's loop, plus a worker thread's own loop.
 * Probe is a registered NSObject subclass whose hit: and ping methods record each perform
 * delivered to it. The fixture drains the loop with runUntilIdle before and after each case, so
 * tasks and one-shot timers from one case cannot run in another. Timing checks read NSDate's clock
 * and leave wide margins.
 */
#include "host/foundation/run_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/dispatch/dispatch.h"
#include "host/foundation/foundation.h"

namespace {

using namespace std::chrono_literals;
using host::NSDate;
using host::NSRunLoop;

// A receiver for delayed performs: records each call.
class Probe : public host::NSObject {
 public:
  // Records the object and, when seen is set, its description, so a case can see the call arrive
  // without holding the probe itself.
  void hit(host::id object) {
    got.push_back(object);
    if (seen) seen->push_back(host::describe(object));
  }
  void ping() { ++pings; }
  std::vector<host::id> got;
  int pings = 0;
  std::vector<std::string>* seen = nullptr;  // outlives the probe
};

// Registering the class with both selectors and their type encodings is what lets performSelector
// find hit: and ping by name; the bool only makes this run during static initialization.
const bool probeRegistered = host::ClassBuilder::make<Probe>("RunLoopTestProbe")
                                 .method("hit:", "v24@0:8@16", &Probe::hit)
                                 .method("ping", "v16@0:8", &Probe::ping)
                                 .commit();

double secondsSince(NSDate::Clock::time_point start) {
  return std::chrono::duration<double>(NSDate::Clock::now() - start).count();
}

class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::markMainThread();
    ASSERT_TRUE(host::isMainThread());
    loop = NSRunLoop::currentRunLoop();
    ASSERT_EQ(loop, NSRunLoop::mainRunLoop());
    // Leave nothing behind from an earlier case.
    loop->runUntilIdle();
  }
  void TearDown() override { loop->runUntilIdle(); }
  host::NSRunLoopRef loop;
};

// A 30-second limit that returns well under 29 seconds shows the slice ended after handling the
// one task.
TEST_F(RunLoopTest, ASliceReturnsOnceItHasHandledAMainQueueTask) {
  int ran = 0;
  host::dispatch_async(host::dispatch_get_main_queue(), [&] { ++ran; });
  auto start = NSDate::Clock::now();
  EXPECT_TRUE(loop->runMode(host::NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(30)));
  EXPECT_EQ(ran, 1);
  EXPECT_LT(secondsSince(start), 29.0);
}

TEST_F(RunLoopTest, AnIdleSliceBlocksUntilItsLimitDate) {
  auto start = NSDate::Clock::now();
  EXPECT_TRUE(loop->runMode(host::NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(0.2)));
  EXPECT_GE(secondsSince(start), 0.2);
  // A limit date already past still gives one turn, and returns.
  EXPECT_TRUE(loop->runMode(host::NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(-1)));
}

TEST_F(RunLoopTest, ATaskPostedFromAnotherThreadWakesTheWaitingSlice) {
  std::atomic<bool> ran{false};
  std::thread poster([&] {
    std::this_thread::sleep_for(50ms);
    host::dispatch_async(host::dispatch_get_main_queue(), [&] {
      EXPECT_TRUE(host::isMainThread());
      ran = true;
    });
  });
  auto start = NSDate::Clock::now();
  loop->runMode(host::NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(30));
  poster.join();
  EXPECT_TRUE(ran);
  EXPECT_LT(secondsSince(start), 29.0);
}

// The pending perform holds the receiver and the argument strongly, so both survive the resets;
// once it fires, both are released and no timer is left.
TEST_F(RunLoopTest, DelayedPerformRunsOnceAfterTheDelayAndHoldsItsObjectsUntilThen) {
  std::vector<std::string> seen;
  auto probe = std::make_shared<Probe>();
  probe->seen = &seen;
  auto arg = host::NSString::make("argument");
  std::weak_ptr<Probe> weakProbe = probe;
  std::weak_ptr<host::NSString> weakArg = arg;
  auto start = NSDate::Clock::now();
  host::performSelector(probe, "hit:", arg, 0.3);
  probe.reset();
  arg.reset();
  ASSERT_FALSE(weakProbe.expired());
  ASSERT_FALSE(weakArg.expired());
  while (seen.empty()) loop->runMode(host::NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(1.0));
  EXPECT_GE(secondsSince(start), 0.3);
  EXPECT_EQ(seen, std::vector<std::string>{"argument"});
  // Once fired, the perform lets go of the receiver (which held the argument).
  EXPECT_TRUE(weakProbe.expired());
  EXPECT_TRUE(weakArg.expired());
  EXPECT_EQ(loop->timerCount(), 0u);
}

// Zero-delay performs never run inside the performSelector call, and they run in the order posted,
// all within one slice here.
TEST_F(RunLoopTest, ZeroDelayPerformsRunInOrderAtTheNextTurn) {
  auto probe = std::make_shared<Probe>();
  host::performSelector(probe, "hit:", host::NSString::make("1"), 0);
  host::performSelector(probe, "hit:", host::NSString::make("2"), 0);
  host::performSelector(probe, "ping", nullptr, 0);
  EXPECT_TRUE(probe->got.empty());  // never synchronously
  loop->runMode(host::NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(5));
  ASSERT_EQ(probe->got.size(), 2u);
  EXPECT_EQ(host::describe(probe->got[0]), "1");
  EXPECT_EQ(host::describe(probe->got[1]), "2");
  EXPECT_EQ(probe->pings, 1);
}

// The selector is looked up only when the perform fires, so scheduling succeeds and
// UnrecognizedSelector comes out of runMode; the timer is gone afterwards all the same.
TEST_F(RunLoopTest, AnUnknownSelectorFailsWhenThePerformRuns) {
  auto probe = std::make_shared<Probe>();
  host::performSelector(probe, "noSuchOperation:", nullptr, 0);
  EXPECT_THROW(loop->runMode(host::NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(5)),
               host::UnrecognizedSelector);
  EXPECT_EQ(loop->timerCount(), 0u);
}

// Slices run from inside a task still take later main-queue tasks and fire timers, so "queued" and
// "timer" come before "outer done".
TEST_F(RunLoopTest, NestedRunsDrainTheMainQueueAndFireTimers) {
  std::vector<std::string> order;
  host::dispatch_async(host::dispatch_get_main_queue(), [&] {
    order.push_back("outer");
    host::dispatch_async(host::dispatch_get_main_queue(), [&] { order.push_back("queued"); });
    auto t =
        host::NSTimer::scheduledTimerWithTimeInterval(0.05, false, [&](host::NSTimer&) { order.push_back("timer"); });
    // A nested run inside a task, as a nested launcher loop does.
    while (t->isValid()) loop->runMode(host::NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(1));
    order.push_back("outer done");
  });
  loop->runMode(host::NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(5));
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "queued", "timer", "outer done"}));
}

// A timer added for OtherMode fires only in a slice run in that mode, while one added for the
// common modes fires in the default mode; the final count of 0 shows invalidated and fired
// one-shot timers are dropped.
TEST_F(RunLoopTest, TimersFireOnlyInTheirModeAndStopWhenInvalidated) {
  int other = 0, repeating = 0;
  auto inOther = host::NSTimer::timerWithTimeInterval(0, false, [&](host::NSTimer&) { ++other; });
  loop->addTimer(inOther, "OtherMode");
  auto rep = host::NSTimer::timerWithTimeInterval(0.01, true, [&](host::NSTimer& t) {
    if (++repeating == 3) t.invalidate();
  });
  loop->addTimer(rep, host::NSRunLoopCommonModes);
  while (rep->isValid()) loop->runMode(host::NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(1));
  EXPECT_EQ(repeating, 3);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(loop->timerCount("OtherMode"), 1u);
  loop->runMode("OtherMode", NSDate::dateWithTimeIntervalSinceNow(1));
  EXPECT_EQ(other, 1);
  EXPECT_EQ(loop->timerCount(), 0u);
}

// runUntilIdle keeps going until one-shot timers and the tasks they post are done, but returns
// while a repeating timer is still valid; that timer is invalidated after the checks.
TEST_F(RunLoopTest, RunUntilIdleFinishesOneShotWorkButNotRepeatingTimers) {
  int oneShot = 0, ticks = 0;
  host::NSTimer::scheduledTimerWithTimeInterval(0.05, false, [&](host::NSTimer&) {
    ++oneShot;
    host::dispatch_async(host::dispatch_get_main_queue(), [&] { ++oneShot; });
  });
  auto rep = host::NSTimer::scheduledTimerWithTimeInterval(0.01, true, [&](host::NSTimer&) { ++ticks; });
  loop->runUntilIdle();
  EXPECT_EQ(oneShot, 2);
  EXPECT_TRUE(rep->isValid());
  rep->invalidate();
}

// currentRunLoop gives each thread its own loop, the same one on every call; runMode on a mode
// with nothing in it returns false at once even with a distant-future limit, and true once a timer
// is scheduled.
TEST(RunLoopThreads, EachThreadHasItsOwnLoopAndAnEmptyModeReturnsAtOnce) {
  host::markMainThread();
  auto mainLoop = NSRunLoop::currentRunLoop();
  std::thread worker([&] {
    auto own = NSRunLoop::currentRunLoop();
    EXPECT_NE(own, mainLoop);
    EXPECT_EQ(own, NSRunLoop::currentRunLoop());
    EXPECT_FALSE(own->runMode(host::NSDefaultRunLoopMode, NSDate::distantFuture()));
    int fired = 0;
    host::NSTimer::scheduledTimerWithTimeInterval(0, false, [&](host::NSTimer&) { ++fired; });
    EXPECT_TRUE(own->runMode(host::NSDefaultRunLoopMode, NSDate::distantFuture()));
    EXPECT_EQ(fired, 1);
  });
  worker.join();
}

}  // namespace
