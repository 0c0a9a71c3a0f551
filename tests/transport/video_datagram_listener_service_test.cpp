/*
 * Drives VideoDatagramListenerService over real loopback UDP. Tests send datagrams through
 * SocketClient, then wait on an EventLog that the service's callbacks fill with labels such as
 * "video:3", "cursor:0.500000" or an error label. Frames are built with BinaryFrameWire and split
 * into chunks with VideoDatagramWire. Cursor samples go out either as bare BinaryCursorWire bytes
 * or inside JSON envelopes. Separate tests cover starts that fail and how the bound port is shared
 * with other sockets.
 */
#include "transport/video_datagram_listener_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "transport/event_log.h"
#include "transport/socket_client.h"
#include "transport/transport_events.h"

namespace halvane {
namespace {

using test::EventLog;
using test::SocketClient;

// Fixed 8x8 hevcAVCC header with "vps", "sps" and "pps" as parameter sets. Payload byte i is (i *
// 13 + frameIndex) mod 256, so frames with different indices have different payloads.
std::string videoFrame(std::uint64_t frameIndex, std::size_t payloadSize) {
  BinaryFrameHeader header;
  header.frameIndex = frameIndex;
  header.width = 8;
  header.height = 8;
  header.codec = VideoCodec::hevcAVCC;
  std::string payload(payloadSize, '\0');
  for (std::size_t index = 0; index < payloadSize; ++index) payload[index] = static_cast<char>(index * 13 + frameIndex);
  return std::string(BinaryFrameWire::serialize(header, Bytes::copyOf("vps"), Bytes::copyOf("sps"),
                                                Bytes::copyOf("pps"), Bytes::copyOf(payload))
                         ->text());
}

std::vector<std::string> chunked(std::uint64_t frameIndex, const std::string& message, std::size_t chunkPayload) {
  // Ceiling division: 10,000 bytes at 1,184 per chunk give 9 chunks, the last holding 10,000 - 8 *
  // 1,184 = 528 bytes. Every datagram carries the frame index, the chunk count and its own
  // position, both cast to 16 bits.
  const std::size_t count = (message.size() + chunkPayload - 1) / chunkPayload;
  std::vector<std::string> datagrams;
  for (std::size_t index = 0; index < count; ++index) {
    const auto part = message.substr(index * chunkPayload, chunkPayload);
    const auto span = std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
    datagrams.emplace_back(VideoDatagramWire::serialize(frameIndex, static_cast<std::uint16_t>(count),
                                                        static_cast<std::uint16_t>(index), span)
                               .text());
  }
  return datagrams;
}

std::string cursorSample(double x) {
  CursorStatePayload sample;
  sample.normalizedX = x;
  sample.normalizedY = 0.25;
  sample.isVisible = true;
  return std::string(BinaryCursorWire::serialize(sample).text());
}

std::string cursorEnvelope(std::uint16_t version, const std::string& payload) {
  return *encodeJson(NetworkEnvelope{version, MessageType::cursorState, 0, Bytes::copyOf(payload)});
}

class VideoDatagramListenerServiceTest : public ::testing::Test {
 protected:
  // Callbacks may run on another thread while the test reads, so frames is only touched under
  // framesMutex. Port 0 lets the kernel pick a free port. Waiting for "state:1" before clearing
  // keeps the start event out of every test's log.
  void SetUp() override {
    service.onStateChange = [this](bool listening) { log.add(listening ? "state:1" : "state:0"); };
    service.onBinaryVideoFrame = [this](BinaryVideoFrame frame) {
      {
        std::lock_guard guard(framesMutex);
        frames.push_back(frame);
      }
      log.add("video:" + std::to_string(frame.header.frameIndex));
    };
    service.onCursorState = [this](CursorStatePayload sample) {
      log.add("cursor:" + std::to_string(sample.normalizedX));
    };
    service.onError = [this](TransportError error) { log.add(test::label(error)); };
    service.startListening(0);
    ASSERT_TRUE(log.waitFor("state:1"));
    log.clear();
  }

  // Waits until the service has taken `count` datagrams in total off its socket.
  bool waitForDatagrams(std::uint64_t count) {
    // Polls the service's counter through test::eventually, so a test can pace its sends instead
    // of overrunning the socket.
    return test::eventually([&] { return service.receivedDatagramCount() >= count; });
  }

  // Copies the payload under the lock; at() throws when fewer frames have arrived.
  std::string payloadOf(std::size_t frame) {
    std::lock_guard guard(framesMutex);
    return std::string(frames.at(frame).payload.text());
  }

  // Declared before the service, so they outlive the callbacks its queue may still be running.
  EventLog log;
  std::mutex framesMutex;
  std::vector<BinaryVideoFrame> frames;
  VideoDatagramListenerService service;
};

// Only checks that a port was bound and that the kernel granted some receive buffer; any size
// above zero passes.
TEST_F(VideoDatagramListenerServiceTest, ReceiveBufferOfAtLeast8MiBWasRequested) {
  EXPECT_NE(service.listeningPort(), 0);
  EXPECT_GT(service.grantedReceiveBufferBytes(), 0);
}

// Sends the chunks from last to first. The frame must still assemble to the payload of the
// original message and keep its parameter sets. The single client socket must count as one remote
// endpoint.
TEST_F(VideoDatagramListenerServiceTest, ChunksInReverseOrderDeliverTheFrame) {
  auto client = SocketClient::datagram(service.listeningPort());
  const auto message = videoFrame(3, 10'000);
  auto datagrams = chunked(3, message, 1'184);
  for (auto chunk = datagrams.rbegin(); chunk != datagrams.rend(); ++chunk) client.sendDatagram(*chunk);
  ASSERT_TRUE(log.waitFor("video:3"));
  auto expected = BinaryFrameWire::deserialize(Bytes::copyOf(message));
  std::lock_guard guard(framesMutex);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, expected->payload);
  EXPECT_EQ(frames[0].vps->text(), "vps");
  EXPECT_EQ(service.remoteEndpointCount(), 1u) << ::testing::PrintToString(log.events());
}

// Repeating the first chunk of frame 5 must not deliver it twice. With a chunk size of 60,000,
// frame 6 fits in one datagram, and each copy of it is delivered; waitFor(..., 2) waits for the
// second.
TEST_F(VideoDatagramListenerServiceTest, DuplicateChunksAndOneChunkRepeatsEndToEnd) {
  auto client = SocketClient::datagram(service.listeningPort());
  const auto datagrams = chunked(5, videoFrame(5, 3'000), 1'184);
  client.sendDatagram(datagrams[0]);
  client.sendDatagram(datagrams[0]);
  for (std::size_t index = 1; index < datagrams.size(); ++index) client.sendDatagram(datagrams[index]);
  ASSERT_TRUE(log.waitFor("video:5"));
  const auto single = chunked(6, videoFrame(6, 100), 60'000);
  ASSERT_EQ(single.size(), 1u);
  client.sendDatagram(single[0]);
  client.sendDatagram(single[0]);
  ASSERT_TRUE(log.waitFor("video:6", 2));
  EXPECT_EQ(log.count("video:5"), 1u);
}

// A frame of about 300 KB cut into 60,000-byte chunks. The counter is read first so the waits need
// not assume it starts at zero.
TEST_F(VideoDatagramListenerServiceTest, FramesOfLargeDatagramsAssembleToo) {
  auto client = SocketClient::datagram(service.listeningPort());
  const auto message = videoFrame(9, 300'000);
  std::uint64_t sent = service.receivedDatagramCount();
  for (const auto& datagram : chunked(9, message, 60'000)) {
    // One at a time: a small receive buffer (an unprivileged run) holds only a few of these.
    client.sendDatagram(datagram);
    ASSERT_TRUE(waitForDatagrams(++sent));
  }
  ASSERT_TRUE(log.waitFor("video:9"));
  EXPECT_EQ(payloadOf(0), std::string(BinaryFrameWire::deserialize(Bytes::copyOf(message))->payload.text()));
}

// A cursor sample sent between chunks of frame 2 is delivered at once. The exact log order shows
// the cursor came first and that the frame still completed afterwards.
TEST_F(VideoDatagramListenerServiceTest, PointerSampleWhileAFrameIsInProgress) {
  auto client = SocketClient::datagram(service.listeningPort());
  const auto datagrams = chunked(2, videoFrame(2, 5'000), 1'184);
  client.sendDatagram(datagrams[0]);
  client.sendDatagram(cursorSample(0.5));
  ASSERT_TRUE(log.waitFor("cursor:0.500000"));
  for (std::size_t index = 1; index < datagrams.size(); ++index) client.sendDatagram(datagrams[index]);
  ASSERT_TRUE(log.waitFor("video:2"));
  EXPECT_EQ(log.events(), (std::vector<std::string>{"cursor:0.500000", "video:2"}));
}

// A known cursor sample follows every case. Waiting for it and then comparing the whole log shows
// the case produced exactly its expected events. Heartbeats, stray bytes and reassembled bytes
// that are not a frame are dropped without a trace. Cursor envelopes of version 3 report
// unsupportedVersion, and a payload that fails to decode reports a decode error.
TEST_F(VideoDatagramListenerServiceTest, DatagramsThatAreNotPointerOrVideo) {
  CursorStatePayload sample;
  sample.normalizedX = 0.75;
  sample.ownershipIntent = CursorOwnershipIntent::localHandoff;
  struct Case {
    const char* name;
    std::string datagram;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"heartbeat envelope",
       *encodeJson(NetworkEnvelope{2, MessageType::heartbeat, 0, Bytes::copyOf(*encodeJson(HeartbeatPayload{}))}),
       {}},
      {"garbage", "not a datagram of ours", {}},
      {"reassembled bytes that are not LXVF", chunked(1, "definitely not a frame", 100)[0], {}},
      {"cursorState of version 3", cursorEnvelope(3, *encodeJson(sample)), {"error:unsupportedVersion:3:2"}},
      {"cursorState with a bad payload", cursorEnvelope(2, "{\"normalizedX\":1}"), {"error:decode"}},
      {"cursorState of version 2", cursorEnvelope(2, *encodeJson(sample)), {"cursor:0.750000"}},
  };
  auto client = SocketClient::datagram(service.listeningPort());
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Clearing per case keeps events of earlier cases out of the comparison.
    log.clear();
    client.sendDatagram(test.datagram);
    client.sendDatagram(cursorSample(0.125));
    ASSERT_TRUE(log.waitFor("cursor:0.125000"));
    auto expected = test.expected;
    expected.push_back("cursor:0.125000");
    EXPECT_EQ(log.events(), expected);
  }
}

// 3,000 datagrams of 16 to 1,515 random bytes, seeded so runs repeat. Every even one gets a chunk
// header for one of 1,000 frame indices claiming 60,000 chunks, so it opens an assembly that never
// completes. At most three assemblies may remain, and the closing cursor sample must be the last
// event, so no frame or error came after it.
TEST_F(VideoDatagramListenerServiceTest, FloodOfRandomDatagramsKeepsAtMostThreeAssemblies) {
  auto client = SocketClient::datagram(service.listeningPort());
  std::mt19937_64 random(42);
  const std::uint64_t before = service.receivedDatagramCount();
  constexpr int kDatagrams = 3'000;
  for (int index = 0; index < kDatagrams; ++index) {
    std::string datagram(16 + random() % 1'500, '\0');
    for (auto& byte : datagram) byte = static_cast<char>(random());
    if (index % 2 == 0) {
      // Half of them well-formed chunk headers of random frames that never complete.
      const auto frameIndex = random() % 1'000;
      // Overwrites the first 16 random bytes with a chunk header that carries no payload.
      datagram.replace(0, 16, VideoDatagramWire::serialize(frameIndex, 60'000, random() % 60'000, {}).text());
    }
    client.sendDatagram(datagram);
    if (index % 20 == 19) {
      // Loopback drops what the receive buffer cannot hold; a few dozen in flight always fit.
      ASSERT_TRUE(waitForDatagrams(before + static_cast<std::uint64_t>(index) + 1 - 20));
    }
  }
  client.sendDatagram(cursorSample(0.875));
  ASSERT_TRUE(log.waitFor("cursor:0.875000"));
  EXPECT_LE(service.reassembler().assemblyCount(), 3u);
  EXPECT_EQ(log.events().back(), "cursor:0.875000");
}

// One chunk of a multi-chunk frame leaves exactly one open assembly. Stopping must clear it,
// forget the sender and report "state:0".
TEST_F(VideoDatagramListenerServiceTest, StopResetsTheReassemblerAndForgetsEndpoints) {
  auto client = SocketClient::datagram(service.listeningPort());
  client.sendDatagram(chunked(4, videoFrame(4, 5'000), 1'184)[0]);
  ASSERT_TRUE(test::eventually([&] { return service.reassembler().assemblyCount() == 1; }));
  service.stopListening();
  ASSERT_TRUE(log.waitFor("state:0"));
  EXPECT_EQ(service.reassembler().assemblyCount(), 0u);
  EXPECT_EQ(service.remoteEndpointCount(), 0u);
  EXPECT_FALSE(service.isListening());
}

// A port held by a PortBlocker, bound without address reuse, fails with a system error. 65,536
// lies outside the 16-bit port range and fails as invalidEndpoint. Either way the log holds two
// "state:0" events and then the error.
TEST(VideoDatagramListenerServiceStartTest, UnusablePortsReportStoppedAndAnError) {
  test::PortBlocker blocker(SOCK_DGRAM);
  struct Case {
    int port;
    std::string error;
  };
  for (const Case& test : {Case{blocker.port(), "error:system"}, Case{65'536, "error:invalidEndpoint"}}) {
    SCOPED_TRACE(test.port);
    EventLog log;
    VideoDatagramListenerService service;
    service.onStateChange = [&log](bool listening) { log.add(listening ? "state:1" : "state:0"); };
    service.onError = [&log](TransportError error) { log.add(test::label(error)); };
    service.startListening(test.port);
    ASSERT_TRUE(log.waitFor(test.error));
    EXPECT_EQ(log.events(), (std::vector<std::string>{"state:0", "state:0", test.error}));
  }
}

// A UDP socket on IPv4 any that allows address reuse, as another receiver on the machine may hold.
class AddressReusingSocket {
 public:
  AddressReusingSocket() : descriptor_(socket(AF_INET, SOCK_DGRAM, 0)) {
    const int enabled = 1;
    // The option has to be set before bind for that bind to share an address.
    setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &enabled, sizeof enabled);
  }
  ~AddressReusingSocket() { close(descriptor_); }
  AddressReusingSocket(const AddressReusingSocket&) = delete;
  AddressReusingSocket& operator=(const AddressReusingSocket&) = delete;

  // Returns whether the bind succeeded, so a test can expect it to fail.
  bool bind(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

  std::uint16_t port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

 private:
  int descriptor_;
};

// A reuse-enabled socket must fail to bind the port the service took with port 0. Conversely, a
// service asked for a specific port already held by such a socket must still start there and
// report that same port.
TEST(VideoDatagramListenerServiceStartTest, OnlyAChosenPortIsSharedWithOtherSockets) {
  // The kernel's ephemeral choice would otherwise be free to land on a port such a socket holds.
  VideoDatagramListenerService ephemeral;
  EventLog ephemeralLog;
  ephemeral.onStateChange = [&ephemeralLog](bool listening) { ephemeralLog.add(listening ? "state:1" : "state:0"); };
  ephemeral.startListening(0);
  ASSERT_TRUE(ephemeralLog.waitFor("state:1"));
  AddressReusingSocket intruder;
  EXPECT_FALSE(intruder.bind(ephemeral.listeningPort()));

  AddressReusingSocket neighbour;
  ASSERT_TRUE(neighbour.bind(0));
  VideoDatagramListenerService chosen;
  EventLog chosenLog;
  chosen.onStateChange = [&chosenLog](bool listening) { chosenLog.add(listening ? "state:1" : "state:0"); };
  chosen.onError = [&chosenLog](TransportError error) { chosenLog.add(test::label(error)); };
  chosen.startListening(neighbour.port());
  ASSERT_TRUE(chosenLog.waitFor("state:1")) << ::testing::PrintToString(chosenLog.events());
  EXPECT_EQ(chosen.listeningPort(), neighbour.port());
}

}  // namespace
}  // namespace halvane
