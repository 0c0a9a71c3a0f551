/*
 * Ties together the network, capture, decode, render and audio services of one receiving session
 * and turns their events into published state. `create` builds the coordinator and only then calls
 * `installCallbacks`, because `weak_from_this` works only once a `shared_ptr` owns the object.
 * Network-queue callbacks hold a weak pointer to a `NetworkRoutes` object, which sends video and
 * cursor traffic straight to the pipeline, relay and statistics. Everything else is posted to the
 * main thread through `onMain`, which drops the task if the coordinator has gone. Each state
 * change goes through `publish`, which writes the field and then calls the change callback kept in
 * the shared `ChangeNotifier`.
 */
#include "session/receiver_session_coordinator.h"

#include <cmath>
#include <utility>

#include "capture/deviceless_capture_card_service.h"
#include "support/clock.h"
#include "support/log.h"

namespace halvane {

// Held through a `shared_ptr` so that the statistics' `onChange` lambda can capture it instead of
// the coordinator, and still see a callback that `setOnChange` installs later.
struct ReceiverSessionCoordinator::ChangeNotifier {
  std::function<void()> callback;
};

// What the network queues need: they reach the pipeline, the relay and the cursor counters
// directly and the coordinator only through main-thread tasks, so the coordinator is never kept
// alive, and never destroyed, on a network queue.
struct ReceiverSessionCoordinator::NetworkRoutes {
  MainThread& mainThread;
  Weak coordinator;
  std::shared_ptr<ReceiverFrameDecodePipeline> pipeline;
  std::shared_ptr<ReceiverCursorPacketRelay> relay;
  std::shared_ptr<ReceiverSessionStatistics> statistics;

  // Runs on a network queue. Cursor states are decoded and handled right here, and video envelopes
  // go to the pipeline. Every other type is moved into a main-thread task, because only the
  // coordinator handles it.
  void routeEnvelope(NetworkEnvelope envelope) {
    switch (envelope.type) {
      case MessageType::cursorState: {
        const auto payload = decodeJson<CursorStatePayload>(envelope.payload.text());
        if (!payload) {
          // The failure is posted rather than reported here, because `reportErrorWithStateChange`
          // writes published values, which belong to the main thread.
          onMain(mainThread, coordinator, [](ReceiverSessionCoordinator& self) {
            self.reportErrorWithStateChange("The cursorState payload could not be decoded.");
          });
          return;
        }
        routeCursorState(*payload);
        return;
      }
      case MessageType::videoFrame:
        // The arrival time is taken on the network queue at hand-off, so time spent waiting for
        // the main thread is never counted against the frame.
        pipeline->enqueueVideoEnvelope(std::move(envelope), monotonicNanoseconds());
        return;
      default:
        // Hello and heartbeat envelopes end up here, along with any type the cases above don't
        // claim; `handleEnvelope` ignores the types it has no handler for.
        onMain(mainThread, coordinator, [envelope = std::move(envelope)](ReceiverSessionCoordinator& self) {
          self.handleEnvelope(envelope);
        });
        return;
    }
  }

  void routeVideoFrame(BinaryVideoFrame frame) {
    // Timestamped before the move into the pipeline. The parameter sets and the payload are moved,
    // so `frame` must not be used after this call.
    const std::uint64_t arrivalNanoseconds = monotonicNanoseconds();
    pipeline->enqueueBinaryVideoFrame(frame.header, std::move(frame.vps), std::move(frame.sps), std::move(frame.pps),
                                      std::move(frame.payload), arrivalNanoseconds);
  }

  void routeCursorState(const CursorStatePayload& payload) {
    // Shared by the stream path (after JSON decoding) and the datagram path (already decoded).
    // Each packet is counted once, before the relay sees it.
    statistics->recordReceivedCursorPacket();
    relay->handle(payload);
  }
};

namespace {

// For example, "hello" gives "The hello payload could not be decoded."
std::string payloadDecodeFailure(const char* record) {
  return std::string("The ") + record + " payload could not be decoded.";
}

// Halves away from zero, at least 1; a value that is not a finite size counts as 1.
std::int64_t roundedDimension(double value) {
  // The upper bound keeps `llround` well inside the `int64` range. For example, 1279.5 gives 1280,
  // while 0.4, NaN, infinity and 2e9 all give 1.
  if (!std::isfinite(value) || value < 1 || value > 1e9) return 1;
  return std::max<std::int64_t>(1, std::llround(value));
}

}  // namespace

std::shared_ptr<ReceiverSessionCoordinator> ReceiverSessionCoordinator::create(
    MainThread& mainThread, std::shared_ptr<ListenerService> listenerService,
    std::shared_ptr<VideoDatagramListenerService> videoDatagramListenerService,
    std::shared_ptr<DecoderService> decoderService, std::shared_ptr<RenderService> renderService,
    std::shared_ptr<AudioPlaybackService> audioPlaybackService, ReceiverSessionEnvironment environment) {
  // `PrivateToken` keeps the public constructor out of reach of other callers while still allowing
  // `make_shared`. Callbacks are installed only after this line, once shared ownership exists.
  auto coordinator = std::make_shared<ReceiverSessionCoordinator>(
      PrivateToken{}, mainThread, std::move(listenerService), std::move(videoDatagramListenerService),
      std::move(decoderService), std::move(renderService), std::move(audioPlaybackService), std::move(environment));
  coordinator->installCallbacks();
  return coordinator;
}

// Members are initialised in header declaration order, and some initialisers rely on that.
// `statistics_` reads `renderService_`, and `availableCaptureDevices_` queries
// `captureCardService_`, both declared earlier. The relay and `cursorStore_` resolve to the same
// store: the injected one, or the process-wide one.
ReceiverSessionCoordinator::ReceiverSessionCoordinator(
    PrivateToken, MainThread& mainThread, std::shared_ptr<ListenerService> listenerService,
    std::shared_ptr<VideoDatagramListenerService> videoDatagramListenerService,
    std::shared_ptr<DecoderService> decoderService, std::shared_ptr<RenderService> renderService,
    std::shared_ptr<AudioPlaybackService> audioPlaybackService, ReceiverSessionEnvironment environment)
    : mainThread_(mainThread),
      listenerService_(std::move(listenerService)),
      videoDatagramListenerService_(std::move(videoDatagramListenerService)),
      decoderService_(std::move(decoderService)),
      renderService_(std::move(renderService)),
      audioPlaybackService_(audioPlaybackService ? std::move(audioPlaybackService)
                                                 : AudioPlaybackService::create(mainThread)),
      frameDecodePipeline_(std::make_shared<ReceiverFrameDecodePipeline>(
          environment.pipelineDecoder ? environment.pipelineDecoder : decoderService_, renderService_)),
      wiredPathMonitor_(std::make_unique<WiredPathStatusMonitor>(environment.networkDiagnostics)),
      cursorPacketRelay_(std::make_shared<ReceiverCursorPacketRelay>(
          mainThread, environment.cursorStore ? *environment.cursorStore : ReceiverCursorStore::shared())),
      captureCardService_(environment.makeCaptureCardService
                              ? environment.makeCaptureCardService(mainThread)
                              : std::make_unique<DevicelessCaptureCardService>(mainThread)),
      cursorStore_(environment.cursorStore ? *environment.cursorStore : ReceiverCursorStore::shared()),
      screens_(std::move(environment.screens)),
      networkDiagnostics_(std::move(environment.networkDiagnostics)),
      wallClock_(environment.wallClock ? std::move(environment.wallClock)
                                       : ReceiverSessionEnvironment::WallClock(
                                             [] { return std::chrono::system_clock::now(); })),
      changeNotifier_(std::make_shared<ChangeNotifier>()),
      statistics_(std::make_shared<ReceiverSessionStatistics>(renderService_->store())),
      availableCaptureDevices_(captureCardService_->availableDevices()),
      localInterfaceDescriptions_(networkDiagnostics_.localIPv4Descriptions()) {
  // This captures the notifier, not the coordinator. The statistics object is shared with the
  // network routes, so capturing the coordinator would let a network queue keep it alive.
  statistics_->onChange = [notifier = changeNotifier_] {
    if (notifier->callback) notifier->callback();
  };
}

ReceiverSessionCoordinator::~ReceiverSessionCoordinator() {
  // Dropping the routes first means any network callback that locks its weak pointer afterwards
  // finds nothing and does no work.
  networkRoutes_.reset();
  wiredPathMonitor_->cancel();
}

void ReceiverSessionCoordinator::onMain(MainThread& mainThread, const Weak& weak,
                                        std::function<void(ReceiverSessionCoordinator& coordinator)> work) {
  // Only the weak pointer travels with the task. It is locked when the task runs on the main
  // thread, and if the coordinator has expired by then the work is silently skipped.
  mainThread.post([weak, work = std::move(work)] {
    if (const auto coordinator = weak.lock()) work(*coordinator);
  });
}

// Callbacks capture `mainThread` by reference, which relies on the caller's promise that it
// outlives the coordinator and the services. The routes are built first so that the network
// callbacks can capture a weak pointer to them.
void ReceiverSessionCoordinator::installCallbacks() {
  const Weak weak = weak_from_this();
  MainThread& mainThread = mainThread_;
  networkRoutes_ = std::make_shared<NetworkRoutes>(
      NetworkRoutes{mainThread, weak, frameDecodePipeline_, cursorPacketRelay_, statistics_});
  const std::weak_ptr<NetworkRoutes> routes = networkRoutes_;

  frameDecodePipeline_->setOnFrameReady([&mainThread, weak](const ReceiverFrameProcessingUpdate& update) {
    onMain(mainThread, weak, [update](ReceiverSessionCoordinator& self) { self.applyFrameUpdate(update); });
  });
  decoderService_->onNeedsKeyFrame = [&mainThread, weak](const FrameMetadata& metadata, VideoCodec codec) {
    // Raw BGRA frames never cause a key-frame request. For other codecs only the frame index is
    // carried to the main thread, where requests are throttled.
    if (codec == VideoCodec::rawBGRA) return;
    onMain(mainThread, weak, [frameIndex = metadata.frameIndex](ReceiverSessionCoordinator& self) {
      self.requestRecoveryKeyFrame(frameIndex, kKeyFrameRequestReason);
    });
  };
  frameDecodePipeline_->setOnError([&mainThread, weak](const FrameDecodePipelineError& error) {
    onMain(mainThread, weak, [description = error.description](ReceiverSessionCoordinator& self) {
      self.reportErrorWithStateChange(description);
    });
  });

  // `onUpdate` is assigned before `start()`, so a report produced during start already has a
  // handler.
  wiredPathMonitor_->onUpdate = [&mainThread, weak](bool available) {
    onMain(mainThread, weak,
           [available](ReceiverSessionCoordinator& self) { self.publish(self.wiredPathAvailable_, available); });
  };
  wiredPathMonitor_->start();

  listenerService_->onStateChange = [&mainThread, weak](bool isListening) {
    onMain(mainThread, weak,
           [isListening](ReceiverSessionCoordinator& self) { self.handleListenerStateChange(isListening); });
  };
  listenerService_->onConnectionClosed = [&mainThread, weak] {
    onMain(mainThread, weak, [](ReceiverSessionCoordinator& self) { self.handleConnectionClosed(); });
  };
  cursorPacketRelay_->setOnOverlaySummaryChange([weak](CursorOwnershipIntent intent, bool isVisible) {
    // This call is not posted. It locks the coordinator and calls it on whatever thread the relay
    // invokes the callback from.
    if (const auto self = weak.lock()) self->applyCursorOverlaySummary(intent, isVisible);
  });
  // The envelope and video callbacks lock the routes, not the coordinator, so heavy traffic never
  // extends the coordinator's lifetime.
  listenerService_->onEnvelope = [routes](NetworkEnvelope envelope) {
    if (const auto route = routes.lock()) route->routeEnvelope(std::move(envelope));
  };
  listenerService_->onBinaryVideoFrame = [routes](BinaryVideoFrame frame) {
    if (const auto route = routes.lock()) route->routeVideoFrame(std::move(frame));
  };
  listenerService_->onBinaryAudioFrame = [&mainThread, weak](BinaryAudioFrame frame) {
    onMain(mainThread, weak, [frame = std::move(frame)](ReceiverSessionCoordinator& self) {
      self.audioPlaybackService_->play(frame.header, frame.payload);
    });
  };
  videoDatagramListenerService_->onBinaryVideoFrame = [routes](BinaryVideoFrame frame) {
    if (const auto route = routes.lock()) route->routeVideoFrame(std::move(frame));
  };
  // Datagram cursor samples arrive already decoded and skip straight to counting and relaying.
  videoDatagramListenerService_->onCursorState = [routes](CursorStatePayload sample) {
    if (const auto route = routes.lock()) route->routeCursorState(sample);
  };
  listenerService_->onError = [&mainThread, weak](TransportError error) {
    // A reply to a sender that has just left cannot be delivered; the session itself is fine, and
    // whoever connects next starts with a hello.
    if (error == TransportError(ListenerServiceError::noActiveConnection)) {
      logLine("[Receiver]", "Reply dropped: no sender is connected");
      return;
    }
    // A transport error fails the session only while the input mode is a network stream; in any
    // other mode it is dropped.
    onMain(mainThread, weak, [description = describe(error)](ReceiverSessionCoordinator& self) {
      if (self.inputMode_.isNetworkStream()) self.reportErrorWithStateChange(description);
    });
  };
  videoDatagramListenerService_->onError = [&mainThread, weak](TransportError error) {
    onMain(mainThread, weak, [description = describe(error)](ReceiverSessionCoordinator& self) {
      // A datagram listener error is recorded as the last error but leaves the session state
      // untouched.
      self.publish(self.lastErrorMessage_, std::optional<std::string>("UDP video listener: " + description));
    });
  };

  captureCardService_->onDevicesChanged = [&mainThread, weak](std::vector<CaptureDevice> devices) {
    onMain(mainThread, weak, [devices = std::move(devices)](ReceiverSessionCoordinator& self) {
      self.publish(self.availableCaptureDevices_, devices);
    });
  };
  captureCardService_->onFrame = [&mainThread, weak, renderService = renderService_](
                                     PixelBufferRef pixelBuffer, const FrameMetadata& metadata, PixelFormat pixelFormat) {
    // Capture frames are rendered directly on the callback's thread. Only the statistics update
    // goes through the main thread.
    renderService->render(DecodedFrame{.metadata = metadata,
                                       .pixelBuffer = std::move(pixelBuffer),
                                       .pixelData = std::nullopt,
                                       .bytesPerRow = 0,
                                       .pixelFormat = pixelFormat});
    // Samples frames 0 to 4, then every sixth index. For indices 0 to 17 that is 0, 1, 2, 3, 4, 6
    // and 12: seven main-thread posts instead of eighteen.
    if (metadata.frameIndex < 5 || metadata.frameIndex % 6 == 0) {
      onMain(mainThread, weak, [metadata](ReceiverSessionCoordinator& self) {
        self.statistics_->applyDirectFrame(metadata, metadata.timestampNanoseconds);
      });
    }
  };
  captureCardService_->onError = [&mainThread, weak](CaptureCardError error) {
    onMain(mainThread, weak, [description = describe(error)](ReceiverSessionCoordinator& self) {
      self.reportErrorWithStateChange(description);
    });
  };
}

void ReceiverSessionCoordinator::setOnChange(std::function<void()> callback) {
  // Because the statistics' lambda reads this same notifier, one assignment covers both
  // coordinator and statistics notifications.
  changeNotifier_->callback = std::move(callback);
}

void ReceiverSessionCoordinator::setOnFrameUpdate(
    std::function<void(const ReceiverFrameProcessingUpdate& update)> callback) {
  onFrameUpdate_ = std::move(callback);
}

void ReceiverSessionCoordinator::startListening(std::uint16_t port) {
  // Every reset below fires its own change notification. All clearing finishes before either
  // listener starts, so no traffic from the new session mixes with old figures.
  publish(listeningPort_, port);
  publish(configuredEndpointSummary_, "0.0.0.0:" + std::to_string(port));
  statistics_->setReceivedFrameCount(0);
  publish(peerName_, std::string());
  publish(lastHeartbeatNanoseconds_, std::optional<std::uint64_t>());
  publish(lastErrorMessage_, std::optional<std::string>());
  statistics_->setLatestFrameLatencyMilliseconds(std::nullopt);
  statistics_->setAverageFrameIntervalMilliseconds(std::nullopt);
  statistics_->setEstimatedJitterMilliseconds(std::nullopt);
  statistics_->setReceivedFramesPerSecond(std::nullopt);
  statistics_->setReceivedMegabitsPerSecond(std::nullopt);
  statistics_->setCursorPacketsReceivedPerSecond(std::nullopt);
  statistics_->setRenderSourceDescription("-");
  statistics_->setReplacedBeforeRenderCount(0);
  resetCursorOverlayState();
  statistics_->clearBookkeepingKeepingDirectFrameIndex();
  // Cleared so that the first recovery request of the new session is never throttled by one from
  // the old session.
  lastRecoveryKeyFrameRequestAt_.reset();
  publish(localInterfaceDescriptions_, networkDiagnostics_.localIPv4Descriptions());
  frameDecodePipeline_->reset();
  renderService_->store().clear();
  cursorStore_.reset();
  cursorPacketRelay_->reset();
  renderService_->prepare();
  audioPlaybackService_->prepare();
  videoDatagramListenerService_->startListening(port);
  listenerService_->startListening(port);
}

void ReceiverSessionCoordinator::stopListening() {
  // The state is not changed here; it follows later, when the stream listener reports that it
  // stopped.
  videoDatagramListenerService_->stopListening();
  listenerService_->stopListening();
  audioPlaybackService_->stop();
}

void ReceiverSessionCoordinator::handleEnvelope(const NetworkEnvelope& envelope) {
  // Cursor-state and video envelopes are normally consumed on the network queue, so they reach
  // this switch only if routed differently; here they are ignored.
  switch (envelope.type) {
    case MessageType::hello: handleHello(envelope); return;
    case MessageType::heartbeat: handleHeartbeat(envelope); return;
    case MessageType::helloAck:
    case MessageType::videoFrame:
    case MessageType::requestKeyFrame:
    case MessageType::cursorState: return;
  }
}

void ReceiverSessionCoordinator::handleHello(const NetworkEnvelope& envelope) {
  // The media path is reset before decoding, so even an undecodable hello clears the previous
  // sender's frames and cursor.
  resetMediaPath();
  const auto hello = decodeJson<HelloPayload>(envelope.payload.text());
  if (!hello) {
    reportErrorWithStateChange(payloadDecodeFailure("hello"));
    return;
  }
  publish(peerName_, hello->senderName);
  // A matching version gets a positive acknowledgement with the display metrics, and the session
  // becomes running. Any other version gets a negative acknowledgement with a reason and no
  // metrics, and the session fails. Both acknowledgements name TCP as the video transport.
  if (hello->requestedProtocolVersion == NetworkProtocol::kProtocolVersion) {
    listenerService_->sendHelloAck(true, std::nullopt, currentDisplayMetrics(), VideoTransportMode::tcp);
    publish(state_, SessionState::running());
  } else {
    listenerService_->sendHelloAck(false, std::string(kUnsupportedProtocolVersionReason), std::nullopt,
                                   VideoTransportMode::tcp);
    publish(state_, SessionState::failed(kUnsupportedProtocolVersionReason));
  }
}

void ReceiverSessionCoordinator::handleHeartbeat(const NetworkEnvelope& envelope) {
  // The receive time is taken before decoding, so JSON parsing is not counted in the round trip
  // the sender measures.
  const std::uint64_t receiveNanoseconds = monotonicNanoseconds();
  const auto heartbeat = decodeJson<HeartbeatPayload>(envelope.payload.text());
  if (!heartbeat) {
    reportErrorWithStateChange(payloadDecodeFailure("heartbeat"));
    return;
  }
  publish(lastHeartbeatNanoseconds_, std::optional<std::uint64_t>(heartbeat->transmitTimestampNanoseconds));
  const auto telemetry = statistics_->lastRenderedFrameTelemetry();
  // Until a frame has been rendered, the reply echoes only the two timestamps and leaves every
  // telemetry field empty.
  if (!telemetry) {
    listenerService_->sendHeartbeatReply(heartbeat->transmitTimestampNanoseconds, receiveNanoseconds, std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    return;
  }
  listenerService_->sendHeartbeatReply(heartbeat->transmitTimestampNanoseconds, receiveNanoseconds,
                                       telemetry->frameIndex, telemetry->senderTimestampNanoseconds,
                                       telemetry->senderEncodeTimestampNanoseconds,
                                       telemetry->receiverArrivalTimestampNanoseconds,
                                       telemetry->receiverRenderTimestampNanoseconds);
}

void ReceiverSessionCoordinator::requestRecoveryKeyFrame(std::uint64_t failedFrameIndex, const std::string& reason) {
  const auto now = wallClock_();
  // Throttles requests with the injectable wall clock. A request at t is sent, one at t+40 ms is
  // dropped, and one at t+100 ms is sent, since 100 ms is not less than the interval.
  if (lastRecoveryKeyFrameRequestAt_ && now - *lastRecoveryKeyFrameRequestAt_ < kKeyFrameRequestInterval) return;
  lastRecoveryKeyFrameRequestAt_ = now;
  listenerService_->sendKeyFrameRequest(failedFrameIndex, reason);
}

std::optional<ReceiverDisplayMetrics> ReceiverSessionCoordinator::currentDisplayMetrics() const {
  if (!screens_) return std::nullopt;
  const auto screen = screens_->mainScreen();
  if (!screen) return std::nullopt;
  ReceiverDisplayMetrics metrics;
  metrics.logicalWidth = roundedDimension(screen->logicalWidth);
  metrics.logicalHeight = roundedDimension(screen->logicalHeight);
  metrics.pixelWidth = roundedDimension(screen->pixelWidth);
  metrics.pixelHeight = roundedDimension(screen->pixelHeight);
  // A scale of 0, a negative scale or NaN becomes 1.0. The refresh rate is copied only when it is
  // present, finite and positive; otherwise the field keeps its default.
  metrics.backingScaleFactor = std::isfinite(screen->scale) && screen->scale > 0 ? screen->scale : 1.0;
  if (screen->refreshRateHz && std::isfinite(*screen->refreshRateHz) && *screen->refreshRateHz > 0) {
    metrics.refreshRateHz = screen->refreshRateHz;
  }
  return metrics;
}

void ReceiverSessionCoordinator::handleListenerStateChange(bool isListening) {
  // Both handlers act only in network-stream mode. A listening report moves the state to listening
  // only from idle, so running and failed states survive it.
  if (!inputMode_.isNetworkStream()) return;
  if (isListening) {
    if (state_.kind == SessionState::Kind::idle) publish(state_, SessionState::listening());
    return;
  }
  audioPlaybackService_->stop();
  publish(state_, SessionState::idle());
}

void ReceiverSessionCoordinator::handleConnectionClosed() {
  // A closed connection returns a running session to listening, ready for the next hello; a failed
  // state stays failed.
  if (!inputMode_.isNetworkStream()) return;
  audioPlaybackService_->stop();
  resetMediaPath();
  if (state_.kind == SessionState::Kind::running) publish(state_, SessionState::listening());
}

void ReceiverSessionCoordinator::resetMediaPath() {
  frameDecodePipeline_->reset();
  renderService_->store().clear();
  cursorStore_.reset();
  cursorPacketRelay_->reset();
  // Besides resetting the shared components, this clears the cursor packet rate and its window, so
  // the figure restarts from nothing for the next sender.
  statistics_->setCursorPacketsReceivedPerSecond(std::nullopt);
  statistics_->clearCursorWindow();
  resetCursorOverlayState();
}

void ReceiverSessionCoordinator::applyCursorOverlaySummary(CursorOwnershipIntent ownershipIntent, bool isVisible) {
  // Only a remote, visible cursor shows the overlay. Hidden and local-handoff states also clear
  // the coordinates, while the image and hot spot are left alone. `publishIfDifferent` keeps
  // repeated identical summaries from sending notifications.
  if (ownershipIntent == CursorOwnershipIntent::remote && isVisible) {
    publishIfDifferent(cursorOverlaySummary_, std::string("visible"));
    publishIfDifferent(isCursorOverlayVisible_, true);
    return;
  }
  publishIfDifferent(cursorOverlaySummary_,
                     std::string(ownershipIntent == CursorOwnershipIntent::localHandoff ? "local handoff" : "hidden"));
  publishIfDifferent(isCursorOverlayVisible_, false);
  publishIfDifferent(cursorOverlayNormalizedX_, std::optional<double>());
  publishIfDifferent(cursorOverlayNormalizedY_, std::optional<double>());
}

void ReceiverSessionCoordinator::resetCursorOverlayState() {
  // Unlike the summary path, this publishes unconditionally, so it always sends six notifications,
  // even when nothing changed.
  publish(cursorOverlaySummary_, std::string("-"));
  publish(cursorOverlayNormalizedX_, std::optional<double>());
  publish(cursorOverlayNormalizedY_, std::optional<double>());
  publish(isCursorOverlayVisible_, false);
  publish(cursorOverlayImage_, PixelBufferRef());
  publish(cursorOverlayHotSpot_, std::optional<CursorOverlayPoint>());
}

void ReceiverSessionCoordinator::reportErrorWithStateChange(const std::string& description) {
  // The error text is written before the state, so a listener that reacts to the failed state can
  // already read the message.
  publish(lastErrorMessage_, std::optional<std::string>(description));
  publish(state_, SessionState::failed(description));
}

void ReceiverSessionCoordinator::applyFrameUpdate(const ReceiverFrameProcessingUpdate& update) {
  // The statistics are updated before the external callback runs.
  statistics_->applyFrameUpdate(update);
  if (onFrameUpdate_) onFrameUpdate_(update);
}

void ReceiverSessionCoordinator::notifyChange() const {
  if (changeNotifier_->callback) changeNotifier_->callback();
}

template <typename Value>
void ReceiverSessionCoordinator::publish(Value& field, Value value) {
  // Notifies even when the new value equals the old one.
  field = std::move(value);
  notifyChange();
}

template <typename Value>
void ReceiverSessionCoordinator::publishIfDifferent(Value& field, Value value) {
  // Requires `operator==` on `Value`. When the values are equal, nothing is written and no
  // notification fires.
  if (field == value) return;
  publish(field, std::move(value));
}

}  // namespace halvane
