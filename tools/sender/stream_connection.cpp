/*
 * Carries length-prefixed messages over one TCP socket, with all work done in asio completion
 * handlers on the context's thread. connect arms a timer that closes the socket if the attempt
 * outlasts the timeout; start then begins a read cycle that alternates a four-byte big-endian
 * length with a body of that length. send appends framed messages to a byte-bounded queue, which
 * writeNext drains one write at a time. Every handler holds a shared_ptr to the connection, so it
 * outlives its pending operations, and the open_ flag turns handlers that finish after close()
 * into no-ops.
 */
#include "stream_connection.h"

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "protocol/binary_wire.h"
#include "support/clock.h"

namespace halvane::sender {

StreamConnection::StreamConnection(asio::io_context& context, std::size_t maxQueuedBytes)
    : socket_(context), connectTimer_(context), maxQueuedBytes_(maxQueuedBytes) {}

void StreamConnection::connect(const asio::ip::tcp::endpoint& endpoint, std::chrono::milliseconds timeout,
                               std::function<void(std::error_code)> done) {
  auto self = shared_from_this();
  connectTimer_.expires_after(timeout);
  connectTimer_.async_wait([self](std::error_code error) {
    if (!error) {
      std::error_code ignored;
      self->socket_.close(ignored);
    }
  });
  socket_.async_connect(endpoint, [self, done = std::move(done)](std::error_code error) {
    // When the timer closes the socket, the connect completes with operation_aborted. An expired
    // deadline tells that case apart from other aborts, so the caller is given timed_out instead.
    const bool timedOut = self->connectTimer_.expiry() <= asio::steady_timer::clock_type::now();
    self->connectTimer_.cancel();
    if (!error) {
      self->open_ = true;
      std::error_code ignored;
      self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    }
    done(error == asio::error::operation_aborted && timedOut ? asio::error::timed_out : error);
  });
}

void StreamConnection::start(MessageHandler onMessage, ClosedHandler onClosed) {
  onMessage_ = std::move(onMessage);
  onClosed_ = std::move(onClosed);
  readLength();
}

void StreamConnection::readLength() {
  auto self = shared_from_this();
  asio::async_read(socket_, asio::buffer(lengthBytes_), [self](std::error_code error, std::size_t) {
    if (error) return self->fail(error.message());
    // close() may have run while this read was pending; returning here keeps a closed connection
    // from parsing or delivering anything more.
    if (!self->open_) return;
    const auto length = NetworkProtocol::readUInt32BigEndian(self->lengthBytes_, 0);
    // Over-long lengths end the connection before any buffer of that size is allocated.
    if (!length || *length > kMaxIncomingMessageLength) {
      return self->fail("the receiver announced a message of " + std::to_string(length.value_or(0)) + " bytes");
    }
    self->readMessage(*length);
  });
}

void StreamConnection::readMessage(std::uint32_t length) {
  auto self = shared_from_this();
  auto block = ByteBlock::create(length);
  auto buffer = asio::buffer(block->data(), length);
  asio::async_read(socket_, buffer, [self, block = std::move(block), length](std::error_code error, std::size_t) {
    if (error) return self->fail(error.message());
    if (!self->open_) return;
    const std::uint64_t arrival = monotonicNanoseconds();
    if (self->onMessage_) self->onMessage_(Bytes(block, 0, length), arrival);
    // The message handler may close the connection itself, so reading resumes only if it is still
    // open.
    if (self->open_) self->readLength();
  });
}

bool StreamConnection::send(std::span<const std::uint8_t> message) {
  // The limit is checked before adding, so the queue can pass it by one message. With a limit of
  // 1000 and 900 queued, a 500-byte message is still accepted, leaving 1404 bytes including its
  // 4-byte prefix.
  if (!open_ || queuedBytes_ >= maxQueuedBytes_) return false;
  auto framed = NetworkProtocol::wrapLengthPrefix(message);
  if (!framed) return false;
  queuedBytes_ += framed->size();
  queue_.push_back(std::move(*framed));
  // Only one async_write may be outstanding. If one is running, its completion handler picks up
  // this message.
  if (!writing_) writeNext();
  return true;
}

void StreamConnection::writeNext() {
  if (queue_.empty() || !open_) {
    writing_ = false;
    return;
  }
  writing_ = true;
  auto self = shared_from_this();
  const Bytes& front = queue_.front();
  asio::async_write(socket_, asio::buffer(front.data(), front.size()), [self](std::error_code error, std::size_t) {
    if (!self->open_) return;
    if (error) {
      self->writing_ = false;
      return self->fail(error.message());
    }
    // Bytes leave the count only after their write completes, so queuedBytes_ includes the message
    // currently being written.
    self->queuedBytes_ -= self->queue_.front().size();
    self->queue_.pop_front();
    self->writeNext();
  });
}

void StreamConnection::fail(const std::string& reason) {
  if (!open_) return;
  close();
  // Moving the handler out empties onClosed_, so it runs at most once even when several pending
  // handlers fail.
  if (auto onClosed = std::move(onClosed_)) onClosed(reason);
}

void StreamConnection::close() {
  // open_ is cleared first, so handlers that complete after the cancel and close below return
  // without reporting.
  open_ = false;
  std::error_code ignored;
  connectTimer_.cancel();
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  queue_.clear();
  queuedBytes_ = 0;
}

}  // namespace halvane::sender
