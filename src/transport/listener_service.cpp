/*
 * Accepts TCP connections on a dedicated serial queue and serves one at a time, with a new
 * connection replacing the current one. Public methods only post onto the queue, where only Core
 * touches the acceptor, the connection and the StreamReceiveBuffer. Received bytes are split into
 * messages and classified as video frames, audio frames or JSON envelopes for the owner's
 * callbacks. Replies are encoded on the caller's thread, then queued and written one at a time.
 * Handlers hold Core weakly and check a generation or connection id, so stale completions do
 * nothing.
 */
#include "transport/listener_service.h"

#include <unistd.h>

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <deque>
#include <fstream>
#include <type_traits>

#include "support/clock.h"
#include "transport/stream_receive_buffer.h"

namespace halvane {
namespace {

using asio::ip::tcp;

// Replies the sender has not taken off the wire yet; past this the reply is refused rather than
// queued, so a sender that stops reading cannot make the receiver hold ever more.
constexpr std::size_t kMaximumPendingReplyBytes = 16 * 1024 * 1024;

// Owner callbacks may be left empty; every notification goes through here so that an unset one is
// skipped.
template <typename Callback, typename... Arguments>
void call(const Callback& callback, Arguments&&... arguments) {
  if (callback) callback(std::forward<Arguments>(arguments)...);
}

// Accept failures that concern one incoming connection only; the listener goes on.
bool isTransientAcceptError(const std::error_code& error) {
  // accepted() treats any error not listed here as fatal to the listener.
  return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
         error == std::errc::protocol_error || error == std::errc::operation_not_permitted ||
         error == asio::error::interrupted;
}

std::string unquote(std::string value) {
  // Strips one matching pair of quotes, so "Den TV" in double quotes becomes Den TV; a mismatched
  // pair or a lone quote character is left as it is.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

// The state that lives on the queue. Handlers hold it weakly: once the service is gone (or a
// connection or listener has been replaced), late completions find nothing to act on.
class ListenerService::Core : public std::enable_shared_from_this<Core> {
 public:
  using Reply = std::variant<Bytes, TransportError>;

  Core(ListenerService& owner, SerialQueue& queue) : owner_(owner), queue_(queue) {}

  void start(int port) {
    // Tearing down first means a restart reports false and then true, and handlers of the old
    // acceptor become stale.
    stop();
    if (port < 0 || port > 65535) {
      fail(ListenerServiceError::invalidEndpoint);
      return;
    }
    tcp::acceptor acceptor(queue_.executor());
    std::error_code error;
    // Port 0 is accepted and lets the kernel choose; the port actually bound is read back below.
    const tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<std::uint16_t>(port));
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
      fail(error);
      return;
    }
    const auto bound = acceptor.local_endpoint(error);
    owner_.listeningPort_.store(error ? static_cast<std::uint16_t>(port) : bound.port());
    acceptor_.emplace(std::move(acceptor));
    // A new generation, so accept handlers captured for an earlier acceptor do nothing.
    listenerGeneration_ += 1;
    owner_.isListening_.store(true);
    call(owner_.onStateChange, true);
    acceptNext();
  }

  void stop() {
    shutdown();
    owner_.isListening_.store(false);
    call(owner_.onStateChange, false);
  }

  // Closes everything without reporting; for stop() and the service's destruction.
  void shutdown() {
    dropActiveConnection();
    if (acceptor_) {
      std::error_code ignored;
      acceptor_->close(ignored);
      acceptor_.reset();
    }
    // Closing the acceptor completes its pending accept with an error; the bumped generation makes
    // that handler return instead of treating the error as a failure.
    listenerGeneration_ += 1;
  }

  void send(Reply reply) {
    // Checks run in order: no connection, then a reply that failed to encode, then the
    // pending-bytes cap. Any of them reports an error and queues nothing.
    if (!active_) {
      call(owner_.onError, ListenerServiceError::noActiveConnection);
      return;
    }
    if (auto* error = std::get_if<TransportError>(&reply)) {
      call(owner_.onError, *error);
      return;
    }
    Bytes framed = std::get<Bytes>(std::move(reply));
    // With 15 MiB still unsent, a 2 MiB reply exceeds the 16 MiB cap and is refused; the
    // connection and the replies already queued stay.
    if (active_->outgoingBytes + framed.size() > kMaximumPendingReplyBytes) {
      call(owner_.onError, std::make_error_code(std::errc::no_buffer_space));
      return;
    }
    active_->outgoingBytes += framed.size();
    active_->outgoing.push_back(std::move(framed));
    writeNext();
  }

 private:
  // One accepted socket and its outgoing queue; outgoingBytes counts every queued reply, including
  // the one being written.
  struct Connection {
    explicit Connection(tcp::socket socket, std::uint64_t id) : socket(std::move(socket)), id(id) {}
    tcp::socket socket;
    // Handlers compare this id with the active connection's, so late completions from a replaced
    // connection are dropped.
    std::uint64_t id;
    std::deque<Bytes> outgoing;
    std::size_t outgoingBytes = 0;
    // At most one async_write is in flight, so replies never interleave on the wire.
    bool writing = false;
  };

  void fail(TransportError error) {
    owner_.isListening_.store(false);
    call(owner_.onStateChange, false);
    call(owner_.onError, std::move(error));
  }

  void acceptNext() {
    acceptor_->async_accept(
        [weak = weak_from_this(), generation = listenerGeneration_](std::error_code error, tcp::socket socket) {
          auto core = weak.lock();
          if (!core || generation != core->listenerGeneration_) return;
          core->accepted(error, std::move(socket));
        });
  }

  void accepted(const std::error_code& error, tcp::socket socket) {
    // A success replaces the active connection and a transient error just accepts again. Any other
    // error closes the listener, bumps the generation and reports through fail().
    if (!error) {
      activate(std::move(socket));
    } else if (!isTransientAcceptError(error)) {
      std::error_code ignored;
      acceptor_->close(ignored);
      acceptor_.reset();
      listenerGeneration_ += 1;
      fail(error);
      return;
    }
    acceptNext();
  }

  void activate(tcp::socket socket) {
    // Closing the old connection first leaves its pending handlers facing a different id.
    dropActiveConnection();
    std::error_code ignored;
    // No-delay sends small replies at once instead of holding them back to coalesce, and
    // keep-alive lets the kernel notice a peer that vanished; a failure to set either option is
    // ignored.
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    active_ = std::make_unique<Connection>(std::move(socket), nextConnectionId_++);
    buffer_.clear();
    receiveNextChunk();
  }

  void dropActiveConnection() {
    if (!active_) return;
    std::error_code ignored;
    active_->socket.close(ignored);
    active_.reset();
    buffer_.clear();
  }

  bool isActive(std::uint64_t connectionId) const { return active_ && active_->id == connectionId; }

  void receiveNextChunk() {
    // Reads straight into the buffer's free room; the lambda holds the current block so that
    // memory stays valid while the kernel may still write into it.
    const auto room = buffer_.readRoom();
    active_->socket.async_read_some(
        asio::buffer(room.data(), room.size()),
        [weak = weak_from_this(), id = active_->id, block = buffer_.currentBlock()](std::error_code error,
                                                                                     std::size_t count) mutable {
          // The read is over; holding the block longer would keep the buffer from reusing it.
          block.reset();
          auto core = weak.lock();
          if (!core || !core->isActive(id)) return;
          core->received(error, count);
        });
  }

  void received(const std::error_code& error, std::size_t count) {
    // Bytes are committed and dispatched before the error is examined, so data that arrives
    // together with end of stream is still delivered.
    if (count > 0) {
      buffer_.commitRead(count);
      owner_.receivedBytes_.fetch_add(count);
      drainBufferedEnvelopes();
    }
    if (error == asio::error::eof) {
      dropActiveConnection();
      call(owner_.onConnectionClosed);
      return;
    }
    if (error) {
      // Any other read error is reported and no further read is started; the connection stays
      // active until it is replaced or stopped.
      call(owner_.onError, error);
      return;
    }
    receiveNextChunk();
  }

  void drainBufferedEnvelopes() {
    // Takes messages until the buffer holds no complete one; a MessageTooLarge result is reported
    // once and ends this pass.
    for (bool more = true; more;) {
      auto next = buffer_.nextMessage();
      if (auto* message = std::get_if<Bytes>(&next)) {
        dispatch(*message);
      } else {
        if (std::holds_alternative<StreamReceiveBuffer::MessageTooLarge>(next)) {
          call(owner_.onError, ListenerServiceError::messageTooLarge);
        }
        more = false;
      }
    }
    owner_.relocatedBytes_.store(buffer_.relocatedByteCount());
  }

  void dispatch(const Bytes& message) {
    switch (NetworkProtocol::classifyStreamMessage(message.span())) {
      case NetworkProtocol::StreamMessageKind::videoFrame:
        if (auto frame = BinaryFrameWire::deserialize(message)) call(owner_.onBinaryVideoFrame, std::move(*frame));
        return;
      case NetworkProtocol::StreamMessageKind::audioFrame:
        if (auto frame = BinaryAudioWire::deserialize(message)) call(owner_.onBinaryAudioFrame, std::move(*frame));
        return;
      case NetworkProtocol::StreamMessageKind::envelope:
        std::visit(
            [this](auto&& outcome) {
              using Outcome = std::decay_t<decltype(outcome)>;
              if constexpr (std::is_same_v<Outcome, NetworkEnvelope>) {
                call(owner_.onEnvelope, std::move(outcome));
              } else {
                call(owner_.onError, TransportError(std::move(outcome)));
              }
            },
            NetworkProtocol::acceptEnvelope(message.text()));
        return;
    }
  }

  void writeNext() {
    Connection& connection = *active_;
    if (connection.writing || connection.outgoing.empty()) return;
    connection.writing = true;
    const Bytes& framed = connection.outgoing.front();
    asio::async_write(connection.socket, asio::buffer(framed.data(), framed.size()),
                      [weak = weak_from_this(), id = connection.id, framed](std::error_code error, std::size_t) {
                        auto core = weak.lock();
                        if (!core || !core->isActive(id)) return;
                        core->written(error);
                      });
  }

  void written(const std::error_code& error) {
    Connection& connection = *active_;
    // With one write in flight, the front of the queue is the reply that just finished, and its
    // bytes leave the pending count whether or not the write succeeded.
    connection.outgoingBytes -= connection.outgoing.front().size();
    connection.outgoing.pop_front();
    connection.writing = false;
    if (error) call(owner_.onError, error);
    writeNext();
  }

  ListenerService& owner_;
  SerialQueue& queue_;
  std::optional<tcp::acceptor> acceptor_;
  std::uint64_t listenerGeneration_ = 0;
  std::unique_ptr<Connection> active_;
  std::uint64_t nextConnectionId_ = 1;
  StreamReceiveBuffer buffer_;
};

ListenerService::ListenerService(std::string receiverName)
    : receiverName_(std::move(receiverName)),
      queue_(std::make_unique<SerialQueue>("lumetrax.receiver.listener")),
      core_(std::make_shared<Core>(*this, *queue_)) {}

// The teardown runs on the queue so it cannot race a handler, and once core_ is reset, tasks still
// queued find their weak pointer empty. This must not run on the queue thread, since sync() would
// then wait on itself.
ListenerService::~ListenerService() {
  queue_->sync([this] {
    core_->shutdown();
    core_.reset();
  });
}

void ListenerService::startListening(int port) {
  // Only posts the request; success and failure arrive later through onStateChange and onError on
  // the queue thread.
  asio::post(queue_->executor(), [weak = std::weak_ptr<Core>(core_), port] {
    if (auto core = weak.lock()) core->start(port);
  });
}

void ListenerService::stopListening() {
  asio::post(queue_->executor(), [weak = std::weak_ptr<Core>(core_)] {
    if (auto core = weak.lock()) core->stop();
  });
}

void ListenerService::sendHelloAck(bool accepted, std::optional<std::string> reason,
                                   std::optional<ReceiverDisplayMetrics> displayMetrics,
                                   std::optional<VideoTransportMode> negotiatedVideoTransport) {
  HelloAckPayload payload;
  payload.accepted = accepted;
  payload.acceptedProtocolVersion = NetworkProtocol::kProtocolVersion;
  payload.receiverName = receiverName_;
  payload.reason = std::move(reason);
  payload.displayMetrics = std::move(displayMetrics);
  payload.negotiatedVideoTransport = negotiatedVideoTransport;
  sendEnvelope(MessageType::helloAck, encodeJson(payload));
}

void ListenerService::sendHeartbeatReply(std::uint64_t originTimestampNanoseconds,
                                         std::uint64_t receiveTimestampNanoseconds,
                                         std::optional<std::uint64_t> renderedFrameIndex,
                                         std::optional<std::uint64_t> renderedFrameSenderTimestampNanoseconds,
                                         std::optional<std::uint64_t> renderedFrameSenderEncodeTimestampNanoseconds,
                                         std::optional<std::uint64_t> renderedFrameReceiverArrivalTimestampNanoseconds,
                                         std::optional<std::uint64_t> renderedFrameReceiverTimestampNanoseconds) {
  HeartbeatPayload payload;
  payload.transmitTimestampNanoseconds = monotonicNanoseconds();
  payload.originTimestampNanoseconds = originTimestampNanoseconds;
  payload.receiveTimestampNanoseconds = receiveTimestampNanoseconds;
  payload.renderedFrameIndex = renderedFrameIndex;
  payload.renderedFrameSenderTimestampNanoseconds = renderedFrameSenderTimestampNanoseconds;
  payload.renderedFrameSenderEncodeTimestampNanoseconds = renderedFrameSenderEncodeTimestampNanoseconds;
  payload.renderedFrameReceiverArrivalTimestampNanoseconds = renderedFrameReceiverArrivalTimestampNanoseconds;
  payload.renderedFrameReceiverTimestampNanoseconds = renderedFrameReceiverTimestampNanoseconds;
  sendEnvelope(MessageType::heartbeat, encodeJson(payload));
}

void ListenerService::sendKeyFrameRequest(std::optional<std::uint64_t> failedFrameIndex,
                                          std::optional<std::string> reason) {
  KeyFrameRequestPayload payload;
  payload.failedFrameIndex = failedFrameIndex;
  payload.reason = std::move(reason);
  payload.requestedAtNanoseconds = monotonicNanoseconds();
  sendEnvelope(MessageType::requestKeyFrame, encodeJson(payload));
}

void ListenerService::sendEnvelope(MessageType type, std::optional<std::string> payloadJson) {
  // Built on the caller's thread so that the timestamps are those of the call; the queue decides,
  // in call order, whether there is a connection to write to.
  Core::Reply reply = EnvelopeEncodeError{"reply contains a number that JSON cannot carry"};
  // An absent payloadJson keeps the encode-error reply, and a body too large for the length prefix
  // becomes messageTooLarge. Either error is reported on the queue, and only if a connection is
  // active.
  if (payloadJson) {
    const std::string envelope = NetworkProtocol::makeEnvelope(type, *payloadJson);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(envelope.data()), envelope.size());
    if (auto framed = NetworkProtocol::wrapLengthPrefix(bytes)) {
      reply = std::move(*framed);
    } else {
      reply = ListenerServiceError::messageTooLarge;
    }
  }
  asio::post(queue_->executor(), [weak = std::weak_ptr<Core>(core_), reply = std::move(reply)]() mutable {
    if (auto core = weak.lock()) core->send(std::move(reply));
  });
}

std::string ListenerService::localReceiverName() {
  std::ifstream machineInfo("/etc/machine-info");
  // Uses the first non-empty PRETTY_HOSTNAME in /etc/machine-info; if the file is missing or has
  // none, falls back to the host name and then to a fixed name.
  for (std::string line; std::getline(machineInfo, line);) {
    constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
    if (line.starts_with(kKey)) {
      auto name = unquote(line.substr(kKey.size()));
      if (!name.empty()) return name;
    }
  }
  char hostName[256] = {};
  // The array starts zeroed and one byte is held back, so the name stays terminated even if
  // gethostname truncates it.
  if (gethostname(hostName, sizeof hostName - 1) == 0 && hostName[0] != '\0') return hostName;
  return "Halvane";
}

}  // namespace halvane
