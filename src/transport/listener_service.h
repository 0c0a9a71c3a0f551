#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "protocol/binary_wire.h"
#include "protocol/control_messages.h"
#include "support/serial_queue.h"
#include "transport/transport_error.h"

namespace halvane {

// The receiver's TCP side: listens on IPv4 any, keeps exactly one sender connection (the newest
// wins), frames its byte stream into length-prefixed messages and writes the replies.
//
// Every callback runs on the queue "lumetrax.receiver.listener", one at a time; set them before
// startListening() and do not change them while listening. Byte strings handed to callbacks may be
// kept: they stay valid however the receive buffer moves on.
//
// startListening(), stopListening() and the send operations may be called from any one thread
// (the main thread); their effects happen on the queue in call order, and replies go out whole
// and in call order. The service must not be destroyed from its own queue (that is, from inside
// one of its callbacks).
class ListenerService {
 public:
  static constexpr std::uint16_t kDefaultPort = 50999;

  explicit ListenerService(std::string receiverName = localReceiverName());
  ~ListenerService();
  ListenerService(const ListenerService&) = delete;
  ListenerService& operator=(const ListenerService&) = delete;

  // Listening started (true) or stopped (false). Every start reports false first; a start that
  // fails reports false and then onError.
  std::function<void(bool isListening)> onStateChange;
  // The sender finished sending on the active connection; called after its final data has been
  // delivered. Not called when a newer connection or stopListening() drops a connection.
  std::function<void()> onConnectionClosed;
  // A JSON envelope of protocol version 2.
  std::function<void(NetworkEnvelope envelope)> onEnvelope;
  // An "LXVF" message that parsed: header, optional vps/sps/pps and payload.
  std::function<void(BinaryVideoFrame frame)> onBinaryVideoFrame;
  // An "LXAF" message that parsed: header and payload.
  std::function<void(BinaryAudioFrame frame)> onBinaryAudioFrame;
  std::function<void(TransportError error)> onError;

  // Port 0 listens on an ephemeral port; listeningPort() tells which once onStateChange(true) has
  // been reported. A port outside 0...65535 reports ListenerServiceError::invalidEndpoint.
  void startListening(int port = kDefaultPort);
  // Drops the connection and the listener, then reports onStateChange(false).
  void stopListening();

  void sendHelloAck(bool accepted, std::optional<std::string> reason,
                    std::optional<ReceiverDisplayMetrics> displayMetrics,
                    std::optional<VideoTransportMode> negotiatedVideoTransport);
  void sendHeartbeatReply(std::uint64_t originTimestampNanoseconds, std::uint64_t receiveTimestampNanoseconds,
                          std::optional<std::uint64_t> renderedFrameIndex,
                          std::optional<std::uint64_t> renderedFrameSenderTimestampNanoseconds,
                          std::optional<std::uint64_t> renderedFrameSenderEncodeTimestampNanoseconds,
                          std::optional<std::uint64_t> renderedFrameReceiverArrivalTimestampNanoseconds,
                          std::optional<std::uint64_t> renderedFrameReceiverTimestampNanoseconds);
  void sendKeyFrameRequest(std::optional<std::uint64_t> failedFrameIndex, std::optional<std::string> reason);

  bool isListening() const { return isListening_.load(); }
  // The bound port of the current or last listener; 50999 before the first start.
  std::uint16_t listeningPort() const { return listeningPort_.load(); }

  // Bytes read from senders, and bytes of those moved again after the kernel's copy (when the
  // receive buffer compacts or grows for a large message).
  std::uint64_t receivedByteCount() const { return receivedBytes_.load(); }
  std::uint64_t relocatedByteCount() const { return relocatedBytes_.load(); }

  SerialQueue& queue() { return *queue_; }

  // The pretty host name when one is set, else the host name, else "Halvane".
  static std::string localReceiverName();

 private:
  class Core;
  void sendEnvelope(MessageType type, std::optional<std::string> payloadJson);

  std::string receiverName_;
  std::atomic<bool> isListening_{false};
  std::atomic<std::uint16_t> listeningPort_{kDefaultPort};
  std::atomic<std::uint64_t> receivedBytes_{0};
  std::atomic<std::uint64_t> relocatedBytes_{0};
  std::unique_ptr<SerialQueue> queue_;
  std::shared_ptr<Core> core_;
};

}  // namespace halvane
