/*
 * Exercises ReceiverSessionCoordinator end to end. A fixture builds it with real stream and
 * datagram listeners on system-chosen ports, a software decoder, the real render service and a
 * scripted audio output, and a SessionTestPeer plays the sender over sockets. The fixture's
 * ManualMainThread runs queued tasks only when drained, either by the test or by the peer's pump.
 * Every wait loop therefore drains it between checks, and effects of socket input become visible
 * only after a drain. Each test drives one scenario and checks the coordinator's state, counters
 * and the shared frame and cursor stores.
 */
#include "session/receiver_session_coordinator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "session/scripted_audio_output.h"
#include "session/session_test_peer.h"
#include "session/test_video_encoder.h"
#include "support/main_thread.h"

namespace halvane {
namespace {

using namespace std::chrono_literals;
using testing::SessionTestPeer;
using testing::VideoCarrier;

// Hands the coordinator the same optional screen on every call; an empty optional stands for a
// machine with no main screen.
class FixedScreen final : public ScreenInfoProvider {
 public:
  explicit FixedScreen(std::optional<ScreenInfo> screen) : screen_(std::move(screen)) {}
  std::optional<ScreenInfo> mainScreen() const override { return screen_; }

 private:
  std::optional<ScreenInfo> screen_;
};

// Pixel size is logical size times scale, left unrounded, so fractional inputs reach the
// coordinator's own rounding; for example 1440.5 × 1.5 gives 2160.75.
ScreenInfo screenOf(double logicalWidth, double logicalHeight, double scale, std::optional<double> refreshRateHz) {
  ScreenInfo screen;
  screen.name = "Test Display";
  screen.logicalWidth = logicalWidth;
  screen.logicalHeight = logicalHeight;
  screen.pixelWidth = logicalWidth * scale;
  screen.pixelHeight = logicalHeight * scale;
  screen.scale = scale;
  screen.refreshRateHz = refreshRateHz;
  return screen;
}

// Encodes the 96×64, 24-frame clip once, on first use, and shares it across tests. With a
// key-frame interval of 4 the key frames are 0, 4, 8, 12, 16 and 20, which the key-frame test
// relies on.
const testing::TestVideoStream& sharedTestStream() {
  static const testing::TestVideoStream stream = [] {
    testing::TestVideoSettings settings;
    settings.width = 96;
    settings.height = 64;
    settings.frameCount = 24;
    settings.keyFrameInterval = 4;
    return testing::encodeTestVideo(settings);
  }();
  return stream;
}

// A coordinator with the real listeners (on ephemeral ports), the software decoder and the real
// render service, driven from this thread as its main thread. Only the sound device is scripted.
class CoordinatorSession : public ::testing::Test {
 protected:
  // Every test here sends H.264 made by the test encoder, so the suite is skipped rather than
  // failed where that encoder is missing.
  void SetUp() override {
    if (!testing::testEncoderAvailable(VideoCodec::h264AVCC)) GTEST_SKIP() << "libx264 is not available";
  }

  // Port 0 lets the system choose. Both the session state and the datagram listener must report
  // listening before connect() reads the two assigned ports.
  void start(std::shared_ptr<const ScreenInfoProvider> screens = nullptr) {
    create(std::move(screens));
    coordinator_->startListening(0);
    ASSERT_TRUE(waitUntil([&] { return coordinator_->state() == SessionState::listening(); }));
    ASSERT_TRUE(waitUntil([&] { return datagram_->isListening(); }));
  }

  // Builds fresh services and a coordinator without starting them, so tests that need a given port
  // or a capture-card factory call this directly and start listening themselves.
  void create(std::shared_ptr<const ScreenInfoProvider> screens = nullptr,
              ReceiverSessionEnvironment::CaptureCardServiceFactory captureCards = {}) {
    listener_ = std::make_shared<ListenerService>("Test Receiver");
    datagram_ = std::make_shared<VideoDatagramListenerService>();
    render_ = std::make_shared<RenderService>(frameStore_);
    // Records every rendered frame index in order under renderedLock_, which renderedIndices()
    // also takes, so the copy it returns is consistent.
    render_->addFrameUpdatedObserver([this] {
      const auto metadata = render_->lastRenderedFrameMetadata();
      std::lock_guard lock(renderedLock_);
      rendered_.push_back(metadata->frameIndex);
    });
    ReceiverSessionEnvironment environment;
    environment.screens = std::move(screens);
    environment.cursorStore = &cursorStore_;
    // The wall clock reads the atomic offset, so a test moves coordinator time forward by adding
    // to wallClockOffset_ instead of sleeping.
    environment.wallClock = [this] { return std::chrono::system_clock::time_point(wallClockOffset_.load()); };
    environment.makeCaptureCardService = std::move(captureCards);
    coordinator_ = ReceiverSessionCoordinator::create(
        main_, listener_, datagram_, std::make_shared<DecoderService>(HardwareDecodeMode::none), render_,
        AudioPlaybackService::create(main_, std::make_unique<ScriptedAudioOutput>(audio_)), std::move(environment));
    coordinator_->setOnChange([this] { ++changeCount_; });
  }

  void TearDown() override {
    peer_.reset();
    coordinator_.reset();
  }

  // Replaces any earlier peer, closing its connection. The new peer gets a pump that drains the
  // main thread, so the peer's own waits also let coordinator tasks run.
  SessionTestPeer& connect() {
    peer_.reset();
    peer_ = std::make_unique<SessionTestPeer>(listener_->listeningPort(), datagram_->listeningPort());
    peer_->setPump([this] { main_.drain(); });
    return *peer_;
  }

  // Protocol version 2 is the one the coordinator accepts. Failures here are recorded with EXPECT,
  // so the calling test carries on.
  SessionTestPeer& connectAndGreet() {
    SessionTestPeer& peer = connect();
    peer.sendHello(2);
    EXPECT_TRUE(peer.waitForEnvelope(MessageType::helloAck));
    EXPECT_TRUE(waitUntil([&] { return coordinator_->state() == SessionState::running(); }));
    return peer;
  }

  // Drains the main thread until the condition holds; generous, because the machine is shared.
  template <typename Condition>
  bool waitUntil(Condition condition, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      main_.drain();
      if (condition()) return true;
      std::this_thread::sleep_for(2ms);
    }
    // One last drain after the deadline gives tasks queued during the final sleep a chance to
    // satisfy the condition.
    main_.drain();
    return condition();
  }

  // Unlike waitUntil this does not drain, so tasks pile up and a test can later run several of
  // them in one drain, in queue order.
  bool waitUntilPendingMainTasks(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (main_.pendingCount() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  std::vector<std::uint64_t> renderedIndices() {
    std::lock_guard lock(renderedLock_);
    return rendered_;
  }

  // Sends the half-open range [first, end); for example sendFrames(peer, 0, 4) sends frames 0 to
  // 3.
  void sendFrames(SessionTestPeer& peer, std::uint64_t first, std::uint64_t end, VideoCarrier carrier = VideoCarrier::tcp) {
    const auto& stream = sharedTestStream();
    for (std::uint64_t index = first; index < end; ++index) peer.sendVideoFrame(stream, stream.frames[index], carrier);
  }

  // Waits until both the render observer's newest index and the coordinator's rendered-frame
  // telemetry name the frame, so later checks can rely on either.
  bool waitForRendered(std::uint64_t frameIndex) {
    return waitUntil([&] {
      const auto indices = renderedIndices();
      return !indices.empty() && indices.back() == frameIndex && coordinator_->lastRenderedFrameTelemetry() &&
             coordinator_->lastRenderedFrameTelemetry()->frameIndex == frameIndex;
    });
  }

  ManualMainThread main_;
  RenderFrameStore frameStore_;
  ReceiverCursorStore cursorStore_;
  std::shared_ptr<ScriptedAudioOutput::Script> audio_ = std::make_shared<ScriptedAudioOutput::Script>();
  std::atomic<std::chrono::system_clock::duration> wallClockOffset_{std::chrono::hours(1000)};
  std::shared_ptr<ListenerService> listener_;
  std::shared_ptr<VideoDatagramListenerService> datagram_;
  std::shared_ptr<RenderService> render_;
  std::shared_ptr<ReceiverSessionCoordinator> coordinator_;
  std::unique_ptr<SessionTestPeer> peer_;
  std::atomic<int> changeCount_{0};

  std::mutex renderedLock_;
  std::vector<std::uint64_t> rendered_;
};

// A sender preferring UDP is still accepted, and the acknowledgement names tcp as the negotiated
// transport.
TEST_F(CoordinatorSession, HelloIsAcceptedOverTcpEvenWhenUdpIsPreferred) {
  start();
  SessionTestPeer& peer = connect();
  peer.sendHello(2, "Studio Mac", VideoTransportMode::udp);
  const auto ack = peer.waitForEnvelope(MessageType::helloAck);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->payload["accepted"], true);
  EXPECT_EQ(ack->payload["acceptedProtocolVersion"], 2);
  EXPECT_EQ(ack->payload["negotiatedVideoTransport"], "tcp");
  EXPECT_EQ(ack->payload["receiverName"], "Test Receiver");
  // Optional acknowledgement fields may be missing or null. Without a screen provider no display
  // metrics are sent, and an accepted hello carries no reason.
  EXPECT_FALSE(ack->payload.contains("displayMetrics") && !ack->payload["displayMetrics"].is_null());
  EXPECT_FALSE(ack->payload.contains("reason") && !ack->payload["reason"].is_null());
  ASSERT_TRUE(waitUntil([&] { return coordinator_->state() == SessionState::running(); }));
  EXPECT_EQ(coordinator_->peerName(), "Studio Mac");
}

TEST_F(CoordinatorSession, HelloCarriesTheScreenGeometry) {
  // A 1512×982 logical screen at scale 2 is expected back as 3024×1964 pixels with its 120 Hz
  // rate.
  start(std::make_shared<FixedScreen>(screenOf(1512, 982, 2, 120)));
  SessionTestPeer& peer = connect();
  peer.sendHello(2);
  const auto ack = peer.waitForEnvelope(MessageType::helloAck);
  ASSERT_TRUE(ack);
  const auto& metrics = ack->payload["displayMetrics"];
  EXPECT_EQ(metrics["logicalWidth"], 1512);
  EXPECT_EQ(metrics["logicalHeight"], 982);
  EXPECT_EQ(metrics["pixelWidth"], 3024);
  EXPECT_EQ(metrics["pixelHeight"], 1964);
  EXPECT_EQ(metrics["backingScaleFactor"], 2.0);
  EXPECT_EQ(metrics["refreshRateHz"], 120.0);
}

// Without a main screen no metrics are produced. Half values round away from zero: 1440.5 gives
// 1441, 2160.75 gives 2161, 899.4 gives 899 and 1349.1 gives 1349. 0.2 and 0.49 would round to 0
// but are kept at 1, and a zero or unknown refresh rate becomes empty.
TEST(CoordinatorDisplayMetrics, RoundsHalvesAwayFromZeroKeepsAtLeastOneAndDropsUnusableRates) {
  struct Case {
    const char* name;
    std::optional<ScreenInfo> screen;
    std::optional<ReceiverDisplayMetrics> expected;
  };
  ScreenInfo fractional = screenOf(1440.5, 899.4, 1.5, 59.94);
  ScreenInfo tiny = screenOf(0.2, 0.49, 1, 0);
  ScreenInfo noRate = screenOf(800, 600, 1, std::nullopt);
  const std::vector<Case> cases = {
      {"no screen", std::nullopt, std::nullopt},
      {"fractional", fractional, ReceiverDisplayMetrics{1441, 899, 2161, 1349, 1.5, 59.94}},
      {"tiny, rate zero", tiny, ReceiverDisplayMetrics{1, 1, 1, 1, 1, std::nullopt}},
      {"rate unknown", noRate, ReceiverDisplayMetrics{800, 600, 800, 600, 1, std::nullopt}},
  };
  // Each case gets its own main thread, stores and coordinator, and reads the metrics without ever
  // listening, so the value comes from the screen provider alone.
  for (const Case& testCase : cases) {
    ManualMainThread main;
    RenderFrameStore frameStore;
    ReceiverCursorStore cursorStore;
    ReceiverSessionEnvironment environment;
    environment.screens = std::make_shared<FixedScreen>(testCase.screen);
    environment.cursorStore = &cursorStore;
    auto script = std::make_shared<ScriptedAudioOutput::Script>();
    const auto coordinator = ReceiverSessionCoordinator::create(
        main, std::make_shared<ListenerService>(), std::make_shared<VideoDatagramListenerService>(),
        std::make_shared<DecoderService>(HardwareDecodeMode::none), std::make_shared<RenderService>(frameStore),
        AudioPlaybackService::create(main, std::make_unique<ScriptedAudioOutput>(script)), std::move(environment));
    EXPECT_EQ(coordinator->currentDisplayMetrics(), testCase.expected) << testCase.name;
  }
}

// A hello for version 3 on a running session is answered with a refusal and fails the session. The
// new peer name is still kept, and the frame and cursor stores are emptied.
TEST_F(CoordinatorSession, HelloForAnotherVersionIsRefusedYetTakesThePeerNameAndClearsTheStores) {
  start();
  SessionTestPeer& peer = connectAndGreet();
  sendFrames(peer, 0, 4);
  ASSERT_TRUE(waitForRendered(3));
  peer.sendCursorEnvelope({1, 0.5, 0.5, true, CursorOwnershipIntent::remote, std::nullopt});
  ASSERT_TRUE(waitUntil([&] { return coordinator_->cursorOverlaySummary() == "visible"; }));
  ASSERT_TRUE(frameStore_.hasUnreadFrame());
  ASSERT_TRUE(cursorStore_.snapshot());

  peer.sendHello(3, "Future Sender");
  const auto ack = peer.waitForEnvelope(MessageType::helloAck);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->payload["accepted"], false);
  EXPECT_EQ(ack->payload["reason"], "unsupported protocol version");
  EXPECT_EQ(ack->payload["negotiatedVideoTransport"], "tcp");
  ASSERT_TRUE(waitUntil([&] { return coordinator_->state().kind == SessionState::Kind::failed; }));
  EXPECT_EQ(coordinator_->state(), SessionState::failed("unsupported protocol version"));
  EXPECT_EQ(coordinator_->peerName(), "Future Sender");
  EXPECT_FALSE(frameStore_.drawRead());
  EXPECT_FALSE(cursorStore_.snapshot());
  EXPECT_EQ(coordinator_->cursorOverlaySummary(), "-");
  EXPECT_FALSE(coordinator_->isCursorOverlayVisible());
}

// Here the envelope header, not the hello inside it, carries version 3. The message is dropped and
// the session fails with an error naming unsupportedVersion, but unlike a refused hello the peer
// name and the picture are left alone.
TEST_F(CoordinatorSession, EnvelopeOfAnotherVersionIsDroppedAndFailsTheSession) {
  start();
  SessionTestPeer& peer = connectAndGreet();
  sendFrames(peer, 0, 2);
  ASSERT_TRUE(waitForRendered(1));

  HelloPayload hello{"Other Name", 2, VideoTransportMode::tcp, 0, 0};
  peer.sendEnvelope(MessageType::hello, *encodeJson(hello), 3);
  ASSERT_TRUE(waitUntil([&] { return coordinator_->state().kind == SessionState::Kind::failed; }));
  EXPECT_EQ(coordinator_->state().message, *coordinator_->lastErrorMessage());
  EXPECT_NE(coordinator_->lastErrorMessage()->find("unsupportedVersion"), std::string::npos);
  EXPECT_EQ(coordinator_->peerName(), "Test Sender");
  EXPECT_TRUE(frameStore_.hasUnreadFrame());

  // The connection stays usable: the next envelope is answered, and no acknowledgement came before it.
  peer.sendHeartbeat(5);
  ASSERT_TRUE(peer.waitForEnvelope(MessageType::heartbeat));
  EXPECT_EQ(peer.pendingCount(MessageType::helloAck), 0u);
}

// Before any frame is rendered the reply carries only the three timing fields; after frames 0 to 5
// it also reports the last rendered frame.
TEST_F(CoordinatorSession, HeartbeatRepliesCarryTheLastRenderedFrameOnceThereIsOne) {
  start();
  SessionTestPeer& peer = connectAndGreet();
  peer.sendHeartbeat(1'000);
  auto reply = peer.waitForEnvelope(MessageType::heartbeat);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload.size(), 3u) << reply->payload.dump();
  EXPECT_EQ(reply->payload["originTimestampNanoseconds"], 1'000);
  EXPECT_TRUE(reply->payload.contains("receiveTimestampNanoseconds"));
  EXPECT_TRUE(reply->payload.contains("transmitTimestampNanoseconds"));
  ASSERT_TRUE(waitUntil([&] { return coordinator_->lastHeartbeatNanoseconds() == 1'000u; }));

  sendFrames(peer, 0, 6);
  ASSERT_TRUE(waitForRendered(5));
  peer.sendHeartbeat(2'000);
  reply = peer.waitForEnvelope(MessageType::heartbeat);
  ASSERT_TRUE(reply);
  // Seven fields: the three timing fields plus rendered frame index, sender timestamp, receiver
  // render timestamp and receiver arrival timestamp.
  EXPECT_EQ(reply->payload.size(), 7u) << reply->payload.dump();
  EXPECT_EQ(reply->payload["renderedFrameIndex"], 5);
  // Frame 5 of the test stream is stamped 5 × 16,666,667 ns, so the reply echoes the sender's own
  // timestamp for that frame.
  EXPECT_EQ(reply->payload["renderedFrameSenderTimestampNanoseconds"], 5 * 16'666'667ULL);
  const auto telemetry = coordinator_->lastRenderedFrameTelemetry();
  EXPECT_EQ(reply->payload["renderedFrameReceiverTimestampNanoseconds"], telemetry->receiverRenderTimestampNanoseconds);
  // A frame arrives before it is rendered, so only an upper bound is checked.
  EXPECT_LE(reply->payload["renderedFrameReceiverArrivalTimestampNanoseconds"].get<std::uint64_t>(),
            telemetry->receiverRenderTimestampNanoseconds);
}

}  // namespace

namespace testing {
void PrintTo(VideoCarrier carrier, std::ostream* out) {
  *out << (carrier == VideoCarrier::tcp ? "tcp" : carrier == VideoCarrier::udp ? "udp" : "json");
}
}  // namespace testing

namespace {

// Runs the same test once for each way the peer can send video: stream frames, datagram chunks and
// JSON envelopes.
class CoordinatorCarrier : public CoordinatorSession, public ::testing::WithParamInterface<VideoCarrier> {};

// Sixteen frames, four full key-frame groups, must each be rendered once, in sending order,
// whatever the carrier, and come out as decoded pixel buffers.
TEST_P(CoordinatorCarrier, H264FramesReachTheFrameStoreInOrder) {
  start();
  SessionTestPeer& peer = connectAndGreet();
  const std::uint64_t frameCount = 16;
  sendFrames(peer, 0, frameCount, GetParam());
  ASSERT_TRUE(waitForRendered(frameCount - 1)) << "rendered " << renderedIndices().size();
  std::vector<std::uint64_t> expected(frameCount);
  for (std::uint64_t index = 0; index < frameCount; ++index) expected[index] = index;
  EXPECT_EQ(renderedIndices(), expected);
  EXPECT_EQ(coordinator_->receivedFrameCount(), frameCount);
  EXPECT_EQ(coordinator_->renderSourceDescription(), "decoded_pixel_buffer");
  ASSERT_TRUE(frameStore_.drawRead());
}

INSTANTIATE_TEST_SUITE_P(Carriers, CoordinatorCarrier,
                         ::testing::Values(VideoCarrier::tcp, VideoCarrier::udp, VideoCarrier::json),
                         [](const auto& info) {
                           switch (info.param) {
                             case VideoCarrier::tcp: return "StreamFrames";
                             case VideoCarrier::udp: return "DatagramChunks";
                             case VideoCarrier::json: return "JsonEnvelopes";
                           }
                           return "Unknown";
                         });

// Frame 5 is sent corrupt, so 6 and 7 are not rendered and decoding resumes at key frame 8.
// Key-frame requests are limited, by the injected wall clock, to one per 100 ms.
TEST_F(CoordinatorSession, CorruptedFramesAskForKeyFramesAtMostOncePerTenthOfASecond) {
  start();
  SessionTestPeer& peer = connectAndGreet();
  const auto& stream = sharedTestStream();
  const auto send = [&](std::uint64_t index, bool corrupt = false) {
    peer.sendVideoFrame(stream, stream.frames[index], VideoCarrier::tcp, corrupt);
  };
  // Moves the coordinator's wall clock forward without sleeping; the real time spent in the
  // main-thread waits does not count.
  const auto advanceWallClock = [&](std::chrono::milliseconds by) { wallClockOffset_ = wallClockOffset_.load() + by; };

  // Key frames at 0, 4, 8, ...: frame 5 breaks decoding, which resumes at key frame 8.
  for (std::uint64_t index = 0; index < 5; ++index) send(index);
  send(5, true);
  send(6);
  send(7);
  send(8);
  ASSERT_TRUE(waitForRendered(8));
  auto request = peer.waitForEnvelope(MessageType::requestKeyFrame);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->payload["failedFrameIndex"], 5);
  EXPECT_EQ(request->payload["reason"], "decoder lost reference state");
  const auto rendered = renderedIndices();
  EXPECT_EQ(rendered, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 8}));

  // 50 ms later a second failure asks for nothing.
  advanceWallClock(50ms);
  send(9, true);
  // Frames 10 and 11 are never sent; 12 is the next key frame, so it renders after the failure at
  // 9.
  send(12);
  ASSERT_TRUE(waitForRendered(12));

  // 120 ms after the first, a third failure asks again.
  advanceWallClock(70ms);
  send(13, true);
  send(16);
  ASSERT_TRUE(waitForRendered(16));
  request = peer.waitForEnvelope(MessageType::requestKeyFrame);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->payload["failedFrameIndex"], 13);
  // No request was queued for frame 9, so exactly two were sent in all.
  EXPECT_EQ(peer.pendingCount(MessageType::requestKeyFrame), 0u);
  EXPECT_EQ(renderedIndices().back(), 16u);
}

// Closing the connection returns to listening and clears the picture and cursor. The frame count,
// last heartbeat, peer name and rendered-frame telemetry survive into the next session.
TEST_F(CoordinatorSession, DisconnectReturnsToListeningAndANewHelloRunsAgainKeepingTelemetry) {
  start();
  SessionTestPeer& first = connectAndGreet();
  sendFrames(first, 0, 6);
  ASSERT_TRUE(waitForRendered(5));
  first.sendHeartbeat(77);
  ASSERT_TRUE(first.waitForEnvelope(MessageType::heartbeat));
  first.sendCursorEnvelope({1, 0.25, 0.75, true, CursorOwnershipIntent::remote, std::nullopt});
  ASSERT_TRUE(waitUntil([&] { return coordinator_->cursorOverlaySummary() == "visible"; }));

  first.close();
  ASSERT_TRUE(waitUntil([&] { return coordinator_->state() == SessionState::listening(); }));
  EXPECT_FALSE(frameStore_.drawRead());
  EXPECT_FALSE(cursorStore_.snapshot());
  EXPECT_EQ(coordinator_->cursorOverlaySummary(), "-");
  EXPECT_EQ(coordinator_->receivedFrameCount(), 6u);
  EXPECT_EQ(coordinator_->lastHeartbeatNanoseconds(), 77u);
  EXPECT_EQ(coordinator_->peerName(), "Test Sender");

  SessionTestPeer& second = connect();
  second.sendHello(2, "Second Sender");
  ASSERT_TRUE(second.waitForEnvelope(MessageType::helloAck));
  ASSERT_TRUE(waitUntil([&] { return coordinator_->state() == SessionState::running(); }));
  EXPECT_EQ(coordinator_->peerName(), "Second Sender");
  // The second hello does not reset the count; it still reads the first sender's six frames.
  EXPECT_EQ(coordinator_->receivedFrameCount(), 6u);
  second.sendHeartbeat(78);
  const auto reply = second.waitForEnvelope(MessageType::heartbeat);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload["renderedFrameIndex"], 5);

  // A hello on a running connection clears the picture but not the figures.
  sendFrames(second, 0, 2);
  ASSERT_TRUE(waitForRendered(1));
  second.sendHello(2, "Second Sender");
  ASSERT_TRUE(second.waitForEnvelope(MessageType::helloAck));
  // Waiting for the store to empty, rather than checking at once, keeps the test independent of
  // when the clear runs relative to the acknowledgement.
  ASSERT_TRUE(waitUntil([&] { return !frameStore_.hasUnreadFrame(); }));
  EXPECT_FALSE(frameStore_.drawRead());
  // Six frames from the first sender plus two from the second give 8, and the telemetry still
  // names frame 1.
  EXPECT_EQ(coordinator_->receivedFrameCount(), 8u);
  EXPECT_EQ(coordinator_->lastRenderedFrameTelemetry()->frameIndex, 1u);
}

// Samples come both as stream envelopes and as datagrams. They land in the shared cursor store's
// history and set the overlay summary from ownership intent and visibility.
TEST_F(CoordinatorSession, PointerSamplesReachTheCursorStoreAndTheOverlaySummary) {
  start();
  SessionTestPeer& peer = connectAndGreet();
  peer.sendCursorEnvelope({10, 0.1, 0.2, true, CursorOwnershipIntent::remote, std::nullopt});
  // The stream and the datagram socket are separate paths with no order between them.
  ASSERT_TRUE(waitUntil([&] { return cursorStore_.history().size() == 1; }));
  peer.sendCursorDatagram({11, 0.5, 0.25, true, CursorOwnershipIntent::remote, std::nullopt});
  ASSERT_TRUE(waitUntil([&] { return cursorStore_.history().size() == 2; }));
  ASSERT_TRUE(waitUntil([&] { return coordinator_->cursorOverlaySummary() == "visible"; }));
  EXPECT_TRUE(coordinator_->isCursorOverlayVisible());
  const auto newest = cursorStore_.snapshot();
  EXPECT_EQ(newest->senderTimestampNanoseconds, 11u);
  EXPECT_DOUBLE_EQ(newest->normalizedX, 0.5);

  struct Step {
    CursorOwnershipIntent intent;
    bool visible;
    const char* summary;
  };
  // A local handoff reads "local handoff". A remote but invisible cursor reads "hidden", and so
  // does a hidden intent even when visible is true. Only a visible remote cursor reads "visible",
  // and only then is the overlay shown.
  for (const Step step : {Step{CursorOwnershipIntent::localHandoff, false, "local handoff"},
                          Step{CursorOwnershipIntent::remote, false, "hidden"},
                          Step{CursorOwnershipIntent::hidden, true, "hidden"},
                          Step{CursorOwnershipIntent::remote, true, "visible"}}) {
    peer.sendCursorDatagram({12, 0.5, 0.5, step.visible, step.intent, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return coordinator_->cursorOverlaySummary() == step.summary; })) << step.summary;
    EXPECT_EQ(coordinator_->isCursorOverlayVisible(), std::string(step.summary) == "visible");
  }

  // A cursor-state envelope holding only a timestamp cannot be decoded into a sample, and that
  // fails the session with an error message.
  peer.sendEnvelope(MessageType::cursorState, R"({"timestampNanoseconds":1})");
  ASSERT_TRUE(waitUntil([&] { return coordinator_->state().kind == SessionState::Kind::failed; }));
  EXPECT_TRUE(coordinator_->lastErrorMessage());
}

// One packet of 480 frames at 4 bytes each, 1920 bytes of a byte ramp, must reach the scripted
// output unchanged and start it. Closing the connection stops the output and drops pending
// samples.
TEST_F(CoordinatorSession, AudioFramesReachTheAudioOutput) {
  start();
  SessionTestPeer& peer = connectAndGreet();
  std::vector<std::uint8_t> samples(480 * 4);
  for (std::size_t index = 0; index < samples.size(); ++index) samples[index] = static_cast<std::uint8_t>(index);
  const Bytes payload = Bytes::copyOf(samples.data(), samples.size());
  BinaryAudioHeader header;
  header.packetIndex = 1;
  header.frameCount = 480;
  header.payloadLength = static_cast<std::int64_t>(payload.size());
  peer.sendAudio(header, payload);
  ASSERT_TRUE(waitUntil([&] { return audio_->pending.size() == 1; }));
  EXPECT_EQ(audio_->pending.front().samples, payload);
  EXPECT_TRUE(audio_->running);

  peer.close();
  ASSERT_TRUE(waitUntil([&] { return coordinator_->state() == SessionState::listening(); }));
  EXPECT_FALSE(audio_->running);
  EXPECT_TRUE(audio_->pending.empty());
}

// Stopping takes the session to idle and leaves the figures readable. Starting again clears them
// at once and announces the change.
TEST_F(CoordinatorSession, StoppingTheListenerMakesTheSessionIdleAndStartingAgainClearsTheFigures) {
  start();
  SessionTestPeer& peer = connectAndGreet();
  sendFrames(peer, 0, 3);
  ASSERT_TRUE(waitForRendered(2));
  peer.sendHeartbeat(9);
  ASSERT_TRUE(peer.waitForEnvelope(MessageType::heartbeat));

  coordinator_->stopListening();
  ASSERT_TRUE(waitUntil([&] { return coordinator_->state() == SessionState::idle(); }));
  EXPECT_EQ(coordinator_->receivedFrameCount(), 3u);

  const int changesBefore = changeCount_.load();
  coordinator_->startListening(0);
  // No drain happens between the call and this check, so startListening itself fires the change
  // callback.
  EXPECT_GT(changeCount_.load(), changesBefore);
  EXPECT_EQ(coordinator_->configuredEndpointSummary(), "0.0.0.0:0");
  EXPECT_EQ(coordinator_->receivedFrameCount(), 0u);
  EXPECT_EQ(coordinator_->peerName(), "");
  EXPECT_FALSE(coordinator_->lastHeartbeatNanoseconds());
  EXPECT_FALSE(coordinator_->lastRenderedFrameTelemetry());
  EXPECT_EQ(coordinator_->renderSourceDescription(), "-");
  ASSERT_TRUE(waitUntil([&] { return coordinator_->state() == SessionState::listening(); }));
}

// After a refused hello fails the session, closing the connection must not turn failed back into
// listening.
TEST_F(CoordinatorSession, ConnectionClosedWhileFailedKeepsTheFailedState) {
  start();
  SessionTestPeer& peer = connectAndGreet();
  peer.sendHello(3);
  ASSERT_TRUE(waitUntil([&] { return coordinator_->state().kind == SessionState::Kind::failed; }));
  peer.close();
  // Waits for the clear and for an empty main queue, then sleeps and drains once more to catch any
  // late task from the closed connection.
  ASSERT_TRUE(waitUntil([&] { return !frameStore_.hasUnreadFrame() && main_.pendingCount() == 0; }));
  std::this_thread::sleep_for(50ms);
  main_.drain();
  EXPECT_EQ(coordinator_->state(), SessionState::failed("unsupported protocol version"));
}

// A heartbeat whose sender closes before the reply goes out must neither fail the session nor
// record an error.
TEST_F(CoordinatorSession, AReplyToASenderThatJustLeftLeavesTheSessionListening) {
  start();
  SessionTestPeer& peer = connectAndGreet();
  peer.sendHeartbeat(1);
  peer.close();
  // The heartbeat and the end of the connection both wait for this thread; the reply then finds no
  // sender.
  ASSERT_TRUE(waitUntilPendingMainTasks(2));
  main_.drain();
  ASSERT_TRUE(waitUntil([&] { return coordinator_->state() == SessionState::listening(); }));
  // Runs an empty task synchronously on the listener's queue so work it queued earlier has
  // finished, then drains anything that work posted to the main thread.
  listener_->queue().sync([] {});
  main_.drain();
  EXPECT_EQ(coordinator_->state(), SessionState::listening());
  EXPECT_FALSE(coordinator_->lastErrorMessage());
}

// Holds a port of one kind so that the receiver cannot bind it.
class PortHolder {
 public:
  // Port 0 asks for a system-chosen port, which getsockname then reads back. Stream sockets also
  // listen, so the TCP port is actively held.
  PortHolder(int type, std::uint16_t port = 0) : descriptor_(socket(AF_INET, type, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bound_ = bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (type == SOCK_STREAM) listen(descriptor_, 1);
    socklen_t length = sizeof address;
    getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~PortHolder() { close(descriptor_); }
  std::uint16_t port() const { return port_; }
  bool bound() const { return bound_; }

 private:
  int descriptor_;
  std::uint16_t port_ = 0;
  bool bound_ = false;
};

// A taken UDP port only records an error prefixed "UDP video listener: " while the session keeps
// listening. A taken TCP port fails the session with the same message as lastErrorMessage. Either
// way the configured endpoint shows the requested port.
TEST_F(CoordinatorSession, ListenerErrorsFailTheSessionButDatagramErrorsOnlyReportThemselves) {
  struct Case {
    const char* name;
    int takenType;
    bool sessionFails;
  };
  for (const Case& testCase : {Case{"UDP port taken", SOCK_DGRAM, false}, Case{"TCP port taken", SOCK_STREAM, true}}) {
    SCOPED_TRACE(testCase.name);
    const PortHolder taken(testCase.takenType);
    create();
    coordinator_->startListening(taken.port());
    ASSERT_TRUE(waitUntil([&] { return coordinator_->lastErrorMessage().has_value(); }));
    if (testCase.sessionFails) {
      ASSERT_TRUE(waitUntil([&] { return coordinator_->state().kind == SessionState::Kind::failed; }));
      EXPECT_EQ(coordinator_->state().message, *coordinator_->lastErrorMessage());
    } else {
      EXPECT_EQ(coordinator_->lastErrorMessage()->rfind("UDP video listener: ", 0), 0u) << *coordinator_->lastErrorMessage();
      ASSERT_TRUE(waitUntil([&] { return coordinator_->state() == SessionState::listening(); }));
    }
    EXPECT_EQ(coordinator_->configuredEndpointSummary(), "0.0.0.0:" + std::to_string(taken.port()));
    coordinator_.reset();
  }
}

// The machine has no capture card; this one only lets the test play the device's part.
class ScriptedCaptureCardService final : public CaptureCardService {
 public:
  std::vector<CaptureDevice> availableDevices() const override { return {{"Capture One", "usb-1"}}; }
  // Access is granted at once and start reports no error, so the coordinator sees a device that
  // always works.
  void requestAccess(std::function<void(bool granted)> completion) override { completion(true); }
  std::optional<CaptureCardError> start(const CaptureDevice&, std::optional<CaptureCardResolution>) override {
    return std::nullopt;
  }
  void stop() override {}
  bool hasAudio() const override { return false; }
  float audioVolume() const override { return 1; }
  void setAudioVolume(float) override {}
};

// Each capture frame is drawn straight away and counted as received, but gives no rendered-frame
// telemetry. Device-list changes and errors from the service reach the coordinator too.
TEST_F(CoordinatorSession, CaptureCardCallbacksDrawEveryFrameAndCountASample) {
  ScriptedCaptureCardService* captureCards = nullptr;
  // The factory keeps a raw pointer to the service it hands over, so the test can call its
  // callbacks while the coordinator owns it.
  create(nullptr, [&](MainThread&) {
    auto service = std::make_unique<ScriptedCaptureCardService>();
    captureCards = service.get();
    return service;
  });
  ASSERT_NE(captureCards, nullptr);
  EXPECT_EQ(coordinator_->availableCaptureDevices(), (std::vector<CaptureDevice>{{"Capture One", "usb-1"}}));
  render_->prepare();

  // Thirteen frames, indices 0 to 12, are delivered from a separate thread, 16,666,667 ns apart
  // from a one-second base.
  std::thread output([&] {
    for (std::uint64_t index = 0; index <= 12; ++index) {
      const FrameMetadata metadata{index, 1'000'000'000 + index * 16'666'667, std::nullopt, 4, 4, true};
      captureCards->onFrame(PixelBuffer::allocate(PixelBufferFormat::bgra, 4, 4), metadata, PixelFormat::bgra8);
    }
  });
  output.join();
  // All thirteen are rendered by the time the thread joins, before any drain; the received count
  // catches up only once the main thread is drained.
  EXPECT_EQ(renderedIndices().size(), 13u);
  ASSERT_TRUE(waitUntil([&] { return coordinator_->receivedFrameCount() == 13; }));
  EXPECT_FALSE(coordinator_->lastRenderedFrameTelemetry());

  captureCards->onDevicesChanged({});
  ASSERT_TRUE(waitUntil([&] { return coordinator_->availableCaptureDevices().empty(); }));

  // A capture-session failure with detail "unplugged" becomes the failed-state message "Capture
  // session failed: unplugged".
  captureCards->onError(CaptureCardError{CaptureCardError::Kind::captureSessionFailed, "", std::nullopt, "unplugged"});
  ASSERT_TRUE(waitUntil([&] { return coordinator_->state().kind == SessionState::Kind::failed; }));
  EXPECT_EQ(coordinator_->state().message, "Capture session failed: unplugged");
}

// After the coordinator is destroyed, frames and a heartbeat still reaching the live listeners
// trigger nothing, and no reply is sent.
TEST_F(CoordinatorSession, CallbacksDoNothingOnceTheCoordinatorIsGone) {
  start();
  SessionTestPeer& peer = connectAndGreet();
  sendFrames(peer, 0, 4);
  peer.sendCursorDatagram({1, 0.5, 0.5, true, CursorOwnershipIntent::remote, std::nullopt});
  const std::weak_ptr<ReceiverSessionCoordinator> weak = coordinator_;
  coordinator_.reset();
  EXPECT_TRUE(weak.expired());
  sendFrames(peer, 4, 8);
  peer.sendHeartbeat(3);
  std::this_thread::sleep_for(100ms);
  main_.drain();
  EXPECT_EQ(peer.pendingCount(MessageType::heartbeat), 0u);
}

}  // namespace
}  // namespace halvane
