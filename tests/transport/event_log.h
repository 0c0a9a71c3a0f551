#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvane::test {

// What a service reported, as short lines in order, for tests that wait on other threads.
class EventLog {
 public:
  void add(std::string event) {
    {
      std::lock_guard guard(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }

  std::vector<std::string> events() const {
    std::lock_guard guard(mutex_);
    return events_;
  }

  std::size_t count(const std::string& event) const {
    std::lock_guard guard(mutex_);
    std::size_t matches = 0;
    for (const auto& each : events_) matches += each == event ? 1 : 0;
    return matches;
  }

  bool contains(const std::string& event) const { return count(event) > 0; }

  // Waits until `condition` holds over the events; generous, so a loaded machine does not fail it.
  bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& condition,
                 std::chrono::seconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition(events_); });
  }

  bool waitFor(const std::string& event, std::size_t times = 1) const {
    return waitUntil([&](const std::vector<std::string>& events) {
      std::size_t matches = 0;
      for (const auto& each : events) matches += each == event ? 1 : 0;
      return matches >= times;
    });
  }

  void clear() {
    std::lock_guard guard(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Polls, every millisecond, a value that another thread moves forward (a byte counter).
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace halvane::test
