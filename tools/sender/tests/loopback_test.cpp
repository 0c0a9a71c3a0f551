/*
 * Runs a real SenderSession against a TestReceiver on loopback and checks the whole exchange. It
 * covers the hello and ack, and video as binary stream frames, UDP chunks or JSON envelopes. It
 * also covers heartbeat replies feeding latency and clock-offset figures, key-frame requests,
 * fault options, reconnects, frame logs, coded-stream files and exit codes. RunningSender runs the
 * session on its own thread. ReceiverSide plays the receiver and notes audio, cursor, heartbeat
 * and version-error traffic as it passes. Each test stops the sender and reads counters and
 * figures from the SenderOutcome report.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "decode_helpers.h"
#include "protocol/binary_wire.h"
#include "sender_session.h"
#include "support/clock.h"
#include "test_receiver.h"

namespace halvane::sender {
namespace {

using testing::TestReceiver;

// The simulated receiver clock runs 1 s ahead of ours, in nanoseconds.
constexpr std::uint64_t kReceiverClockAhead = 1'000'000'000;
// The simulated receiver stores a frame 5 ms after it arrives.
constexpr std::uint64_t kStoreDelay = 5'000'000;

// A long key-frame interval means later key frames in a test come from requests or reconnects. The
// tests end each run with stop or a failure.
SenderOptions loopbackOptions(std::uint16_t port, VideoCarrier carrier) {
  SenderOptions options;
  options.port = port;
  options.senderName = "loopback";
  options.carrier = carrier;
  options.width = 320;
  options.height = 240;
  options.framesPerSecond = 30;
  options.bitrateBitsPerSecond = 500'000;
  options.keyFrameInterval = 1000;
  options.durationSeconds = 0;
  return options;
}

// The sender running on its own thread; stopped and waited for when it goes out of scope.
class RunningSender {
 public:
  // Assumes the producer is created. run starts at once on its own thread through
  // std::launch::async.
  explicit RunningSender(const SenderOptions& options, SentVideoRecords records = {}) {
    auto created = VideoProducer::create(options);
    session_ = std::make_unique<SenderSession>(options, std::move(std::get<std::unique_ptr<VideoProducer>>(created)),
                                               std::move(records));
    outcome_ = std::async(std::launch::async, [this] { return session_->run(false); });
  }
  // If an ASSERT leaves early, this stops the session. Otherwise the future's destructor would
  // block waiting for a run that never ends.
  ~RunningSender() {
    if (outcome_.valid()) finish();
  }

  // stop must come before get, because get waits for run to return. After get, the future is no
  // longer valid, so the destructor does nothing.
  SenderOutcome finish() {
    session_->stop();
    return outcome_.get();
  }

  // The outcome of a run that ends by itself; nothing when it has not ended within the timeout.
  std::optional<SenderOutcome> waitForEnd() {
    // A run that should end by itself but has not within kTimeout yields nothing rather than
    // hanging the test.
    if (outcome_.wait_for(TestReceiver::kTimeout) != std::future_status::ready) return std::nullopt;
    return outcome_.get();
  }

 private:
  std::unique_ptr<SenderSession> session_;
  std::future<SenderOutcome> outcome_;
};

// Holds one frame in a common form, whichever carrier delivered it.
struct ReceivedFrame {
  std::uint64_t frameIndex = 0;
  std::uint64_t timestampNanoseconds = 0;
  bool isKeyFrame = false;
  VideoCodec codec = VideoCodec::h264AVCC;
  std::optional<Bytes> sps;
  std::optional<Bytes> pps;
  Bytes payload;
};

ReceivedFrame fromBinary(const BinaryVideoFrame& frame) {
  return {frame.header.frameIndex, frame.header.timestampNanoseconds, frame.header.isKeyFrame, frame.header.codec,
          frame.sps, frame.pps, frame.payload};
}

// Reads the stream and the datagram socket the way a receiver would, noting along the way whether
// the sound and pointer traffic parsed.
class ReceiverSide {
 public:
  // Holds a reference to the receiver, which must outlive this object.
  ReceiverSide(TestReceiver& receiver, VideoCarrier carrier) : receiver_(receiver), carrier_(carrier) {}

  // Set as soon as any audio frame parses while stream messages are read.
  bool audioParsed = false;
  // Set when a cursor datagram parses, either in readCursorDatagram or while UDP frames are read.
  bool cursorParsed = false;
  // Transmit timestamps of each heartbeat seen, in arrival order.
  std::vector<std::uint64_t> heartbeatTransmits;
  // Envelopes refused by acceptEnvelope, for example those with the wrong protocol version.
  std::vector<ProtocolError> versionErrors;

  // Accepts the next connection, reads its hello and answers. A refusal carries the reason that
  // the exit test looks for. The ack always names TCP as the negotiated transport.
  std::optional<HelloPayload> acceptHello(bool accept = true) {
    if (!receiver_.accept()) return std::nullopt;
    const auto envelope = testing::readEnvelope(receiver_, MessageType::hello);
    if (!envelope) return std::nullopt;
    auto hello = decodeJson<HelloPayload>(envelope->payload.text());
    HelloAckPayload ack;
    ack.accepted = accept;
    ack.receiverName = "test receiver";
    if (!accept) ack.reason = "unsupported protocol version";
    ack.negotiatedVideoTransport = VideoTransportMode::tcp;
    receiver_.sendEnvelope(MessageType::helloAck, *encodeJson(ack));
    return hello;
  }

  // Over UDP, frames come from reassembled datagrams. Otherwise stream messages are read and
  // skipped until one is a binary or JSON frame. An undecodable binary frame or the end of the
  // stream gives nothing.
  std::optional<ReceivedFrame> nextFrame() {
    if (carrier_ == VideoCarrier::udp) return nextDatagramFrame();
    while (auto message = nextStreamMessage()) {
      if (NetworkProtocol::classifyStreamMessage(message->span()) == NetworkProtocol::StreamMessageKind::videoFrame) {
        const auto frame = BinaryFrameWire::deserialize(*message);
        if (!frame) return std::nullopt;
        return fromBinary(*frame);
      }
      if (auto frame = jsonFrame(*message)) return frame;
    }
    return std::nullopt;
  }

  // Reads messages until nextStreamMessage records a new heartbeat, discarding anything else in
  // between. Only the transmit time is returned, because a reply needs just that as its origin.
  std::optional<HeartbeatPayload> nextHeartbeat() {
    const std::size_t seen = heartbeatTransmits.size();
    while (nextStreamMessage()) {
      if (heartbeatTransmits.size() > seen) {
        HeartbeatPayload heartbeat;
        heartbeat.transmitTimestampNanoseconds = heartbeatTransmits.back();
        return heartbeat;
      }
    }
    return std::nullopt;
  }

  // Reads up to 1000 datagrams, discarding everything that is not a cursor message, until one
  // parses.
  bool readCursorDatagram() {
    for (int attempt = 0; attempt < 1000 && !cursorParsed; ++attempt) {
      const auto datagram = receiver_.readDatagram();
      if (!datagram) return false;
      if (BinaryCursorWire::deserialize(*datagram)) cursorParsed = true;
    }
    return cursorParsed;
  }

 private:
  // The next stream message; audio frames, heartbeats and version errors are noted as they pass.
  std::optional<Bytes> nextStreamMessage() {
    auto message = receiver_.readMessage();
    if (!message) return std::nullopt;
    const auto kind = NetworkProtocol::classifyStreamMessage(message->span());
    if (kind == NetworkProtocol::StreamMessageKind::audioFrame && BinaryAudioWire::deserialize(*message)) audioParsed = true;
    if (kind == NetworkProtocol::StreamMessageKind::envelope) {
      const auto accepted = NetworkProtocol::acceptEnvelope(message->text());
      if (const auto* error = std::get_if<ProtocolError>(&accepted)) versionErrors.push_back(*error);
      if (const auto* envelope = std::get_if<NetworkEnvelope>(&accepted); envelope && envelope->type == MessageType::heartbeat) {
        if (const auto heartbeat = decodeJson<HeartbeatPayload>(envelope->payload.text())) {
          heartbeatTransmits.push_back(heartbeat->transmitTimestampNanoseconds);
        }
      }
    }
    return message;
  }

  // JSON frames nest twice: the envelope payload is a VideoPacket, and the packet's payload is an
  // EncodedFrame.
  static std::optional<ReceivedFrame> jsonFrame(const Bytes& message) {
    if (NetworkProtocol::classifyStreamMessage(message.span()) != NetworkProtocol::StreamMessageKind::envelope) return std::nullopt;
    const auto accepted = NetworkProtocol::acceptEnvelope(message.text());
    const auto* envelope = std::get_if<NetworkEnvelope>(&accepted);
    if (!envelope || envelope->type != MessageType::videoFrame) return std::nullopt;
    const auto packet = decodeJson<VideoPacket>(envelope->payload.text());
    if (!packet) return std::nullopt;
    const auto encoded = decodeJson<EncodedFrame>(packet->payload.text());
    if (!encoded) return std::nullopt;
    return ReceivedFrame{packet->metadata.frameIndex, packet->metadata.timestampNanoseconds, encoded->isKeyFrame,
                         encoded->codec, encoded->h264SPS, encoded->h264PPS, encoded->payload};
  }

  // Reassembles chunked frames. Each datagram's chunk goes into a slot list for its frame, sized
  // to chunkCount. Once every slot of a frame is filled, the parts are joined in index order and
  // decoded. For example, chunks 2, 0, 1 of a three-chunk frame complete it on the third datagram.
  // Cursor datagrams are noted and skipped.
  std::optional<ReceivedFrame> nextDatagramFrame() {
    for (int datagramCount = 0; datagramCount < 100'000; ++datagramCount) {
      const auto datagram = receiver_.readDatagram();
      if (!datagram) return std::nullopt;
      if (BinaryCursorWire::deserialize(*datagram)) {
        cursorParsed = true;
        continue;
      }
      const auto chunk = VideoDatagramWire::deserialize(*datagram);
      if (!chunk) continue;
      auto& parts = chunks_[chunk->frameIndex];
      parts.resize(static_cast<std::size_t>(chunk->chunkCount));
      parts[static_cast<std::size_t>(chunk->chunkIndex)] = chunk->payload;
      if (std::all_of(parts.begin(), parts.end(), [](const auto& part) { return part.has_value(); })) {
        std::string joined;
        for (const auto& part : parts) joined += part->text();
        // A completed frame is erased. Partial frames with missing chunks stay in the map.
        chunks_.erase(chunk->frameIndex);
        const auto frame = BinaryFrameWire::deserialize(Bytes::copyOf(joined));
        if (!frame) return std::nullopt;
        return fromBinary(*frame);
      }
    }
    return std::nullopt;
  }

  TestReceiver& receiver_;
  VideoCarrier carrier_;
  // Partial chunks keyed by frame index; an empty slot means that chunk has not arrived.
  std::map<std::uint64_t, std::vector<std::optional<Bytes>>> chunks_;
};

class SenderLoopback : public ::testing::TestWithParam<VideoCarrier> {};

TEST_P(SenderLoopback, HelloVideoHeartbeatsAndKeyFrameRequests) {
  const VideoCarrier carrier = GetParam();
  TestReceiver receiver;
  ASSERT_NE(receiver.port(), 0);
  RunningSender sender(loopbackOptions(receiver.port(), carrier));
  ReceiverSide side(receiver, carrier);

  const auto hello = side.acceptHello();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->senderName, "loopback");
  EXPECT_EQ(hello->requestedProtocolVersion, 2);
  // The hello asks for UDP only on the UDP carrier; TCP and JSON both ask for TCP.
  EXPECT_EQ(hello->preferredVideoTransport, carrier == VideoCarrier::udp ? VideoTransportMode::udp : VideoTransportMode::tcp);
  EXPECT_EQ(hello->targetWidth, 320);
  EXPECT_EQ(hello->targetHeight, 240);

  const auto first = side.nextFrame();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isKeyFrame);
  EXPECT_EQ(first->codec, VideoCodec::h264AVCC);
  ASSERT_TRUE(first->sps && first->pps);
  // Decoding the first frame on its own shows that it carries everything a decoder needs to start.
  const auto decoded = testing::decodeH264Avcc(*first->sps, *first->pps, {first->payload});
  EXPECT_FALSE(decoded.failed);
  EXPECT_EQ(decoded.pictures, 1);
  EXPECT_EQ(decoded.width, 320);

  // A heartbeat answered as a receiver whose clock runs 1 s ahead, reporting the first frame as
  // stored 5 ms after its capture.
  const auto heartbeat = side.nextHeartbeat();
  ASSERT_TRUE(heartbeat);
  // The receiver's current time on its own clock: our monotonic time plus the 1 s lead.
  const std::uint64_t receiverNow = monotonicNanoseconds() + kReceiverClockAhead;
  HeartbeatPayload reply;
  reply.originTimestampNanoseconds = heartbeat->transmitTimestampNanoseconds;
  reply.receiveTimestampNanoseconds = receiverNow;
  reply.transmitTimestampNanoseconds = receiverNow;
  reply.renderedFrameIndex = first->frameIndex;
  reply.renderedFrameSenderTimestampNanoseconds = first->timestampNanoseconds;
  // Arrival and storage are stated on the receiver clock. With the 1 s offset removed,
  // capture-to-store comes to the 5 ms store delay.
  reply.renderedFrameReceiverArrivalTimestampNanoseconds = first->timestampNanoseconds + kReceiverClockAhead;
  reply.renderedFrameReceiverTimestampNanoseconds = first->timestampNanoseconds + kReceiverClockAhead + kStoreDelay;
  ASSERT_TRUE(receiver.sendEnvelope(MessageType::heartbeat, *encodeJson(reply)));

  KeyFrameRequestPayload request;
  // Names the frame after the first as lost, the way a receiver would after a decode error.
  request.failedFrameIndex = first->frameIndex + 1;
  request.reason = "decoder lost reference state";
  request.requestedAtNanoseconds = receiverNow;
  ASSERT_TRUE(receiver.sendEnvelope(MessageType::requestKeyFrame, *encodeJson(request)));
  std::optional<ReceivedFrame> key;
  // Waits up to 300 frames for the requested key frame; each frame must come after the first.
  for (int frames = 0; frames < 300 && !key; ++frames) {
    auto frame = side.nextFrame();
    ASSERT_TRUE(frame);
    EXPECT_GT(frame->frameIndex, first->frameIndex);
    if (frame->isKeyFrame) key = std::move(frame);
  }
  ASSERT_TRUE(key);
  EXPECT_TRUE(testing::decodeH264Avcc(*key->sps, *key->pps, {key->payload}).pictures == 1);

  // Over UDP the cursor was already noted while frames were read. The stream carriers must read
  // the datagram socket for it.
  if (carrier != VideoCarrier::udp) {
    EXPECT_TRUE(side.readCursorDatagram());
  }
  // Reading another heartbeat also passes more stream messages. On UDP this is where any audio
  // gets noted.
  EXPECT_TRUE(side.nextHeartbeat());
  EXPECT_TRUE(side.audioParsed);
  EXPECT_TRUE(side.cursorParsed);

  const SenderOutcome outcome = sender.finish();
  EXPECT_EQ(outcome.exitCode, SenderExitCode::completed);
  EXPECT_FALSE(outcome.report.failure);
  const SenderReport& report = outcome.report;
  EXPECT_EQ(report.counters.keyFrameRequestsReceived, 1u);
  // At least two key frames: the first frame and the requested one.
  EXPECT_GE(report.counters.keyFramesSent, 2u);
  EXPECT_GE(report.counters.framesSent, 2u);
  EXPECT_EQ(report.counters.heartbeatRepliesReceived, 1u);
  EXPECT_EQ(report.framesReported, 1u);
  ASSERT_EQ(report.latencyMilliseconds.samples, 1u);
  ASSERT_TRUE(report.roundTripMilliseconds.p50 && report.clockOffsetMilliseconds && report.latencyMilliseconds.p50);
  // The offset is exact up to half the round trip, so is the latency.
  const double halfRoundTrip = *report.roundTripMilliseconds.p50 / 2 + 0.001;
  EXPECT_NEAR(*report.clockOffsetMilliseconds, 1000.0, halfRoundTrip);
  EXPECT_NEAR(*report.latencyMilliseconds.p50, 5.0, halfRoundTrip);
  if (carrier == VideoCarrier::udp) {
    // Chunk counts apply only when video travels as datagrams.
    EXPECT_GT(report.counters.chunksSent, 0u);
  }
}

// Each carrier gets a readable name in the test output.
INSTANTIATE_TEST_SUITE_P(Carriers, SenderLoopback,
                         ::testing::Values(VideoCarrier::tcp, VideoCarrier::udp, VideoCarrier::json),
                         [](const auto& info) {
                           switch (info.param) {
                             case VideoCarrier::tcp: return "tcp";
                             case VideoCarrier::udp: return "udp";
                             default: return "json";
                           }
                         });

TEST(SenderFaults, CorruptedFramesAndBadVersionHeartbeats) {
  TestReceiver receiver;
  SenderOptions options = loopbackOptions(receiver.port(), VideoCarrier::tcp);
  // Every second frame is corrupted, and every second heartbeat has a bad version.
  options.corruptEvery = 2;
  options.badVersionEvery = 2;
  RunningSender sender(options);
  ReceiverSide side(receiver, VideoCarrier::tcp);
  ASSERT_TRUE(side.acceptHello());

  const auto first = side.nextFrame();
  const auto second = side.nextFrame();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->sps && first->pps);
  EXPECT_FALSE(testing::decodeH264Avcc(*first->sps, *first->pps, {first->payload}).failed);
  // The first frame decodes alone. Adding the second must fail, so the test expects the second
  // frame to be the corrupted one.
  EXPECT_TRUE(testing::decodeH264Avcc(*first->sps, *first->pps, {first->payload, second->payload}).failed);

  // Reads up to ten heartbeats until a version error appears. The bad heartbeat must carry version
  // 3, while the hello asks for 2.
  for (int heartbeats = 0; heartbeats < 10 && side.versionErrors.empty(); ++heartbeats) ASSERT_TRUE(side.nextHeartbeat());
  ASSERT_FALSE(side.versionErrors.empty());
  EXPECT_EQ(side.versionErrors.front().received, 3);

  const SenderOutcome outcome = sender.finish();
  EXPECT_GE(outcome.report.counters.framesCorrupted, 1u);
  EXPECT_GE(outcome.report.counters.badVersionHeartbeatsSent, 1u);
}

TEST(SenderFaults, ReconnectsWithANewHelloAndAKeyFrame) {
  TestReceiver receiver;
  SenderOptions options = loopbackOptions(receiver.port(), VideoCarrier::tcp);
  // The sender drops its connection and reconnects every half second.
  options.reconnectEverySeconds = 0.5;
  RunningSender sender(options);
  ReceiverSide side(receiver, VideoCarrier::tcp);
  ASSERT_TRUE(side.acceptHello());
  const auto before = side.nextFrame();
  ASSERT_TRUE(before);

  // The sender may move on once more before a frame made it out; every new connection must begin
  // with a key frame all the same.
  std::optional<ReceivedFrame> after;
  // Each pass accepts a new connection. Up to five are tried because a reconnect can happen before
  // any frame leaves.
  for (int connection = 0; connection < 5 && !after; ++connection) {
    ASSERT_TRUE(side.acceptHello());
    after = side.nextFrame();
  }
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->isKeyFrame);
  // Frame indices carry on across connections rather than restarting.
  EXPECT_GT(after->frameIndex, before->frameIndex);
  EXPECT_FALSE(testing::decodeH264Avcc(*after->sps, *after->pps, {after->payload}).failed);

  const SenderOutcome outcome = sender.finish();
  EXPECT_EQ(outcome.exitCode, SenderExitCode::completed);
  EXPECT_GE(outcome.report.counters.reconnects, 1u);
}

TEST(SenderFaults, DroppedChunksNeverLeave) {
  TestReceiver receiver;
  SenderOptions options = loopbackOptions(receiver.port(), VideoCarrier::udp);
  // A probability of 1 drops every chunk, while heartbeats still flow over the stream.
  options.dropChunkProbability = 1;
  RunningSender sender(options);
  ReceiverSide side(receiver, VideoCarrier::udp);
  ASSERT_TRUE(side.acceptHello());
  // Two heartbeats give the sender time to produce frames whose chunks all get dropped.
  ASSERT_TRUE(side.nextHeartbeat());
  ASSERT_TRUE(side.nextHeartbeat());
  const SenderOutcome outcome = sender.finish();
  EXPECT_EQ(outcome.report.counters.chunksSent, 0u);
  EXPECT_GT(outcome.report.counters.chunksDropped, 0u);
}

TEST(SenderFrameLog, NamesEachFrameSentWithItsHandOffTime) {
  const std::string path = ::testing::TempDir() + "halvane_send_frame_log.csv";
  TestReceiver receiver;
  // Taken before the sender starts, this bounds the first logged send time from below.
  const std::uint64_t before = monotonicNanoseconds();
  std::vector<std::uint64_t> received;
  {
    // The first slot of SentVideoRecords is the frame log; the coded-stream test fills the second.
    RunningSender sender(loopbackOptions(receiver.port(), VideoCarrier::tcp),
                         SentVideoRecords{std::make_unique<FrameSendLog>(path), nullptr});
    ReceiverSide side(receiver, VideoCarrier::tcp);
    ASSERT_TRUE(side.acceptHello());
    for (int count = 0; count < 3; ++count) {
      const auto frame = side.nextFrame();
      ASSERT_TRUE(frame);
      received.push_back(frame->frameIndex);
    }
    // Finishing inside the block ends the sender and its records before the log is read.
    sender.finish();
  }
  const std::uint64_t after = monotonicNanoseconds();

  std::ifstream file(path);
  std::string line;
  ASSERT_TRUE(std::getline(file, line));
  EXPECT_EQ(line, "frameIndex,sentNanoseconds");
  std::vector<std::uint64_t> logged;
  std::uint64_t previousSent = before;
  while (std::getline(file, line)) {
    const auto comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    logged.push_back(std::stoull(line.substr(0, comma)));
    const std::uint64_t sent = std::stoull(line.substr(comma + 1));
    // Send times never go backwards and stay within the test's own start and end.
    EXPECT_GE(sent, previousSent);
    EXPECT_LE(sent, after);
    previousSent = sent;
  }
  // The log may hold frames the receiver never read. The three it did read must be the first three
  // logged, in order.
  ASSERT_GE(logged.size(), received.size());
  EXPECT_TRUE(std::equal(received.begin(), received.end(), logged.begin()));
  std::remove(path.c_str());
}

struct CodedStreamCase {
  const char* name;
  VideoCodecChoice codec;
  NalFamily family;
};

class SenderCodedStream : public ::testing::TestWithParam<CodedStreamCase> {};

TEST_P(SenderCodedStream, AStandaloneDecoderReadsEveryFrameSent) {
  const std::string path = ::testing::TempDir() + "halvane_send_stream_" + GetParam().name;
  // Port 0 is a placeholder; the real port is set once the receiver exists.
  SenderOptions options = loopbackOptions(0, VideoCarrier::tcp);
  TestReceiver receiver;
  options.port = receiver.port();
  options.codec = GetParam().codec;
  int received = 0;
  {
    RunningSender sender(options, SentVideoRecords{nullptr, std::make_unique<CodedStreamFile>(path)});
    ReceiverSide side(receiver, VideoCarrier::tcp);
    ASSERT_TRUE(side.acceptHello());
    // Waits for five frames to reach the receiver before stopping the sender.
    for (; received < 5; ++received) ASSERT_TRUE(side.nextFrame());
    sender.finish();
  }

  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> stream{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const auto decoded = testing::decodeAnnexBStream(GetParam().family, stream);
  EXPECT_FALSE(decoded.failed);
  // The file may also hold frames written after the last one read, so it needs at least as many
  // pictures, not exactly as many.
  EXPECT_GE(decoded.pictures, received);
  EXPECT_EQ(decoded.width, options.width);
  EXPECT_EQ(decoded.height, options.height);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Codecs, SenderCodedStream,
                         ::testing::Values(CodedStreamCase{"h264", VideoCodecChoice::h264, NalFamily::h264},
                                           CodedStreamCase{"hevc", VideoCodecChoice::hevc, NalFamily::hevc}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SenderExit, RefusedHelloAndConnectionFailure) {
  {
    TestReceiver receiver;
    RunningSender sender(loopbackOptions(receiver.port(), VideoCarrier::tcp));
    ReceiverSide side(receiver, VideoCarrier::tcp);
    ASSERT_TRUE(side.acceptHello(false));
    const auto outcome = sender.waitForEnd();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exitCode, SenderExitCode::helloRefused);
    ASSERT_TRUE(outcome->report.failure);
    EXPECT_NE(outcome->report.failure->find("unsupported protocol version"), std::string::npos);
    EXPECT_EQ(outcome->report.counters.framesSent, 0u);
  }
  {
    // A receiver is made and destroyed, so its port is no longer listening.
    std::uint16_t closedPort = 0;
    {
      TestReceiver released;
      closedPort = released.port();
    }
    SenderOptions options = loopbackOptions(closedPort, VideoCarrier::tcp);
    auto created = VideoProducer::create(options);
    SenderSession session(options, std::move(std::get<std::unique_ptr<VideoProducer>>(created)));
    // Runs on the test thread, since a failed connect should end the run at once.
    const SenderOutcome outcome = session.run(false);
    EXPECT_EQ(outcome.exitCode, SenderExitCode::connectionFailed);
    EXPECT_TRUE(outcome.report.failure);
  }
}

TEST(SenderExit, ReceiverClosingTheConnectionIsAFailure) {
  TestReceiver receiver;
  RunningSender sender(loopbackOptions(receiver.port(), VideoCarrier::tcp));
  ReceiverSide side(receiver, VideoCarrier::tcp);
  ASSERT_TRUE(side.acceptHello());
  ASSERT_TRUE(side.nextFrame());
  // Closing from the receiver side must end the run by itself as a lost connection.
  receiver.closeConnection();
  const auto outcome = sender.waitForEnd();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->exitCode, SenderExitCode::connectionFailed);
  ASSERT_TRUE(outcome->report.failure);
  EXPECT_NE(outcome->report.failure->find("connection lost"), std::string::npos);
  EXPECT_GE(outcome->report.counters.framesSent, 1u);
}

}  // namespace
}  // namespace halvane::sender
