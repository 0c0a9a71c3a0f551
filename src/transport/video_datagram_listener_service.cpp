/*
 * Runs one non-blocking UDP socket on a serial queue and routes each datagram to a pointer sample,
 * to video-chunk reassembly or to a JSON cursor envelope. The public methods only post to that
 * queue, where a Core reached by weak pointer does the work, so a post that runs after the
 * destructor has released Core does nothing. Each start or shutdown bumps a generation counter,
 * and a readiness wait armed under an older generation is dropped. Each readiness is answered by
 * draining up to eight receive batches, after which a new wait is armed.
 */
#include "transport/video_datagram_listener_service.h"

#include <sys/socket.h>

#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <vector>

#include "support/clock.h"
#include "support/log.h"
#include "transport/datagram_batch_receiver.h"
#include "transport/remote_endpoint_table.h"

namespace halvane {
namespace {

using asio::ip::udp;

// Batches taken per readiness before the queue gets to run other tasks (a stop, for one).
constexpr int kBatchesPerWakeup = 8;

// Unset callbacks are skipped.
template <typename Callback, typename... Arguments>
void call(const Callback& callback, Arguments&&... arguments) {
  if (callback) callback(std::forward<Arguments>(arguments)...);
}

// Errors that leave the socket usable: they are reported through onError and the listener keeps
// waiting.
bool isTransientReceiveError(const std::error_code& error) {
  return error == std::errc::not_enough_memory || error == std::errc::no_buffer_space ||
         error == std::errc::connection_refused;
}

int receiveBufferSize(int socket) {
  int size = 0;
  socklen_t length = sizeof size;
  // A failed query reads as 0.
  if (getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0) return 0;
  return size;
}

// Asks for the size; where the system's ceiling is lower, a privileged process may still force it.
int requestReceiveBuffer(int socket, int requested) {
  setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &requested, sizeof requested);
  // The plain request can be capped below the size asked for. The size read back afterwards, not
  // the request, is what gets returned and published.
  if (receiveBufferSize(socket) < requested) {
    setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &requested, sizeof requested);
  }
  return receiveBufferSize(socket);
}

}  // namespace

class VideoDatagramListenerService::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(VideoDatagramListenerService& owner, SerialQueue& queue)
      : owner_(owner), queue_(queue), endpoints_(kMaximumRemoteEndpoints) {}

  void start(int port) {
    // Every start stops first, so it reports onStateChange(false) before anything else. A failed
    // start then reports false again and onError.
    stop();
    if (port < 0 || port > 65535) {
      fail(ListenerServiceError::invalidEndpoint);
      return;
    }
    udp::socket socket(queue_.executor());
    std::error_code error;
    const udp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<std::uint16_t>(port));
    socket.open(endpoint.protocol(), error);
    // On UDP the kernel may hand out an ephemeral port that another address-reusing socket already
    // holds, and datagrams meant for one would then reach the other; only a chosen port is shared.
    if (!error && port != 0) socket.set_option(udp::socket::reuse_address(true), error);
    if (!error) socket.bind(endpoint, error);
    // Non-blocking, so the batch reads on the native handle return rather than stall the queue.
    if (!error) socket.non_blocking(true, error);
    if (error) {
      fail(error);
      return;
    }
    // The buffer size never fails a start: the granted value is only published and logged.
    const int granted = requestReceiveBuffer(socket.native_handle(), kRequestedReceiveBufferBytes);
    owner_.grantedReceiveBufferBytes_.store(granted);
    logLine("[Receiver]", "Video datagram receive buffer: requested " +
                              std::to_string(kRequestedReceiveBufferBytes) + " bytes, granted " +
                              std::to_string(granted) + " bytes");
    const auto bound = socket.local_endpoint(error);
    // If the bound port cannot be read back, the requested port is published; for port 0 that
    // would be 0.
    owner_.listeningPort_.store(error ? static_cast<std::uint16_t>(port) : bound.port());
    socket_.emplace(std::move(socket));
    // A new generation for this socket, so waits armed under an earlier one are ignored.
    generation_ += 1;
    owner_.isListening_.store(true);
    call(owner_.onStateChange, true);
    awaitDatagrams();
  }

  void stop() {
    shutdown();
    owner_.reassembler_.reset();
    owner_.isListening_.store(false);
    call(owner_.onStateChange, false);
  }

  // Shared by stop(), by a failing read and by the destructor. It reports nothing, so teardown
  // calls no owner callbacks.
  void shutdown() {
    if (socket_) {
      std::error_code ignored;
      socket_->close(ignored);
      socket_.reset();
    }
    // Closing completes the pending wait; the bumped generation makes its handler return instead
    // of handling it.
    generation_ += 1;
    endpoints_.clear();
    owner_.remoteEndpoints_.store(0);
    datagrams_.clear();
  }

 private:
  void fail(TransportError error) {
    owner_.isListening_.store(false);
    call(owner_.onStateChange, false);
    call(owner_.onError, std::move(error));
  }

  void awaitDatagrams() {
    // The handler holds only a weak reference and the generation it was armed under, so it neither
    // keeps Core alive nor acts for a closed or replaced socket.
    socket_->async_wait(udp::socket::wait_read, [weak = weak_from_this(), generation = generation_](std::error_code error) {
      auto core = weak.lock();
      if (!core || generation != core->generation_) return;
      core->readable(error);
    });
  }

  void readable(std::error_code error) {
    // Stops early on an error or an empty batch. Capping the batches lets other queued tasks, such
    // as a stop, run between wakeups.
    for (int batch = 0; !error && batch < kBatchesPerWakeup; ++batch) {
      error = receiver_.receive(socket_->native_handle(), datagrams_);
      if (datagrams_.empty()) break;
      owner_.receivedDatagrams_.fetch_add(datagrams_.size());
      // One timestamp serves every datagram of the batch.
      const std::uint64_t now = monotonicNanoseconds();
      for (const auto& datagram : datagrams_) endpoints_.noteDatagram(datagram.source, now);
      owner_.remoteEndpoints_.store(endpoints_.size());
      for (const auto& datagram : datagrams_) {
        // Zero-length datagrams still count as received and refresh their sender's record, but are
        // never parsed.
        if (!datagram.bytes.empty()) handle(datagram.bytes);
      }
    }
    owner_.relocatedBytes_.store(receiver_.relocatedByteCount());
    // No new wait is armed, so the listener stays down until the next start.
    if (error && !isTransientReceiveError(error)) {
      // The one socket stands for every sender, so a socket that cannot receive is a failed listener.
      shutdown();
      owner_.reassembler_.reset();
      fail(error);
      return;
    }
    if (error) call(owner_.onError, error);
    awaitDatagrams();
  }

  void handle(const Bytes& datagram) {
    // Formats are tried in order: binary pointer sample, video chunk, then JSON. The first that
    // deserializes claims the datagram.
    if (auto sample = BinaryCursorWire::deserialize(datagram)) {
      call(owner_.onCursorState, std::move(*sample));
      return;
    }
    if (auto chunk = VideoDatagramWire::deserialize(datagram)) {
      auto frame = owner_.reassembler_.insert(chunk->frameIndex, chunk->chunkIndex, chunk->chunkCount,
                                              std::move(chunk->payload), monotonicNanoseconds());
      // An empty result means this chunk completed no frame. A completed frame that fails to parse
      // is dropped silently.
      if (!frame) return;
      if (auto parsed = BinaryFrameWire::deserialize(*frame)) call(owner_.onBinaryVideoFrame, std::move(*parsed));
      return;
    }
    auto envelope = decodeJson<NetworkEnvelope>(datagram.text());
    // Unparseable text and envelopes of other types are ignored. Only a cursorState with the wrong
    // version or a bad payload is reported.
    if (!envelope || envelope->type != MessageType::cursorState) return;
    if (envelope->version != NetworkProtocol::kProtocolVersion) {
      call(owner_.onError, ProtocolError{envelope->version, NetworkProtocol::kProtocolVersion});
      return;
    }
    if (auto sample = decodeJson<CursorStatePayload>(envelope->payload.text())) {
      call(owner_.onCursorState, std::move(*sample));
    } else {
      call(owner_.onError, EnvelopeDecodeError{"cursorState payload does not decode"});
    }
  }

  VideoDatagramListenerService& owner_;
  SerialQueue& queue_;
  std::optional<udp::socket> socket_;
  std::uint64_t generation_ = 0;
  RemoteEndpointTable endpoints_;
  DatagramBatchReceiver receiver_;
  std::vector<DatagramBatchReceiver::Datagram> datagrams_;
};

// queue_ is declared before core_, so it exists when Core stores a reference to it.
VideoDatagramListenerService::VideoDatagramListenerService()
    : queue_(std::make_unique<SerialQueue>("lumetrax.receiver.videoDatagram")),
      core_(std::make_shared<Core>(*this, *queue_)) {}

VideoDatagramListenerService::~VideoDatagramListenerService() {
  // Teardown runs on the queue while the destructor waits, so no handler is mid-run when Core is
  // released.
  queue_->sync([this] {
    core_->shutdown();
    core_.reset();
  });
}

void VideoDatagramListenerService::startListening(int port) {
  // The port is checked on the queue in start(), so an invalid one is reported through the
  // callbacks.
  asio::post(queue_->executor(), [weak = std::weak_ptr<Core>(core_), port] {
    if (auto core = weak.lock()) core->start(port);
  });
}

void VideoDatagramListenerService::stopListening() {
  asio::post(queue_->executor(), [weak = std::weak_ptr<Core>(core_)] {
    if (auto core = weak.lock()) core->stop();
  });
}

}  // namespace halvane
