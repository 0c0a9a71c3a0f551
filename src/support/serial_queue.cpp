/*
 * Starts one thread that runs the io_context until destruction. The work guard keeps run() from
 * returning while no task is queued, and sync() blocks the caller on a promise that the posted
 * task fulfills.
 */
#include "support/serial_queue.h"

#include <pthread.h>

#include <asio/post.hpp>
#include <future>

namespace halvane {

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), workGuard_(asio::make_work_guard(context_)) {
  thread_ = std::thread([this] {
    // Linux keeps at most 15 characters of a thread name.
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
    context_.run();
  });
}

SerialQueue::~SerialQueue() {
  workGuard_.reset();
  // stop() makes run() return without running queued handlers, so the join waits only for the
  // handler in progress.
  context_.stop();
  if (thread_.joinable()) thread_.join();
}

void SerialQueue::post(std::function<void()> task) { asio::post(context_, std::move(task)); }

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::sync(const std::function<void()>& task) {
  std::promise<void> done;
  post([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace halvane
