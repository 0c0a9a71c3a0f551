/*
 * Receives SIGINT and SIGTERM through a signalfd on a dedicated thread that polls it alongside an
 * eventfd. The destructor writes to the eventfd to wake the thread and end it, then closes both
 * descriptors.
 */
#include "app/signal_watcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

namespace halvane {
namespace {

sigset_t terminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

void SignalWatcher::blockTerminationSignals() {
  const sigset_t signals = terminationSignals();
  // This affects the calling thread, and threads started afterwards inherit the mask.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

SignalWatcher::SignalWatcher(std::function<void(int signalNumber)> onSignal) : onSignal_(std::move(onSignal)) {
  const sigset_t signals = terminationSignals();
  signalDescriptor_ = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalDescriptor_ < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
  wakeDescriptor_ = eventfd(0, EFD_CLOEXEC);
  if (wakeDescriptor_ < 0) {
    const int error = errno;
    // The destructor does not run when the constructor throws, so the first descriptor is closed
    // here.
    close(signalDescriptor_);
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
  thread_ = std::thread([this] { watch(); });
}

SignalWatcher::~SignalWatcher() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wakeDescriptor_, &one, sizeof one);
  thread_.join();
  close(wakeDescriptor_);
  close(signalDescriptor_);
}

void SignalWatcher::watch() {
  for (;;) {
    pollfd descriptors[2] = {{signalDescriptor_, POLLIN, 0}, {wakeDescriptor_, POLLIN, 0}};
    if (poll(descriptors, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake descriptor is checked first, so shutdown wins over a signal that arrives at the
    // same moment.
    if (descriptors[1].revents != 0) return;
    if (descriptors[0].revents == 0) continue;
    signalfd_siginfo info{};
    // A short or failed read is skipped and polling resumes.
    if (read(signalDescriptor_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    if (onSignal_) onSignal_(static_cast<int>(info.ssi_signo));
  }
}

}  // namespace halvane
