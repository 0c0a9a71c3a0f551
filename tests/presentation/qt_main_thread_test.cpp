/*
 * Checks QtMainThread against a pumped Qt event loop. Work posted from another thread runs on the
 * GUI thread in posting order, and delayed work runs no sooner than its delay. Work whose context
 * QObject has been destroyed never runs. The tests call processEvents themselves, capped at 60 s,
 * instead of entering an event loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "presentation/qt_main_thread.h"

namespace halvane {
namespace {

TEST(QtMainThread, RunsPostsOnTheGuiThreadInOrderAndDelayedOnesLater) {
  QObject context;
  QtMainThread mainThread(&context);
  std::vector<int> order;
  std::atomic<bool> allOnGuiThread{true};
  QThread* gui = QThread::currentThread();
  std::thread producer([&] {
    for (int i = 0; i < 50; ++i) {
      // order is touched only by the posted closures, which run on the GUI thread, and the
      // producer is joined before anything is read.
      mainThread.post([&, i] {
        if (QThread::currentThread() != gui) allOnGuiThread = false;
        order.push_back(i);
      });
    }
  });
  producer.join();
  auto posted = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point delayedRanAt{};
  mainThread.postAfter(std::chrono::milliseconds(30), [&] { delayedRanAt = std::chrono::steady_clock::now(); });

  auto start = std::chrono::steady_clock::now();
  while ((order.size() < 50 || delayedRanAt == std::chrono::steady_clock::time_point{}) &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(allOnGuiThread);
  ASSERT_NE(delayedRanAt, std::chrono::steady_clock::time_point{});
  EXPECT_GE(delayedRanAt - posted, std::chrono::milliseconds(30));
}

TEST(QtMainThread, PostsAfterTheContextIsGoneAreDropped) {
  auto context = std::make_unique<QObject>();
  QtMainThread mainThread(context.get());
  bool ran = false;
  mainThread.post([&] { ran = true; });
  // Both posts are dropped, including the first, which was queued before the context was destroyed
  // but had not run yet.
  context.reset();
  mainThread.post([&] { ran = true; });
  QApplication::processEvents();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace halvane
