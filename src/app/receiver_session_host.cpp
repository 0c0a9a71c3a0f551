/*
 * Builds and drives the receiver's network session. start() wires the decoder, an optional timing
 * recorder, the coordinator, the advertisement and sleep prevention. Coordinator changes post a
 * coalesced refresh() to the main thread, which logs new states and errors, switches sleep
 * prevention and publishes the advertisement once listening. stop() winds everything down a single
 * time.
 */
#include "app/receiver_session_host.h"

#include <exception>
#include <utility>

#include "support/log.h"

namespace halvane {
namespace {

constexpr const char* kTag = "[Halvane]";

}  // namespace

ReceiverSessionHost::ReceiverSessionHost(MainThread& mainThread, const ReceiverOptions& options,
                                         std::shared_ptr<const ScreenInfoProvider> screens)
    : mainThread_(mainThread),
      options_(options),
      name_(options.advertisedName.value_or(ListenerService::localReceiverName())),
      screens_(std::move(screens)) {}

ReceiverSessionHost::~ReceiverSessionHost() {
  // The coordinator goes first so that no network queue reaches refreshPending_ any more.
  coordinator_.reset();
}

bool ReceiverSessionHost::start() {
  auto decoder = std::make_shared<DecoderService>();
  ReceiverSessionEnvironment environment;
  environment.screens = screens_;
  // The recorder wraps the same decoder and is handed to the session as its pipeline decoder. A
  // file that cannot be opened ends start() before anything listens.
  if (options_.frameTimingFile) {
    try {
      recorder_ = std::make_shared<FrameTimingRecorder>(decoder, *options_.frameTimingFile);
    } catch (const std::exception& error) {
      logLine(kTag, error.what());
      return false;
    }
    environment.pipelineDecoder = recorder_;
  }
  coordinator_ = ReceiverSessionCoordinator::create(
      mainThread_, std::make_shared<ListenerService>(name_), std::make_shared<VideoDatagramListenerService>(),
      decoder, std::make_shared<RenderService>(), nullptr, std::move(environment));
  coordinator_->setOnChange([this, lifetime = std::weak_ptr<char>(lifetime_)] {
    // Any number of changes made before the posted refresh runs collapse into one refresh.
    // refresh() clears the flag first, so later changes post again.
    if (refreshPending_.exchange(true)) return;
    mainThread_.post([this, lifetime] {
      // The weak pointer expires with the host, so a refresh still queued after destruction does
      // nothing.
      if (lifetime.lock()) refresh();
    });
  });
  if (recorder_) {
    coordinator_->setOnFrameUpdate(
        [recorder = recorder_](const ReceiverFrameProcessingUpdate& update) { recorder->frameDrawn(update); });
  }
  if (options_.advertise) advertisement_ = std::make_unique<ReceiverAdvertisementService>(mainThread_, screens_);
  if (options_.preventSleep) power_ = std::make_unique<ReceiverPowerManagementService>(mainThread_);

  logLine(kTag, "Receiver \"" + name_ + "\" listening on 0.0.0.0:" + std::to_string(options_.port) + " (TCP and UDP)");
  coordinator_->startListening(options_.port);
  return true;
}

void ReceiverSessionHost::stop() {
  if (stopped_) return;
  stopped_ = true;
  if (coordinator_) coordinator_->stopListening();
  if (advertisement_) advertisement_->stopAdvertising();
  if (power_) power_->stopPreventingSleep();
  logLine(kTag, "Listeners stopped, advertisement withdrawn, sleep prevention released");
}

void ReceiverSessionHost::refresh() {
  refreshPending_ = false;
  if (stopped_) return;
  const SessionState& state = coordinator_->state();
  // Work happens only when the state changes, so repeated notifications for the same state neither
  // re-log nor switch sleep prevention again.
  if (state != lastState_) {
    lastState_ = state;
    std::string line = "State: " + describe(state);
    if (state.kind == SessionState::Kind::running) line += " (peer \"" + coordinator_->peerName() + "\")";
    logLine(kTag, line);
    applySleepPrevention(state.kind == SessionState::Kind::running);
    // Advertising starts the first time listening is reached and is not repeated on later returns
    // to listening.
    if (state.kind == SessionState::Kind::listening && advertisement_ && !advertisementStarted_) {
      advertisementStarted_ = true;
      advertisement_->startAdvertising(options_.port, name_);
    }
  }
  const auto& error = coordinator_->lastErrorMessage();
  if (error != lastError_) {
    lastError_ = error;
    // An error that clears to none is recorded silently.
    if (error) logLine(kTag, "Error: " + *error);
  }
}

void ReceiverSessionHost::applySleepPrevention(bool running) {
  if (!power_) return;
  if (running) {
    power_->startPreventingSleep();
  } else {
    power_->stopPreventingSleep();
  }
}

}  // namespace halvane
