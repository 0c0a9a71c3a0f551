#pragma once

#include <asio/io_context.hpp>

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace halvane {

// One named thread running an io_context: tasks run one at a time in the order they were posted.
// Sockets bound to executor() complete their handlers on the same thread, so a service's state
// needs no lock as long as it is only touched from its queue. Destruction stops the thread; tasks
// not yet run are dropped.
class SerialQueue {
 public:
  using Executor = asio::io_context::executor_type;

  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }
  Executor executor() { return context_.get_executor(); }
  asio::io_context& context() { return context_; }

  void post(std::function<void()> task);

  // True when called from this queue's thread.
  bool isCurrent() const;

  // Runs the task on the queue and waits for it; for shutdown paths and tests. Must not be called
  // from the queue itself.
  void sync(const std::function<void()>& task);

 private:
  std::string label_;
  asio::io_context context_;
  std::optional<asio::executor_work_guard<Executor>> workGuard_;
  std::thread thread_;
};

}  // namespace halvane
