#pragma once

#include <functional>
#include <thread>

namespace halvane {

// Turns SIGINT and SIGTERM into a call on a thread of its own, so that nothing runs inside a
// signal handler. Block the two signals in every thread first (blockTerminationSignals() before
// any thread starts), or the default action ends the process instead.
class SignalWatcher {
 public:
  static void blockTerminationSignals();

  // onSignal receives the signal number; it runs on the watcher's thread.
  explicit SignalWatcher(std::function<void(int signalNumber)> onSignal);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  void watch();

  std::function<void(int signalNumber)> onSignal_;
  int signalDescriptor_ = -1;
  int wakeDescriptor_ = -1;
  std::thread thread_;
};

}  // namespace halvane
