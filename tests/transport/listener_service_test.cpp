/*
 * Drives ListenerService over real local sockets. The fixture starts it on port 0 and records
 * every callback as a short line in an EventLog. Test clients write length-framed messages, and
 * the tests wait for the matching events. Helpers build a hello envelope marked by its sequence
 * number, a video frame whose payload bytes follow their offset, and an audio frame. The tests
 * cover framing across writes, oversized and malformed messages, connection replacement,
 * half-close and reset, reply order and encoding, frame integrity after buffer reuse, and start
 * and stop reports.
 */
#include "transport/listener_service.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "transport/event_log.h"
#include "transport/socket_client.h"
#include "transport/transport_events.h"

namespace halvane {
namespace {

using test::EventLog;
using test::framed;
using test::SocketClient;

// The marker is the envelope's sequence number, which onEnvelope logs as "envelope:<marker>", so a
// test can wait for one particular message.
std::string helloEnvelope(std::uint64_t marker) {
  HelloPayload hello;
  hello.senderName = "sender " + std::to_string(marker);
  hello.requestedProtocolVersion = 2;
  // Two JSON layers: the hello is encoded as the payload of a version 2 envelope, which is itself
  // encoded.
  NetworkEnvelope envelope{2, MessageType::hello, marker, Bytes::copyOf(*encodeJson(hello))};
  return *encodeJson(envelope);
}

std::string videoFrame(std::uint64_t frameIndex, std::size_t payloadSize) {
  BinaryFrameHeader header;
  header.frameIndex = frameIndex;
  header.width = 16;
  header.height = 16;
  header.codec = VideoCodec::h264AVCC;
  std::string payload(payloadSize, '\0');
  // Byte i is i*7 + frameIndex truncated to 8 bits, so a byte from another frame or offset shows
  // up in the integrity check.
  for (std::size_t index = 0; index < payloadSize; ++index) payload[index] = static_cast<char>(index * 7 + frameIndex);
  // An empty VPS with SPS and PPS; the frames test expects vps to decode as absent and sps as
  // "sps".
  auto message = BinaryFrameWire::serialize(header, Bytes(), Bytes::copyOf("sps"), Bytes::copyOf("pps"),
                                            Bytes::copyOf(payload));
  return std::string(message->text());
}

std::string audioFrame(std::uint64_t packetIndex) {
  BinaryAudioHeader header;
  header.packetIndex = packetIndex;
  header.frameCount = 2;
  return std::string(BinaryAudioWire::serialize(header, Bytes::copyOf("\1\0\2\0\3\0\4\0"))->text());
}

class ListenerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callbacks are installed before startListening so the first state reports are caught. The
    // port is read only after "state:1", because port 0 leaves the choice of port to the system.
    install(service, log);
    service.startListening(0);
    ASSERT_TRUE(log.waitFor("state:1"));
    port = service.listeningPort();
  }

  void install(ListenerService& target, EventLog& events) {
    target.onStateChange = [&events](bool listening) { events.add(listening ? "state:1" : "state:0"); };
    target.onConnectionClosed = [&events] { events.add("closed"); };
    target.onEnvelope = [&events](NetworkEnvelope envelope) {
      events.add("envelope:" + std::to_string(envelope.sequenceNumber));
    };
    // Frames are kept as well as logged. The callback runs on the service's thread while the test
    // reads frames, hence framesMutex.
    target.onBinaryVideoFrame = [this, &events](BinaryVideoFrame frame) {
      {
        std::lock_guard guard(framesMutex);
        frames.push_back(frame);
      }
      events.add("video:" + std::to_string(frame.header.frameIndex));
    };
    target.onBinaryAudioFrame = [&events](BinaryAudioFrame frame) {
      events.add("audio:" + std::to_string(frame.header.packetIndex));
    };
    target.onError = [&events](TransportError error) { events.add(test::label(error)); };
  }

  std::vector<std::string> eventsAfterStart() {
    auto events = log.events();
    // Drops the two events every start produces ("state:0", "state:1"), leaving what the test
    // itself caused.
    events.erase(events.begin(), events.begin() + 2);
    return events;
  }

  // Returns only after the hello was delivered, so this connection is the active one when the test
  // continues.
  SocketClient connectActive(std::uint64_t marker) {
    auto client = SocketClient::stream(port);
    client.write(framed(helloEnvelope(marker)));
    EXPECT_TRUE(log.waitFor("envelope:" + std::to_string(marker)));
    return client;
  }

  // Polls, because the byte counter advances on the service's thread with no callback to wait on.
  bool waitForReceivedBytes(std::uint64_t total) {
    return test::eventually([&] { return service.receivedByteCount() >= total; });
  }

  // Declared before the service, so they outlive the callbacks its queue may still be running.
  EventLog log;
  std::uint16_t port = 0;
  std::mutex framesMutex;
  std::vector<BinaryVideoFrame> frames;
  // The name given here comes back as receiverName in the hello ack.
  ListenerService service{"Test Receiver"};
};

TEST_F(ListenerServiceTest, StartReportsStoppedFirstThenListeningOnABoundPort) {
  EXPECT_EQ(log.events(), (std::vector<std::string>{"state:0", "state:1"}));
  EXPECT_NE(port, 0);
  EXPECT_TRUE(service.isListening());
}

TEST_F(ListenerServiceTest, TwoMessagesInOneWriteAreDeliveredInOrder) {
  auto client = SocketClient::stream(port);
  // Both messages arrive in one read, so the service must split them at the frame boundary and
  // keep their order.
  client.write(framed(helloEnvelope(1)) + framed(helloEnvelope(2)));
  ASSERT_TRUE(log.waitFor("envelope:2"));
  EXPECT_EQ(eventsAfterStart(), (std::vector<std::string>{"envelope:1", "envelope:2"}));
}

TEST_F(ListenerServiceTest, MessageSplitOverThreeWritesIsDeliveredOnceAfterTheLast) {
  auto client = SocketClient::stream(port);
  const std::string message = framed(helloEnvelope(7));
  // For example, a 151-byte framed message goes out as 50, 50 and 51 bytes; the last write carries
  // the remainder.
  const std::size_t third = message.size() / 3;
  client.write(message.substr(0, third));
  ASSERT_TRUE(waitForReceivedBytes(third));
  client.write(message.substr(third, third));
  ASSERT_TRUE(waitForReceivedBytes(2 * third));
  // An empty sync task waits for work already queued on the service's queue, so a delivery from
  // the first two parts would be logged by now.
  service.queue().sync([] {});
  EXPECT_TRUE(eventsAfterStart().empty());
  client.write(message.substr(2 * third));
  ASSERT_TRUE(log.waitFor("envelope:7"));
  client.write(framed(helloEnvelope(8)));
  ASSERT_TRUE(log.waitFor("envelope:8"));
  // The earlier parts do not cause a second delivery once later bytes arrive.
  EXPECT_EQ(log.count("envelope:7"), 1u);
}

TEST_F(ListenerServiceTest, LengthAboveTheLimitReportsAndTheConnectionGoesOn) {
  auto client = SocketClient::stream(port);
  // A bare length prefix above the size limit with no body. The service reports it, and the next
  // framed message is still read normally.
  client.write(std::string("\x08\x00\x00\x01", 4));
  ASSERT_TRUE(log.waitFor("error:messageTooLarge"));
  client.write(framed(helloEnvelope(3)));
  ASSERT_TRUE(log.waitFor("envelope:3"));
  EXPECT_EQ(eventsAfterStart(), (std::vector<std::string>{"error:messageTooLarge", "envelope:3"}));
}

TEST_F(ListenerServiceTest, MalformedMessagesByKind) {
  struct Case {
    const char* name;
    std::string message;
    std::vector<std::string> expected;
  };
  // Each malformed message is followed by a hello on the same connection. expected lists only the
  // errors the malformed message causes, so an empty list means it produces no event at all.
  const std::vector<Case> cases = {
      {"zero length", "", {"error:decode"}},
      {"bad JSON", "{\"version\":2,", {"error:decode"}},
      {"short non-magic", "LX", {"error:decode"}},
      {"bad LXVF header", std::string("LXVF\0\0\0\0\2{}", 11), {}},
      {"8-byte LXVF", std::string("LXVF\0\0\0\0", 8), {}},
      {"bad LXAF header", std::string("LXAF\0\0\0\0\1x", 10), {}},
      {"version 3", *encodeJson(NetworkEnvelope{3, MessageType::hello, 0, Bytes::copyOf("{}")}),
       {"error:unsupportedVersion:3:2"}},
  };
  auto client = SocketClient::stream(port);
  std::uint64_t marker = 100;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Events on one connection arrive in order, so once the previous hello was seen, nothing from
    // that case is still to come.
    log.clear();
    client.write(framed(test.message) + framed(helloEnvelope(++marker)));
    ASSERT_TRUE(log.waitFor("envelope:" + std::to_string(marker)));
    auto expected = test.expected;
    expected.push_back("envelope:" + std::to_string(marker));
    EXPECT_EQ(log.events(), expected);
  }
}

TEST_F(ListenerServiceTest, SecondConnectionReplacesTheFirstWithAnEmptyBuffer) {
  auto first = connectActive(1);
  // Half a message on the first connection must not prefix the second connection's bytes.
  const std::string partial = framed(helloEnvelope(99)).substr(0, 20);
  const auto before = service.receivedByteCount();
  first.write(partial);
  // Waits until the partial bytes were read, so they sit in the first connection's buffer when the
  // second one arrives.
  ASSERT_TRUE(waitForReceivedBytes(before + partial.size()));

  auto second = SocketClient::stream(port);
  second.write(framed(helloEnvelope(2)));
  ASSERT_TRUE(log.waitFor("envelope:2"));
  // The service closes the replaced connection. The event list below shows no "closed" callback
  // for it, and the unfinished message 99 is never delivered.
  EXPECT_TRUE(first.waitForPeerClose());
  EXPECT_EQ(eventsAfterStart(), (std::vector<std::string>{"envelope:1", "envelope:2"}));
}

TEST_F(ListenerServiceTest, HalfCloseReportsClosedOnceAfterTheFinalData) {
  auto client = SocketClient::stream(port);
  client.write(framed(helloEnvelope(1)) + framed(audioFrame(5)));
  // Only the client's write side is shut. Both buffered messages must be delivered before
  // "closed", and the service then closes its side too.
  client.halfClose();
  ASSERT_TRUE(log.waitFor("closed"));
  // Flushes queued work so that a second "closed" would already be in the list.
  service.queue().sync([] {});
  EXPECT_EQ(eventsAfterStart(), (std::vector<std::string>{"envelope:1", "audio:5", "closed"}));
  EXPECT_TRUE(client.waitForPeerClose());
}

TEST_F(ListenerServiceTest, SendWithoutAConnectionReportsNoActiveConnection) {
  // No client has connected, so the request has no connection to go out on.
  service.sendKeyFrameRequest(12, std::string("decode failed"));
  ASSERT_TRUE(log.waitFor("error:noActiveConnection"));
}

TEST_F(ListenerServiceTest, RepliesGoOutWholeAndInCallOrder) {
  auto client = connectActive(1);
  ReceiverDisplayMetrics metrics{1512, 982, 3024, 1964, 2, 120};
  service.sendHelloAck(true, std::nullopt, metrics, VideoTransportMode::udp);
  // The transmit timestamp is filled in by the service when it sends, so it is only checked to be
  // nonzero.
  service.sendHeartbeatReply(11, 22, 33, std::nullopt, std::nullopt, std::nullopt, 44);
  service.sendKeyFrameRequest(55, std::string("broken"));

  // Each readMessage returns one framed message; their order on the socket must match the order of
  // the send calls.
  auto ack = client.readMessage();
  auto heartbeat = client.readMessage();
  auto keyFrame = client.readMessage();
  ASSERT_TRUE(ack && heartbeat && keyFrame);

  auto ackEnvelope = decodeJson<NetworkEnvelope>(*ack);
  ASSERT_TRUE(ackEnvelope);
  EXPECT_EQ(ackEnvelope->type, MessageType::helloAck);
  EXPECT_EQ(ackEnvelope->version, 2);
  // The reply carries sequence number 0, not the hello's marker.
  EXPECT_EQ(ackEnvelope->sequenceNumber, 0u);
  auto ackPayload = decodeJson<HelloAckPayload>(ackEnvelope->payload.text());
  ASSERT_TRUE(ackPayload);
  EXPECT_TRUE(ackPayload->accepted);
  EXPECT_EQ(ackPayload->receiverName, "Test Receiver");
  EXPECT_EQ(ackPayload->displayMetrics, metrics);
  EXPECT_EQ(ackPayload->negotiatedVideoTransport, VideoTransportMode::udp);

  auto heartbeatEnvelope = decodeJson<NetworkEnvelope>(*heartbeat);
  ASSERT_TRUE(heartbeatEnvelope);
  EXPECT_EQ(heartbeatEnvelope->type, MessageType::heartbeat);
  auto heartbeatPayload = decodeJson<HeartbeatPayload>(heartbeatEnvelope->payload.text());
  ASSERT_TRUE(heartbeatPayload);
  EXPECT_EQ(heartbeatPayload->originTimestampNanoseconds, 11u);
  EXPECT_EQ(heartbeatPayload->receiveTimestampNanoseconds, 22u);
  EXPECT_EQ(heartbeatPayload->renderedFrameIndex, 33u);
  EXPECT_EQ(heartbeatPayload->renderedFrameReceiverTimestampNanoseconds, 44u);
  EXPECT_GT(heartbeatPayload->transmitTimestampNanoseconds, 0u);

  auto keyFrameEnvelope = decodeJson<NetworkEnvelope>(*keyFrame);
  ASSERT_TRUE(keyFrameEnvelope);
  EXPECT_EQ(keyFrameEnvelope->type, MessageType::requestKeyFrame);
  auto request = decodeJson<KeyFrameRequestPayload>(keyFrameEnvelope->payload.text());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->failedFrameIndex, 55u);
  EXPECT_EQ(request->reason, "broken");
}

TEST_F(ListenerServiceTest, ReplyThatCannotBeEncodedIsReported) {
  auto client = connectActive(1);
  ReceiverDisplayMetrics metrics;
  // JSON has no infinity, so the ack cannot be encoded and the service reports error:encode.
  metrics.backingScaleFactor = std::numeric_limits<double>::infinity();
  service.sendHelloAck(true, std::nullopt, metrics, std::nullopt);
  ASSERT_TRUE(log.waitFor("error:encode"));
}

TEST_F(ListenerServiceTest, FramesStayIntactAfterTheBufferMovesOn) {
  auto client = SocketClient::stream(port);
  std::string stream;
  for (std::uint64_t index = 1; index <= 40; ++index) {
    // Forty frames of about 300 KB, each 101 bytes larger than the last, with an audio frame after
    // every tenth, sent in one write. The receive buffer moves on many times while earlier frames
    // are still held in frames.
    stream += framed(videoFrame(index, 300'000 + index * 101));
    if (index % 10 == 0) stream += framed(audioFrame(index));
  }
  client.write(stream);
  ASSERT_TRUE(log.waitFor("video:40"));
  std::lock_guard guard(framesMutex);
  ASSERT_EQ(frames.size(), 40u);
  for (std::uint64_t index = 1; index <= 40; ++index) {
    const auto& frame = frames[index - 1];
    ASSERT_EQ(frame.header.frameIndex, index);
    ASSERT_EQ(frame.payload.size(), 300'000 + index * 101);
    ASSERT_TRUE(frame.sps && frame.pps);
    EXPECT_EQ(frame.sps->text(), "sps");
    EXPECT_FALSE(frame.vps);
    bool intact = true;
    for (std::size_t offset = 0; offset < frame.payload.size(); ++offset) {
      // Checks every byte against videoFrame's pattern, so a payload overwritten when the buffer
      // was reused fails here.
      intact = intact && frame.payload[offset] == static_cast<std::uint8_t>(offset * 7 + index);
    }
    EXPECT_TRUE(intact) << "frame " << index;
  }
  EXPECT_EQ(log.count("audio:40"), 1u);
  // Each received byte was moved at most once after the kernel's copy.
  EXPECT_LE(service.relocatedByteCount(), service.receivedByteCount());
}

TEST_F(ListenerServiceTest, PeerResettingMidMessageLeavesTheListenerServing) {
  {
    auto hostile = SocketClient::stream(port);
    // A length prefix followed by a million body bytes that leave the message unfinished; with the
    // 4-byte prefix that is 1,000,004 bytes received before the reset.
    hostile.write(std::string("\x08\x00\x00\x00", 4) + std::string(1'000'000, 'x'));
    ASSERT_TRUE(waitForReceivedBytes(1'000'004));
    hostile.reset();
  }
  // The reset shows up as a system error rather than "closed", and the listener keeps accepting
  // new clients.
  ASSERT_TRUE(log.waitFor("error:system"));
  auto next = SocketClient::stream(port);
  next.write(framed(helloEnvelope(4)));
  ASSERT_TRUE(log.waitFor("envelope:4"));
  EXPECT_EQ(log.count("closed"), 0u);
}

TEST_F(ListenerServiceTest, StopDropsTheConnectionWithoutReportingItClosed) {
  auto client = connectActive(1);
  service.stopListening();
  // The second "state:0": the first one came from SetUp's start.
  ASSERT_TRUE(log.waitFor("state:0", 2));
  EXPECT_FALSE(service.isListening());
  EXPECT_TRUE(client.waitForPeerClose());
  // Flushes queued work so that a late "closed" would be visible.
  service.queue().sync([] {});
  EXPECT_EQ(log.count("closed"), 0u);
  // A restart reports stopped first, then listening again.
  log.clear();
  service.startListening(0);
  ASSERT_TRUE(log.waitFor("state:1"));
  // A restart reports stopped, then listening, just like the first start.
  EXPECT_EQ(log.events(), (std::vector<std::string>{"state:0", "state:1"}));
}

TEST(ListenerServiceStartTest, UnusablePortsReportStoppedAndAnError) {
  // The blocker supplies a port on which starting is expected to fail with error:system. 70,000 is
  // above the largest TCP port, 65,535, and -1 is negative; both are expected as
  // error:invalidEndpoint.
  test::PortBlocker blocker(SOCK_STREAM);
  struct Case {
    int port;
    std::string error;
  };
  for (const Case& test : {Case{blocker.port(), "error:system"}, Case{70'000, "error:invalidEndpoint"},
                           Case{-1, "error:invalidEndpoint"}}) {
    SCOPED_TRACE(test.port);
    EventLog log;
    ListenerService service;
    service.onStateChange = [&log](bool listening) { log.add(listening ? "state:1" : "state:0"); };
    service.onError = [&log](TransportError error) { log.add(test::label(error)); };
    service.startListening(test.port);
    ASSERT_TRUE(log.waitFor(test.error));
    // A failed start reports stopped twice: once at the start, as every start does, and again when
    // it fails, followed by the error.
    EXPECT_EQ(log.events(), (std::vector<std::string>{"state:0", "state:0", test.error}));
    EXPECT_FALSE(service.isListening());
  }
}

}  // namespace
}  // namespace halvane
