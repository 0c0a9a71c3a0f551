/*
 * Plays the sender's side of a session against the receiver under test over loopback sockets. The
 * constructor connects a TCP stream, opens a UDP socket on a port the system picks and then starts
 * a reader thread. That thread reads length-prefixed replies, keeps each accepted envelope in a
 * queue under a mutex and signals a condition variable, which the waiting methods use to take
 * envelopes by type. The send methods build envelopes with rising sequence numbers, or binary
 * video frames that go whole over TCP, in UDP chunks or wrapped in JSON. The destructor calls
 * close, which stops the reader before the socket is closed.
 */
#pragma once

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/binary_wire.h"
#include "protocol/control_messages.h"
#include "protocol/media_records.h"
#include "session/test_video_encoder.h"

namespace halvane::testing {

// The three ways sendVideoFrame can carry a frame.
enum class VideoCarrier { tcp, udp, json };

// An envelope the receiver sent, with its payload parsed as plain JSON so that tests can see which
// keys it carries.
struct ReceivedEnvelope {
  NetworkEnvelope envelope;
  // Parsed with exceptions off, so a payload that is not JSON becomes a discarded value instead of
  // throwing on the reader thread.
  nlohmann::json payload;
};

// A sender as the receiver meets it on the loopback: one TCP connection for envelopes and binary
// frames, a UDP socket for video chunks and pointer samples, and a reader that collects every
// envelope the receiver sends back.
class SessionTestPeer {
 public:
  // The most bytes of a binary frame message per datagram. A 2500-byte message goes out as chunks
  // of 1200, 1200 and 100 bytes.
  static constexpr std::size_t kChunkSize = 1200;

  SessionTestPeer(std::uint16_t streamPort, std::uint16_t datagramPort)
      : stream_(context_), datagram_(context_, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0)),
        datagramTarget_(asio::ip::address_v4::loopback(), datagramPort) {
    // The connect is blocking and throws on failure, so the receiver must already be listening on
    // streamPort.
    stream_.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), streamPort));
    // Small envelopes go out at once instead of waiting to be combined with later writes.
    stream_.set_option(asio::ip::tcp::no_delay(true));
    // Started only after the connect, because the reader reads from stream_ straight away.
    reader_ = std::thread([this] { readReplies(); });
  }

  ~SessionTestPeer() { close(); }
  SessionTestPeer(const SessionTestPeer&) = delete;
  SessionTestPeer& operator=(const SessionTestPeer&) = delete;

  // Ends the connection as a sender that quits does: it stops sending, the receiver sees the end.
  void close() {
    // A peer that is already closed returns here, so an explicit close followed by the destructor
    // does nothing the second time.
    if (!reader_.joinable()) return;
    ::shutdown(stream_.native_handle(), SHUT_RDWR);
    // The shutdown above makes the blocking read in readReplies fail, which is what lets this join
    // return.
    reader_.join();
    asio::error_code ignored;
    // The error_code overload keeps close from throwing, since it also runs in the destructor.
    stream_.close(ignored);
  }

  void sendMessage(const Bytes& message) {
    const auto framed = NetworkProtocol::wrapLengthPrefix(message.span());
    // One blocking write sends the length prefix and the message together.
    asio::write(stream_, asio::buffer(framed->data(), framed->size()));
  }

  void sendEnvelope(MessageType type, const std::string& payloadJson, std::uint16_t version = 2) {
    NetworkEnvelope envelope;
    envelope.version = version;
    envelope.type = type;
    // One counter per peer, starting at 0, shared by every envelope type. Raw binary messages do
    // not use it.
    envelope.sequenceNumber = nextSequenceNumber_++;
    envelope.payload = Bytes::copyOf(payloadJson);
    sendMessage(Bytes::copyOf(*encodeJson(envelope)));
  }

  void sendHello(std::uint16_t requestedProtocolVersion, const std::string& senderName = "Test Sender",
                 VideoTransportMode preferredVideoTransport = VideoTransportMode::udp) {
    HelloPayload hello;
    hello.senderName = senderName;
    hello.requestedProtocolVersion = requestedProtocolVersion;
    hello.preferredVideoTransport = preferredVideoTransport;
    hello.targetWidth = 1920;
    hello.targetHeight = 1080;
    sendEnvelope(MessageType::hello, *encodeJson(hello));
  }

  void sendHeartbeat(std::uint64_t transmitTimestampNanoseconds) {
    HeartbeatPayload heartbeat;
    heartbeat.transmitTimestampNanoseconds = transmitTimestampNanoseconds;
    sendEnvelope(MessageType::heartbeat, *encodeJson(heartbeat));
  }

  // The first NAL unit claims the whole payload, so the decoder cannot take the frame.
  static Bytes corrupted(const Bytes& payload) {
    auto block = ByteBlock::create(payload.size());
    std::memcpy(block->data(), payload.data(), payload.size());
    // Writes the payload size big endian over the first unit's four-byte length, so that unit
    // claims four bytes more than remain. A 500-byte payload gets 00 00 01 F4.
    const auto claimed = static_cast<std::uint32_t>(payload.size());
    block->data()[0] = static_cast<std::uint8_t>(claimed >> 24);
    block->data()[1] = static_cast<std::uint8_t>(claimed >> 16);
    block->data()[2] = static_cast<std::uint8_t>(claimed >> 8);
    block->data()[3] = static_cast<std::uint8_t>(claimed);
    // Works on a copy, so the caller's payload is left intact.
    return Bytes(std::move(block), 0, payload.size());
  }

  void sendVideoFrame(const TestVideoStream& stream, const TestVideoFrame& original, VideoCarrier carrier,
                      bool corrupt = false) {
    // Copied, so corrupting never changes the caller's frame.
    TestVideoFrame frame = original;
    if (corrupt) frame.payload = corrupted(frame.payload);
    if (carrier == VideoCarrier::json) {
      const EncodedFrame encoded = encodedFrameFor(stream, frame);
      // On the JSON carrier the encoded frame is JSON nested inside the packet, which is JSON
      // inside the envelope.
      VideoPacket packet{encoded.metadata, Bytes::copyOf(*encodeJson(encoded))};
      sendEnvelope(MessageType::videoFrame, *encodeJson(packet));
      return;
    }
    // A frame without parameter sets (every non-key frame) sends empty Bytes in their place.
    const Bytes message = *BinaryFrameWire::serialize(binaryHeaderFor(stream, frame), frame.vps.value_or(Bytes()),
                                                      frame.sps.value_or(Bytes()), frame.pps.value_or(Bytes()),
                                                      frame.payload);
    if (carrier == VideoCarrier::tcp) {
      sendMessage(message);
      return;
    }
    // Ceiling division: a 1200-byte message is one chunk and a 1201-byte message is two. Each
    // chunk carries the frame index, the chunk count and its position so the receiver can
    // reassemble the frame.
    const std::size_t chunkCount = (message.size() + kChunkSize - 1) / kChunkSize;
    for (std::size_t index = 0; index < chunkCount; ++index) {
      const std::size_t offset = index * kChunkSize;
      const Bytes chunk = VideoDatagramWire::serialize(
          frame.frameIndex, static_cast<std::uint16_t>(chunkCount), static_cast<std::uint16_t>(index),
          message.span().subspan(offset, std::min(kChunkSize, message.size() - offset)));
      sendDatagram(chunk);
    }
  }

  void sendCursorEnvelope(const CursorStatePayload& state) { sendEnvelope(MessageType::cursorState, *encodeJson(state)); }
  void sendCursorDatagram(const CursorStatePayload& state) { sendDatagram(BinaryCursorWire::serialize(state)); }

  void sendAudio(const BinaryAudioHeader& header, const Bytes& payload) {
    sendMessage(*BinaryAudioWire::serialize(header, payload));
  }

  // Runs while a wait goes on, on the waiting thread: a test that is itself the receiver's main
  // thread drains it here.
  void setPump(std::function<void()> pump) { pump_ = std::move(pump); }

  // Waits for the next envelope of this type that was not taken yet.
  std::optional<ReceivedEnvelope> waitForEnvelope(MessageType type,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Runs before the lock is taken and again on every 2 ms round, so a test that is the
      // receiver's main thread keeps it working while it waits.
      if (pump_) pump_();
      std::unique_lock lock(mutex_);
      // Takes the oldest match. Envelopes of other types stay queued for later waits.
      const auto match = std::find_if(received_.begin(), received_.end(),
                                      [type](const ReceivedEnvelope& item) { return item.envelope.type == type; });
      if (match != received_.end()) {
        ReceivedEnvelope found = *match;
        received_.erase(match);
        return found;
      }
      // The deadline is checked only after one look, so even a zero timeout returns an envelope
      // that is already queued.
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      // Wakes on a new arrival, or after 2 ms at most so that the pump runs again.
      arrived_.wait_for(lock, std::chrono::milliseconds(2));
    }
  }

  // Envelopes of this type received and not taken.
  std::size_t pendingCount(MessageType type) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(received_.begin(), received_.end(), [type](const auto& item) {
      return item.envelope.type == type;
    }));
  }

 private:
  void sendDatagram(const Bytes& datagram) {
    datagram_.send_to(asio::buffer(datagram.data(), datagram.size()), datagramTarget_);
  }

  void readReplies() {
    for (;;) {
      std::uint8_t prefix[4];
      asio::error_code error;
      asio::read(stream_, asio::buffer(prefix), error);
      if (error) return;
      const std::uint32_t length = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                                   (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
      // An oversized length ends the reader, as does any read error, including the one caused by
      // close.
      if (length > NetworkProtocol::kMaxMessageLength) return;
      std::string message(length, '\0');
      asio::read(stream_, asio::buffer(message), error);
      if (error) return;
      const auto accepted = NetworkProtocol::acceptEnvelope(message);
      const auto* envelope = std::get_if<NetworkEnvelope>(&accepted);
      // A message the protocol rejects is skipped, and reading goes on.
      if (envelope == nullptr) continue;
      ReceivedEnvelope item{*envelope, nlohmann::json::parse(envelope->payload.text(), nullptr, false)};
      {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(item));
      }
      arrived_.notify_all();
    }
  }

  asio::io_context context_;
  asio::ip::tcp::socket stream_;
  asio::ip::udp::socket datagram_;
  asio::ip::udp::endpoint datagramTarget_;
  std::uint64_t nextSequenceNumber_ = 0;

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<ReceivedEnvelope> received_;
  std::thread reader_;
  std::function<void()> pump_;
};

}  // namespace halvane::testing
