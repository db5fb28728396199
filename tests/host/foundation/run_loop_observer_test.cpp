/*
 * Tests the main run loop's before-waiting observers: callbacks that a slice runs in the order
 * added, and only when a turn found no work and the loop is about to block. The fixture marks the
 * main thread and, in TearDown, removes every observer it added, so none leaks into a later case.
 * The cases check that handled work skips the observers, that work they post is run before the
 * slice ends, that a wake-up from another thread makes them run again, and that removal, including
 * self-removal during the call, stops them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/dispatch/dispatch.h"
#include "host/foundation/run_loop.h"

namespace {

using host::NSDate;
using host::NSRunLoop;

class BeforeWaiting : public ::testing::Test {
 protected:
  void SetUp() override { host::markMainThread(); }
  void TearDown() override {
    for (int t : tokens) NSRunLoop::mainRunLoop()->removeObserver(t);
  }
  // Keeps the token so TearDown can remove the observer even when the case does not.
  int add(NSRunLoop::Observer o) {
    int t = NSRunLoop::mainRunLoop()->addBeforeWaitingObserver(std::move(o));
    tokens.push_back(t);
    return t;
  }
  std::vector<int> tokens;
};

TEST_F(BeforeWaiting, ObserversRunInOrderOnlyWhenTheTurnFoundNothingToDo) {
  std::vector<int> calls;
  add([&] { calls.push_back(1); });
  add([&] { calls.push_back(2); });
  auto loop = NSRunLoop::mainRunLoop();

  // A turn that handles a main-queue task returns without waiting: no observer.
  host::dispatch_async(host::dispatch_get_main_queue(), [] {});
  loop->runMode(host::NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(5));
  EXPECT_TRUE(calls.empty());

  // An idle slice reaches its limit date through a wait: the observers run first.
  loop->runMode(host::NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(0.05));
  // At least two, not exactly two, since the observers may run more than once before the limit
  // date.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], 1);
  EXPECT_EQ(calls[1], 2);
}

TEST_F(BeforeWaiting, WorkPostedByAnObserverIsHandledInTheSameSlice) {
  bool posted = false, ran = false;
  add([&] {
    if (posted) return;
    posted = true;
    host::dispatch_async(host::dispatch_get_main_queue(), [&] { ran = true; });
  });
  NSRunLoop::mainRunLoop()->runMode(host::NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(30));
  EXPECT_TRUE(posted);
  EXPECT_TRUE(ran);
}

TEST_F(BeforeWaiting, AWakeUpFromAnotherThreadEndsTheWaitAndTheObserverRunsAgain) {
  std::atomic<int> calls{0};
  add([&] { ++calls; });
  std::thread waker([&] {
    while (calls.load() < 1) std::this_thread::yield();
    NSRunLoop::mainRunLoop()->wakeUp();
    // The loop looked again, found nothing and is about to wait anew: a task ends the slice.
    while (calls.load() < 2) std::this_thread::yield();
    host::dispatch_async(host::dispatch_get_main_queue(), [] {});
  });
  auto limit = NSDate::dateWithTimeIntervalSinceNow(60);
  NSRunLoop::mainRunLoop()->runMode(host::NSDefaultRunLoopMode, limit);
  waker.join();
  EXPECT_GE(calls.load(), 2);
  // Time still left on the 60-second limit shows the slice ended on the posted task rather than on
  // its limit date.
  EXPECT_GT(limit->timeIntervalSinceNow(), 0) << "the slice ran to its limit date";
}

TEST_F(BeforeWaiting, ARemovedObserverIsNotCalledAndMayRemoveItself) {
  int a = 0, b = 0;
  int tokenA = 0;
  // tokenA is captured by reference and assigned before any slice runs, so the observer removes
  // itself by its own token.
  tokenA = add([&] {
    ++a;
    NSRunLoop::mainRunLoop()->removeObserver(tokenA);
  });
  int tokenB = add([&] { ++b; });
  NSRunLoop::mainRunLoop()->removeObserver(tokenB);
  auto loop = NSRunLoop::mainRunLoop();
  loop->runMode(host::NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(0.02));
  loop->runMode(host::NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(0.02));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
}

}  // namespace
