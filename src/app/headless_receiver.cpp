#include "app/headless_receiver.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/frame_timing_recorder.h"
#include "app/signal_watcher.h"
#include "app/status_line.h"
#include "host/receiver_advertisement_service.h"
#include "host/receiver_power_management_service.h"
#include "session/receiver_session_coordinator.h"
#include "support/log.h"
#include "support/main_thread.h"

namespace halvane {
namespace {

constexpr const char* kTag = "[Halvane]";

class HeadlessReceiver {
 public:
  explicit HeadlessReceiver(const ReceiverOptions& options)
      : options_(options), name_(options.advertisedName.value_or(ListenerService::localReceiverName())) {}

  int run() {
    auto decoder = std::make_shared<DecoderService>();
    ReceiverSessionEnvironment environment;
    if (options_.frameTimingFile || options_.recordStreamFile) {
      try {
        recorder_ = std::make_shared<FrameTimingRecorder>(decoder, options_.frameTimingFile, options_.recordStreamFile);
      } catch (const std::exception& error) {
        logLine(kTag, error.what());
        return 1;
      }
      environment.pipelineDecoder = recorder_;
    }
    coordinator_ = ReceiverSessionCoordinator::create(
        mainThread_, std::make_shared<ListenerService>(name_), std::make_shared<VideoDatagramListenerService>(),
        decoder, std::make_shared<RenderService>(), nullptr, std::move(environment));
    coordinator_->setOnChange([this] {
      if (!refreshPending_.exchange(true)) mainThread_.post([this] { refresh(); });
    });
    if (recorder_) {
      coordinator_->setOnFrameUpdate(
          [recorder = recorder_](const ReceiverFrameProcessingUpdate& update) { recorder->frameDrawn(update); });
    }
    if (options_.advertise) {
      advertisement_ = std::make_unique<ReceiverAdvertisementService>(
          mainThread_, std::shared_ptr<const ScreenInfoProvider>());
    }
    if (options_.preventSleep) power_ = std::make_unique<ReceiverPowerManagementService>(mainThread_);

    SignalWatcher signals([this](int signalNumber) {
      mainThread_.post([this, signalNumber] { shutDown(signalNumber); });
    });
    logLine(kTag, "Receiver \"" + name_ + "\" listening on 0.0.0.0:" + std::to_string(options_.port) + " (TCP and UDP)");
    coordinator_->startListening(options_.port);
    scheduleStatusLine();
    mainThread_.run();
    coordinator_.reset();
    logLine(kTag, "Stopped");
    return 0;
  }

 private:
  void refresh() {
    refreshPending_ = false;
    if (stopping_) return;
    const SessionState& state = coordinator_->state();
    if (state != lastState_) {
      lastState_ = state;
      std::string line = "State: " + describe(state);
      if (state.kind == SessionState::Kind::running) line += " (peer \"" + coordinator_->peerName() + "\")";
      logLine(kTag, line);
      applySleepPrevention(state.kind == SessionState::Kind::running);
      if (state.kind == SessionState::Kind::listening && advertisement_ && !advertisementStarted_) {
        advertisementStarted_ = true;
        advertisement_->startAdvertising(options_.port, name_);
      }
    }
    const auto& error = coordinator_->lastErrorMessage();
    if (error != lastError_) {
      lastError_ = error;
      if (error) logLine(kTag, "Error: " + *error);
    }
  }

  void applySleepPrevention(bool running) {
    if (!power_) return;
    if (running) {
      power_->startPreventingSleep();
    } else {
      power_->stopPreventingSleep();
    }
  }

  void scheduleStatusLine() {
    if (options_.statusIntervalSeconds <= 0) return;
    const auto interval = std::chrono::duration_cast<MainThread::Duration>(
        std::chrono::duration<double>(options_.statusIntervalSeconds));
    mainThread_.postAfter(interval, [this] {
      if (stopping_) return;
      logLine(kTag, formatStatusLine(*coordinator_));
      scheduleStatusLine();
    });
  }

  void shutDown(int signalNumber) {
    if (stopping_) return;
    stopping_ = true;
    logLine(kTag, std::string("Stopping on ") + (signalNumber == SIGINT ? "SIGINT" : "SIGTERM"));
    coordinator_->stopListening();
    if (advertisement_) advertisement_->stopAdvertising();
    if (power_) power_->stopPreventingSleep();
    logLine(kTag, "Listeners stopped, advertisement withdrawn, sleep prevention released");
    mainThread_.stop();
  }

  ReceiverOptions options_;
  std::string name_;
  // First, so that it outlives every service that posts to it.
  LoopMainThread mainThread_;
  std::shared_ptr<FrameTimingRecorder> recorder_;
  std::unique_ptr<ReceiverAdvertisementService> advertisement_;
  std::unique_ptr<ReceiverPowerManagementService> power_;
  std::shared_ptr<ReceiverSessionCoordinator> coordinator_;
  std::atomic<bool> refreshPending_{false};
  bool stopping_ = false;
  bool advertisementStarted_ = false;
  SessionState lastState_;
  std::optional<std::string> lastError_;
};

}  // namespace

int runHeadlessReceiver(const ReceiverOptions& options) {
  SignalWatcher::blockTerminationSignals();
  HeadlessReceiver receiver(options);
  return receiver.run();
}

}  // namespace halvane
