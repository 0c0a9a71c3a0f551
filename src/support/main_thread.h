#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace halvane {

// The thread that owns published state and the user interface. Tasks posted from one thread run
// in the order they were posted; a delayed task runs no earlier than its delay.
class MainThread {
 public:
  using Task = std::function<void()>;
  using Duration = std::chrono::nanoseconds;

  virtual ~MainThread() = default;
  virtual void post(Task task) = 0;
  virtual void postAfter(Duration delay, Task task) = 0;
};

// Runs tasks in order; delayed tasks are keyed by due time, then by posting order.
class MainThreadTaskQueue {
 public:
  using Task = MainThread::Task;
  using TimePoint = std::chrono::steady_clock::time_point;

  void push(TimePoint due, Task task);
  // Removes and returns the first task due at or before `now`, if any.
  bool popDue(TimePoint now, Task& task);
  bool empty() const { return tasks_.empty(); }
  std::size_t size() const { return tasks_.size(); }
  TimePoint nextDue() const { return tasks_.begin()->first.first; }

 private:
  std::map<std::pair<TimePoint, std::uint64_t>, Task> tasks_;
  std::uint64_t sequence_ = 0;
};

// The headless program's main loop: run() executes tasks until stop() is called.
class LoopMainThread final : public MainThread {
 public:
  void post(Task task) override;
  void postAfter(Duration delay, Task task) override;
  void run();
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  MainThreadTaskQueue queue_;
  bool stopping_ = false;
};

// For tests: nothing runs until drain() or advance(), on the calling thread. Delays are measured
// on a virtual clock that only advance() moves.
class ManualMainThread final : public MainThread {
 public:
  void post(Task task) override;
  void postAfter(Duration delay, Task task) override;

  // Runs every task that is due, including tasks that those tasks post; returns how many ran.
  std::size_t drain();
  // Moves the virtual clock forward and drains.
  std::size_t advance(Duration elapsed);
  // Tasks posted and not yet run, due or not.
  std::size_t pendingCount();

 private:
  std::mutex mutex_;
  MainThreadTaskQueue queue_;
  MainThreadTaskQueue::TimePoint now_{};
};

}  // namespace halvane
