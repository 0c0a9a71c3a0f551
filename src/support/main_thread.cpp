/*
 * Two MainThread implementations share one task queue ordered by due time and then by posting
 * sequence. LoopMainThread runs tasks on whichever thread calls run(), sleeping on a condition
 * variable until the next task is due or a post wakes it. ManualMainThread runs tasks only when a
 * test calls drain() or advance(), against a virtual clock.
 */
#include "support/main_thread.h"

namespace halvane {

void MainThreadTaskQueue::push(TimePoint due, Task task) {
  // The sequence breaks ties, so two tasks due at the same instant run in the order they were
  // posted.
  tasks_.emplace(std::make_pair(due, sequence_++), std::move(task));
}

bool MainThreadTaskQueue::popDue(TimePoint now, Task& task) {
  if (tasks_.empty() || tasks_.begin()->first.first > now) return false;
  task = std::move(tasks_.begin()->second);
  tasks_.erase(tasks_.begin());
  return true;
}

void LoopMainThread::post(Task task) { postAfter(Duration::zero(), std::move(task)); }

void LoopMainThread::postAfter(Duration delay, Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push(std::chrono::steady_clock::now() + delay, std::move(task));
  }
  wake_.notify_one();
}

void LoopMainThread::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    Task task;
    if (queue_.popDue(std::chrono::steady_clock::now(), task)) {
      // Unlocked while the task runs, so the task can post without deadlocking on mutex_.
      lock.unlock();
      task();
      lock.lock();
    } else if (queue_.empty()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, queue_.nextDue());
    }
  }
}

void LoopMainThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
}

void ManualMainThread::post(Task task) { postAfter(Duration::zero(), std::move(task)); }

void ManualMainThread::postAfter(Duration delay, Task task) {
  std::lock_guard lock(mutex_);
  queue_.push(now_ + delay, std::move(task));
}

std::size_t ManualMainThread::drain() {
  std::size_t ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (!queue_.popDue(now_, task)) return ran;
    }
    // Runs outside the lock so a task may post more work; a zero-delay post is due at now_ and
    // runs in this same drain.
    task();
    ++ran;
  }
}

std::size_t ManualMainThread::advance(Duration elapsed) {
  {
    std::lock_guard lock(mutex_);
    now_ += elapsed;
  }
  return drain();
}

std::size_t ManualMainThread::pendingCount() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace halvane
