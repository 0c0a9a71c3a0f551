#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_card_resolution.h"
#include "capture/capture_card_service.h"
#include "capture/capture_device.h"
#include "host/network_diagnostics.h"
#include "host/screen_info.h"
#include "host/wired_path_status_monitor.h"
#include "protocol/control_messages.h"
#include "session/audio_playback_service.h"
#include "session/decoder_service.h"
#include "session/frame_decode_pipeline.h"
#include "session/receiver_cursor_packet_relay.h"
#include "session/receiver_cursor_store.h"
#include "session/receiver_session_statistics.h"
#include "session/render_service.h"
#include "session/session_state.h"
#include "support/main_thread.h"
#include "support/pixel_buffer.h"
#include "transport/listener_service.h"
#include "transport/transport_error.h"
#include "transport/video_datagram_listener_service.h"

namespace halvane {

struct CursorOverlayPoint {
  double x = 0;
  double y = 0;
  bool operator==(const CursorOverlayPoint&) const = default;
};

// What the coordinator takes from its surroundings besides the media services; every member has a
// working default.
struct ReceiverSessionEnvironment {
  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  using CaptureCardServiceFactory = std::function<std::unique_ptr<CaptureCardService>(MainThread& mainThread)>;

  // The display whose geometry a hello acknowledgement carries; none gives no metrics.
  std::shared_ptr<const ScreenInfoProvider> screens;
  NetworkDiagnostics networkDiagnostics;
  // Null: the process-wide store.
  ReceiverCursorStore* cursorStore = nullptr;
  // Paces key-frame requests; the system clock when unset.
  WallClock wallClock;
  // The device-less service when unset.
  CaptureCardServiceFactory makeCaptureCardService;
  // What the decode pipeline calls; the decoder service itself when unset. Lets a caller time or
  // record the frames on their way into the decoder.
  std::shared_ptr<VideoFrameDecoder> pipelineDecoder;
};

// Ties one receiving session together: owns the media-path services, installs their callbacks,
// answers hello and heartbeat envelopes, asks the sender for key frames when decoding breaks, and
// publishes the session's state and figures.
//
// Published values are written on the main thread, except the cursor packet rate, which the
// network queues write under the statistics' lock. Every assignment calls the change callback on
// the thread that made it. Video and pointer traffic stays on the network queues; everything that
// touches the coordinator's own state runs as a main-thread task that does nothing once the
// coordinator is gone. Construct, command and destroy it on the main thread only.
class ReceiverSessionCoordinator : public std::enable_shared_from_this<ReceiverSessionCoordinator> {
 public:
  static constexpr std::chrono::milliseconds kKeyFrameRequestInterval{100};
  static constexpr const char* kKeyFrameRequestReason = "decoder lost reference state";
  static constexpr const char* kUnsupportedProtocolVersionReason = "unsupported protocol version";

  // audioPlaybackService may be null: one on the SDL2 output is created. mainThread must outlive the
  // coordinator and the services.
  static std::shared_ptr<ReceiverSessionCoordinator> create(
      MainThread& mainThread, std::shared_ptr<ListenerService> listenerService,
      std::shared_ptr<VideoDatagramListenerService> videoDatagramListenerService,
      std::shared_ptr<DecoderService> decoderService, std::shared_ptr<RenderService> renderService,
      std::shared_ptr<AudioPlaybackService> audioPlaybackService = nullptr,
      ReceiverSessionEnvironment environment = {});

  ~ReceiverSessionCoordinator();
  ReceiverSessionCoordinator(const ReceiverSessionCoordinator&) = delete;
  ReceiverSessionCoordinator& operator=(const ReceiverSessionCoordinator&) = delete;

  // Set before startListening(); called after every assignment to a published value, on the thread
  // that made it (the main thread, or a network queue for the cursor packet rate).
  void setOnChange(std::function<void()> callback);
  // Set before startListening(); called on the main thread for each network frame drawn, after
  // the figures were updated.
  void setOnFrameUpdate(std::function<void(const ReceiverFrameProcessingUpdate& update)> callback);

  // (Re)starts a network session: clears every figure, then starts the datagram listener and last
  // the stream listener, both on the given port.
  void startListening(std::uint16_t port);
  // Stops both listeners and audio playback; the stream listener's report makes the state idle.
  void stopListening();

  // Published values.
  const InputMode& inputMode() const { return inputMode_; }
  const std::vector<CaptureDevice>& availableCaptureDevices() const { return availableCaptureDevices_; }
  const std::optional<std::string>& captureDeviceName() const { return captureDeviceName_; }
  const std::optional<CaptureCardResolution>& selectedCaptureResolution() const { return selectedCaptureResolution_; }
  bool cameraPermissionDenied() const { return cameraPermissionDenied_; }
  bool captureCardHasAudio() const { return captureCardHasAudio_; }
  bool captureCardAudioMuted() const { return captureCardAudioMuted_; }
  const SessionState& state() const { return state_; }
  std::uint16_t listeningPort() const { return listeningPort_; }
  const std::string& peerName() const { return peerName_; }
  std::uint64_t receivedFrameCount() const { return statistics_->receivedFrameCount(); }
  std::optional<std::uint64_t> lastHeartbeatNanoseconds() const { return lastHeartbeatNanoseconds_; }
  const std::optional<std::string>& lastErrorMessage() const { return lastErrorMessage_; }
  std::optional<double> latestFrameLatencyMilliseconds() const { return statistics_->latestFrameLatencyMilliseconds(); }
  std::optional<double> averageFrameIntervalMilliseconds() const {
    return statistics_->averageFrameIntervalMilliseconds();
  }
  std::optional<double> estimatedJitterMilliseconds() const { return statistics_->estimatedJitterMilliseconds(); }
  std::optional<double> receivedFramesPerSecond() const { return statistics_->receivedFramesPerSecond(); }
  std::optional<double> receivedMegabitsPerSecond() const { return statistics_->receivedMegabitsPerSecond(); }
  // Any thread.
  std::optional<double> cursorPacketsReceivedPerSecond() const { return statistics_->cursorPacketsReceivedPerSecond(); }
  const std::string& renderSourceDescription() const { return statistics_->renderSourceDescription(); }
  std::uint64_t replacedBeforeRenderCount() const { return statistics_->replacedBeforeRenderCount(); }
  const std::string& cursorOverlaySummary() const { return cursorOverlaySummary_; }
  std::optional<double> cursorOverlayNormalizedX() const { return cursorOverlayNormalizedX_; }
  std::optional<double> cursorOverlayNormalizedY() const { return cursorOverlayNormalizedY_; }
  bool isCursorOverlayVisible() const { return isCursorOverlayVisible_; }
  const PixelBufferRef& cursorOverlayImage() const { return cursorOverlayImage_; }
  const std::optional<CursorOverlayPoint>& cursorOverlayHotSpot() const { return cursorOverlayHotSpot_; }
  const std::string& configuredEndpointSummary() const { return configuredEndpointSummary_; }
  bool wiredPathAvailable() const { return wiredPathAvailable_; }
  const std::vector<std::string>& localInterfaceDescriptions() const { return localInterfaceDescriptions_; }

  // What the next heartbeat reply carries.
  std::optional<ReceiverRenderedFrameTelemetry> lastRenderedFrameTelemetry() const {
    return statistics_->lastRenderedFrameTelemetry();
  }

  // The display geometry a hello acknowledgement carries now; none without a screen.
  std::optional<ReceiverDisplayMetrics> currentDisplayMetrics() const;

  ListenerService& listenerService() { return *listenerService_; }
  VideoDatagramListenerService& videoDatagramListenerService() { return *videoDatagramListenerService_; }
  RenderService& renderService() { return *renderService_; }
  AudioPlaybackService& audioPlaybackService() { return *audioPlaybackService_; }
  ReceiverFrameDecodePipeline& frameDecodePipeline() { return *frameDecodePipeline_; }
  CaptureCardService& captureCardService() { return *captureCardService_; }

 private:
  struct PrivateToken {
    explicit PrivateToken() = default;
  };
  struct ChangeNotifier;
  struct NetworkRoutes;

 public:
  ReceiverSessionCoordinator(PrivateToken, MainThread& mainThread, std::shared_ptr<ListenerService> listenerService,
                             std::shared_ptr<VideoDatagramListenerService> videoDatagramListenerService,
                             std::shared_ptr<DecoderService> decoderService,
                             std::shared_ptr<RenderService> renderService,
                             std::shared_ptr<AudioPlaybackService> audioPlaybackService,
                             ReceiverSessionEnvironment environment);

 private:
  using Weak = std::weak_ptr<ReceiverSessionCoordinator>;

  // Runs work on the main thread with the coordinator, unless it is gone by then.
  static void onMain(MainThread& mainThread, const Weak& weak,
                     std::function<void(ReceiverSessionCoordinator& coordinator)> work);

  void installCallbacks();

  void handleEnvelope(const NetworkEnvelope& envelope);
  void handleHello(const NetworkEnvelope& envelope);
  void handleHeartbeat(const NetworkEnvelope& envelope);
  void requestRecoveryKeyFrame(std::uint64_t failedFrameIndex, const std::string& reason);
  void handleListenerStateChange(bool isListening);
  void handleConnectionClosed();
  void resetMediaPath();
  void applyCursorOverlaySummary(CursorOwnershipIntent ownershipIntent, bool isVisible);
  void resetCursorOverlayState();
  void reportErrorWithStateChange(const std::string& description);
  void applyFrameUpdate(const ReceiverFrameProcessingUpdate& update);

  void notifyChange() const;
  template <typename Value>
  void publish(Value& field, Value value);
  template <typename Value>
  void publishIfDifferent(Value& field, Value value);

  MainThread& mainThread_;

  // Owned services, in this order.
  std::shared_ptr<ListenerService> listenerService_;
  std::shared_ptr<VideoDatagramListenerService> videoDatagramListenerService_;
  std::shared_ptr<DecoderService> decoderService_;
  std::shared_ptr<RenderService> renderService_;
  std::shared_ptr<AudioPlaybackService> audioPlaybackService_;
  std::shared_ptr<ReceiverFrameDecodePipeline> frameDecodePipeline_;
  std::unique_ptr<WiredPathStatusMonitor> wiredPathMonitor_;
  std::shared_ptr<ReceiverCursorPacketRelay> cursorPacketRelay_;
  std::unique_ptr<CaptureCardService> captureCardService_;

  ReceiverCursorStore& cursorStore_;
  std::shared_ptr<const ScreenInfoProvider> screens_;
  NetworkDiagnostics networkDiagnostics_;
  ReceiverSessionEnvironment::WallClock wallClock_;
  std::shared_ptr<ChangeNotifier> changeNotifier_;
  std::shared_ptr<ReceiverSessionStatistics> statistics_;
  std::function<void(const ReceiverFrameProcessingUpdate& update)> onFrameUpdate_;

  // Published values (the statistics' own are read through statistics_).
  InputMode inputMode_;
  std::vector<CaptureDevice> availableCaptureDevices_;
  std::optional<std::string> captureDeviceName_;
  std::optional<CaptureCardResolution> selectedCaptureResolution_;
  bool cameraPermissionDenied_ = false;
  bool captureCardHasAudio_ = false;
  bool captureCardAudioMuted_ = false;
  SessionState state_;
  std::uint16_t listeningPort_ = ListenerService::kDefaultPort;
  std::string peerName_;
  std::optional<std::uint64_t> lastHeartbeatNanoseconds_;
  std::optional<std::string> lastErrorMessage_;
  std::string cursorOverlaySummary_ = "-";
  std::optional<double> cursorOverlayNormalizedX_;
  std::optional<double> cursorOverlayNormalizedY_;
  bool isCursorOverlayVisible_ = false;
  PixelBufferRef cursorOverlayImage_;
  std::optional<CursorOverlayPoint> cursorOverlayHotSpot_;
  std::string configuredEndpointSummary_ = "-";
  bool wiredPathAvailable_ = false;
  std::vector<std::string> localInterfaceDescriptions_;

  std::optional<std::chrono::system_clock::time_point> lastRecoveryKeyFrameRequestAt_;

  // Last: what the network queues reach, dropped first so that they stop reaching it.
  std::shared_ptr<NetworkRoutes> networkRoutes_;
};

}  // namespace halvane
