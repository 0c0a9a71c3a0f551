#pragma once

#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>

namespace halvane::sender {

// Calls back every period on the io_context's thread. Deadlines advance by whole periods so the
// rate holds on average; after a stall longer than a few periods the schedule restarts from now
// instead of firing a burst.
class PeriodicTimer {
 public:
  explicit PeriodicTimer(asio::io_context& context) : timer_(context) {}

  void start(std::chrono::nanoseconds period, std::function<void()> tick) {
    period_ = period;
    tick_ = std::move(tick);
    ++generation_;
    timer_.expires_after(period_);
    wait();
  }

  void cancel() {
    tick_ = nullptr;
    ++generation_;
    timer_.cancel();
  }

 private:
  void wait() {
    timer_.async_wait([this, generation = generation_](std::error_code error) {
      if (error || !tick_ || generation != generation_) return;
      const auto now = asio::steady_timer::clock_type::now();
      auto next = timer_.expiry() + period_;
      if (now - next > 4 * period_) next = now + period_;
      timer_.expires_at(next);
      // The tick may cancel this timer, so it runs from a copy.
      const auto tick = tick_;
      tick();
      if (tick_ && generation == generation_) wait();
    });
  }

  asio::steady_timer timer_;
  std::chrono::nanoseconds period_{};
  std::function<void()> tick_;
  unsigned generation_ = 0;
};

}  // namespace halvane::sender
