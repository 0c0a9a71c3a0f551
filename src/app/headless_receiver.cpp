/*
 * Runs the receiver on a plain main-thread loop. A session host is started, SIGINT and SIGTERM are
 * carried from the watcher's thread onto the loop, and a self-rescheduling status line is printed
 * until shutDown stops the session and the loop.
 */
#include "app/headless_receiver.h"

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/receiver_session_host.h"
#include "app/signal_watcher.h"
#include "app/status_line.h"
#include "support/log.h"
#include "support/main_thread.h"

namespace halvane {
namespace {

constexpr const char* kTag = "[Halvane]";

class HeadlessReceiver {
 public:
  explicit HeadlessReceiver(const ReceiverOptions& options)
      : options_(options), session_(std::make_unique<ReceiverSessionHost>(mainThread_, options)) {}

  int run() {
    if (!session_->start()) return 1;
    SignalWatcher signals([this](int signalNumber) {
      mainThread_.post([this, signalNumber] { shutDown(signalNumber); });
    });
    scheduleStatusLine();
    mainThread_.run();
    // The session is destroyed here, while the loop it posts to still exists.
    session_.reset();
    logLine(kTag, "Stopped");
    return 0;
  }

 private:
  void scheduleStatusLine() {
    if (options_.statusIntervalSeconds <= 0) return;
    // For example, 0.5 becomes half a second in the loop's own duration type.
    const auto interval = std::chrono::duration_cast<MainThread::Duration>(
        std::chrono::duration<double>(options_.statusIntervalSeconds));
    mainThread_.postAfter(interval, [this] {
      if (session_->isStopped()) return;
      logLine(kTag, formatStatusLine(session_->coordinator()));
      // Each run schedules the next, so the lines end once the session is stopped.
      scheduleStatusLine();
    });
  }

  void shutDown(int signalNumber) {
    // A second signal after stopping does nothing.
    if (session_->isStopped()) return;
    logLine(kTag, std::string("Stopping on ") + (signalNumber == SIGINT ? "SIGINT" : "SIGTERM"));
    session_->stop();
    mainThread_.stop();
  }

  ReceiverOptions options_;
  // First, so that it outlives every service that posts to it.
  LoopMainThread mainThread_;
  std::unique_ptr<ReceiverSessionHost> session_;
};

}  // namespace

int runHeadlessReceiver(const ReceiverOptions& options) {
  // The signals are blocked before the receiver exists, so every thread started later inherits the
  // mask and only the watcher sees them.
  SignalWatcher::blockTerminationSignals();
  HeadlessReceiver receiver(options);
  return receiver.run();
}

}  // namespace halvane
