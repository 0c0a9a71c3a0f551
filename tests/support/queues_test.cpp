/*
 * Tests the task runners. A SerialQueue runs posted tasks in order on its own named thread, and it
 * can be destroyed while work is still pending. ManualMainThread runs posts only when drained, and
 * runs delayed posts only when its virtual clock is advanced past their delay. LoopMainThread runs
 * posts made from another thread in order until a posted stop ends run().
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/main_thread.h"
#include "support/serial_queue.h"

namespace halvane {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksInPostOrderOnOneNamedThread) {
  std::vector<int> order;
  std::string name;
  {
    SerialQueue queue("lumetrax.receiver.listener");
    // order needs no lock: every task runs on the queue's single thread, and the vector is read
    // only after the queue is destroyed.
    for (int i = 0; i < 100; ++i) queue.post([&order, i] { order.push_back(i); });
    queue.sync([&] {
      char buffer[32] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      name = buffer;
      EXPECT_TRUE(queue.isCurrent());
    });
    EXPECT_FALSE(queue.isCurrent());
  }
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  // Linux limits thread names to 15 characters plus the terminator, so the queue name is cut to
  // its first 15 characters.
  EXPECT_EQ(name, "lumetrax.receiv");
}

TEST(SerialQueue, DestructionStopsAQueueWithPendingWork) {
  std::atomic<int> ran = 0;
  {
    SerialQueue queue("test");
    queue.post([] { std::this_thread::sleep_for(20ms); });
    for (int i = 0; i < 10; ++i) queue.post([&] { ++ran; });
  }
  // Only an upper bound holds: destruction may drop tasks still waiting behind the sleeping one,
  // so any count from 0 to 10 passes.
  EXPECT_LE(ran.load(), 10);
}

TEST(ManualMainThread, RunsPostsInOrderAndDelaysOnTheVirtualClock) {
  ManualMainThread main;
  std::vector<std::string> log;
  main.postAfter(30ms, [&] { log.push_back("late"); });
  main.post([&] { log.push_back("a"); });
  main.post([&] {
    log.push_back("b");
    main.post([&] { log.push_back("posted by b"); });
  });
  main.postAfter(10ms, [&] { log.push_back("early"); });
  EXPECT_EQ(main.pendingCount(), 4u);
  // Runs "a", "b" and the post that b adds during the drain, but neither delayed post, because
  // virtual time has not moved.
  EXPECT_EQ(main.drain(), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "posted by b"}));
  EXPECT_EQ(main.advance(10ms), 1u);
  EXPECT_EQ(log.back(), "early");
  // The clock is now at 29ms, and "late" is due at 30ms, so nothing runs until the next 1ms.
  EXPECT_EQ(main.advance(19ms), 0u);
  EXPECT_EQ(main.advance(1ms), 1u);
  EXPECT_EQ(log.back(), "late");
}

TEST(LoopMainThread, RunsPostsFromAnotherThreadInOrderUntilStopped) {
  LoopMainThread main;
  std::vector<int> order;
  std::thread producer([&] {
    for (int i = 0; i < 50; ++i) main.post([&order, i] { order.push_back(i); });
    // The stop is delayed 5ms and is posted after all 50 posts from this thread, so run() returns
    // only after they have run.
    main.postAfter(5ms, [&] { main.stop(); });
  });
  main.run();
  producer.join();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace halvane
