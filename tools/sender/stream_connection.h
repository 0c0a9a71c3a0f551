#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "support/bytes.h"

namespace halvane::sender {

// The TCP connection to the receiver: length-prefixed messages both ways. Everything runs on the
// thread of the io_context it was made with.
class StreamConnection : public std::enable_shared_from_this<StreamConnection> {
 public:
  // The receiver only ever sends small control envelopes; anything longer is not a receiver.
  static constexpr std::uint32_t kMaxIncomingMessageLength = 1 << 20;

  using MessageHandler = std::function<void(const Bytes& message, std::uint64_t arrivalNanoseconds)>;
  using ClosedHandler = std::function<void(const std::string& reason)>;

  StreamConnection(asio::io_context& context, std::size_t maxQueuedBytes);

  void connect(const asio::ip::tcp::endpoint& endpoint, std::chrono::milliseconds timeout,
               std::function<void(std::error_code)> done);

  // Starts reading. `onClosed` runs once when the peer or the network ends the connection, never
  // after close().
  void start(MessageHandler onMessage, ClosedHandler onClosed);

  // Queues the message behind its length prefix. False, and nothing queued, when the connection is
  // closed, the message is too long for the stream, or the queue already holds maxQueuedBytes.
  bool send(std::span<const std::uint8_t> message);

  std::size_t queuedBytes() const { return queuedBytes_; }
  bool isOpen() const { return open_; }

  void close();

 private:
  void readLength();
  void readMessage(std::uint32_t length);
  void writeNext();
  void fail(const std::string& reason);

  asio::ip::tcp::socket socket_;
  asio::steady_timer connectTimer_;
  std::size_t maxQueuedBytes_;
  std::deque<Bytes> queue_;
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
  bool open_ = false;
  std::uint8_t lengthBytes_[4] = {};
  MessageHandler onMessage_;
  ClosedHandler onClosed_;
};

}  // namespace halvane::sender
