#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "protocol/binary_wire.h"
#include "protocol/control_messages.h"
#include "support/serial_queue.h"
#include "transport/transport_error.h"
#include "transport/video_datagram_reassembler.h"

namespace halvane {

// The receiver's UDP side: one socket on IPv4 any that takes "LXCM" pointer samples, "LXVD" video
// chunks (reassembled into frames) and unframed JSON cursorState envelopes from any number of
// senders.
//
// Every callback runs on the queue "lumetrax.receiver.videoDatagram"; set them before
// startListening(). startListening() and stopListening() may be called from any one thread; their
// effects happen on the queue in call order. The service must not be destroyed from its own queue.
class VideoDatagramListenerService {
 public:
  static constexpr std::uint16_t kDefaultPort = 50999;
  static constexpr int kRequestedReceiveBufferBytes = 8 * 1024 * 1024;
  // Remote endpoints remembered at once; the least recently heard one makes room for a new one.
  static constexpr std::size_t kMaximumRemoteEndpoints = 64;

  VideoDatagramListenerService();
  ~VideoDatagramListenerService();
  VideoDatagramListenerService(const VideoDatagramListenerService&) = delete;
  VideoDatagramListenerService& operator=(const VideoDatagramListenerService&) = delete;

  std::function<void(bool isListening)> onStateChange;
  // A reassembled frame that parsed as "LXVF"; the same shape as the stream listener's.
  std::function<void(BinaryVideoFrame frame)> onBinaryVideoFrame;
  // An "LXCM" datagram, or a cursorState envelope of version 2.
  std::function<void(CursorStatePayload sample)> onCursorState;
  std::function<void(TransportError error)> onError;

  // Port 0 binds an ephemeral port of its own (see listeningPort()); a chosen port may be shared
  // with other sockets that allow address reuse. A port outside 0...65535 reports
  // ListenerServiceError::invalidEndpoint.
  void startListening(int port = kDefaultPort);
  // Closes the socket, forgets the remote endpoints and resets the reassembler, then reports
  // onStateChange(false).
  void stopListening();

  bool isListening() const { return isListening_.load(); }
  std::uint16_t listeningPort() const { return listeningPort_.load(); }
  // The receive buffer size the kernel granted at the last start, as it reports it.
  int grantedReceiveBufferBytes() const { return grantedReceiveBufferBytes_.load(); }

  std::uint64_t receivedDatagramCount() const { return receivedDatagrams_.load(); }
  // Remote endpoints heard from since the last start (at most kMaximumRemoteEndpoints).
  std::size_t remoteEndpointCount() const { return remoteEndpoints_.load(); }
  // Datagram bytes that had to be copied out of the receive batch (rare: oversized or tiny
  // datagrams), as opposed to the reassembler's single copy of each completed frame.
  std::uint64_t relocatedByteCount() const { return relocatedBytes_.load(); }

  VideoDatagramReassembler& reassembler() { return reassembler_; }
  SerialQueue& queue() { return *queue_; }

 private:
  class Core;

  VideoDatagramReassembler reassembler_;
  std::atomic<bool> isListening_{false};
  std::atomic<std::uint16_t> listeningPort_{kDefaultPort};
  std::atomic<int> grantedReceiveBufferBytes_{0};
  std::atomic<std::uint64_t> receivedDatagrams_{0};
  std::atomic<std::uint64_t> relocatedBytes_{0};
  std::atomic<std::size_t> remoteEndpoints_{0};
  std::unique_ptr<SerialQueue> queue_;
  std::shared_ptr<Core> core_;
};

}  // namespace halvane
