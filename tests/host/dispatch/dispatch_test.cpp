/*
 * Exercises the host dispatch layer. Serial queues run tasks in order on one worker thread, the
 * main queue holds its tasks until the marked main thread drains them, and dispatch_once runs a
 * task a single time. The tests wait on promises and atomics so that each check runs only after
 * the tasks it depends on.
 */
#include "host/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(Dispatch, SerialQueueRunsTasksInOrderOnOneThreadOfItsOwn) {
  host::markMainThread();
  auto queue = host::dispatch_queue_create("test.serial");
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::promise<void> done;
  for (int i = 0; i < 100; ++i)
    host::dispatch_async(queue, [&, i] {
      order.push_back(i);
      threads.insert(std::this_thread::get_id());
      EXPECT_FALSE(host::isMainThread());
      // The last task fulfils the promise. Because the queue is serial, every earlier task has
      // already finished by then, so order and threads need no lock.
      if (i == 99) done.set_value();
    });
  done.get_future().wait();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(threads.size(), 1u);
}

// The queue's thread is made by the first task; asking from another thread
// whether it is the current queue meanwhile must be safe (ThreadSanitizer).
TEST(Dispatch, SerialQueueAnswersIsCurrentWhileItsThreadStarts) {
  for (int round = 0; round < 20; ++round) {
    auto queue = host::dispatch_queue_create("test.starting");
    // go releases the asker just before the first task is posted, so its isCurrent calls overlap
    // the start of the queue's thread.
    std::atomic<bool> go = false;
    std::thread asker([&] {
      while (!go) {
      }
      for (int i = 0; i < 1000; ++i) EXPECT_FALSE(queue->isCurrent());
    });
    std::promise<bool> inside;
    go = true;
    // Inside its own task, the queue must report itself as current.
    host::dispatch_async(queue, [&] { inside.set_value(queue->isCurrent()); });
    EXPECT_TRUE(inside.get_future().get());
    asker.join();
  }
}

TEST(Dispatch, MainQueueRunsOnlyWhenTheMainThreadDrainsIt) {
  host::markMainThread();
  std::atomic<int> wakeups = 0;
  host::setMainQueueWakeup([&] { ++wakeups; });
  std::vector<int> order;
  std::thread poster([&] {
    host::dispatch_async(host::dispatch_get_main_queue(), [&] {
      EXPECT_TRUE(host::isMainThread());
      order.push_back(1);
      // Posted while draining: runs in the same drain, after this one.
      host::dispatch_async(host::dispatch_get_main_queue(), [&] { order.push_back(2); });
    });
  });
  poster.join();
  // Nothing runs before the drain, even though the post came from another thread.
  EXPECT_TRUE(order.empty());
  // The drain runs the first task and the one that task posted, so it reports 2.
  EXPECT_EQ(host::drainMainQueue(), 2);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // Each of the two posts triggered the wakeup once.
  EXPECT_EQ(wakeups.load(), 2);
  // The wakeup is cleared so later tests do not call a lambda whose captured counter is gone.
  host::setMainQueueWakeup(nullptr);
}

TEST(Dispatch, OnceRunsItsTaskOnceAcrossThreads) {
  // The flag is static so that all eight threads share one flag that outlives them.
  static host::dispatch_once_t flag;
  std::atomic<int> runs = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { host::dispatch_once(flag, [&] { ++runs; }); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
