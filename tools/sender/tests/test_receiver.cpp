/*
 * Implements the loopback receiver used by sender tests. The constructor binds a UDP socket to an
 * ephemeral port and then a TCP listener to the same number. accept holds one connection at a
 * time, and readMessage, sendEnvelope and readDatagram move whole messages over these sockets.
 * Each read waits through poll with TestReceiver::kTimeout first, so a silent sender makes the
 * read return nothing instead of blocking. readEnvelope builds on readMessage, skipping other
 * traffic until an envelope of the wanted type arrives.
 */
#include "test_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "protocol/binary_wire.h"

namespace halvane::sender::testing {

namespace {

bool waitReadable(int socket) {
  pollfd descriptor{socket, POLLIN, 0};
  // kTimeout of 30 seconds becomes 30000 ms for poll. A signal interrupting poll restarts the wait
  // with the full timeout.
  const auto timeout = static_cast<int>(std::chrono::milliseconds(TestReceiver::kTimeout).count());
  int ready = 0;
  do {
    ready = ::poll(&descriptor, 1, timeout);
  } while (ready < 0 && errno == EINTR);
  // Zero is a timeout and a negative value a non-EINTR error; both count as not readable.
  return ready > 0;
}

// Loops because one recv may return fewer bytes than asked. A timeout, an orderly close (recv
// returns 0) or an error returns false with the buffer only partly filled.
bool readExactly(int socket, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    if (!waitReadable(socket)) return false;
    const ssize_t got = ::recv(socket, data, size, 0);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

TestReceiver::TestReceiver() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The UDP port is taken first so the TCP listener can follow it onto the same number; a TCP port
  // of the same number taken by someone else just means another try.
  for (int attempt = 0; attempt < 50 && port_ == 0; ++attempt) {
    // Each attempt binds to port 0 so the kernel picks a fresh ephemeral UDP port. getsockname
    // then writes that port back into address for the TCP bind to reuse.
    datagrams_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    address.sin_port = 0;
    ::bind(datagrams_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(datagrams_, reinterpret_cast<sockaddr*>(&address), &length);
    // 8 << 20 = 8,388,608 bytes of receive buffer, room for 128 datagrams of 65,536 bytes queued
    // while the test is busy elsewhere.
    const int buffer = 8 << 20;
    ::setsockopt(datagrams_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int reuse = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener_, 4) == 0) {
      port_ = ntohs(address.sin_port);
    } else {
      ::close(listener_);
      ::close(datagrams_);
      // Resetting both to -1 keeps the destructor from closing them again. port_ stays 0, so the
      // loop tries again; after 50 failures port() reports 0.
      listener_ = datagrams_ = -1;
    }
  }
}

TestReceiver::~TestReceiver() {
  closeConnection();
  if (listener_ >= 0) ::close(listener_);
  if (datagrams_ >= 0) ::close(datagrams_);
}

bool TestReceiver::accept() {
  if (listener_ < 0 || !waitReadable(listener_)) return false;
  const int accepted = ::accept(listener_, nullptr, nullptr);
  if (accepted < 0) return false;
  // A newly accepted connection replaces the previous one, which is closed first, so at most one
  // is open.
  closeConnection();
  connection_ = accepted;
  return true;
}

void TestReceiver::closeConnection() {
  if (connection_ >= 0) ::close(connection_);
  connection_ = -1;
}

std::optional<Bytes> TestReceiver::readMessage() {
  std::uint8_t prefix[4];
  if (connection_ < 0 || !readExactly(connection_, prefix, 4)) return std::nullopt;
  const auto length = NetworkProtocol::readUInt32BigEndian(prefix, 0);
  // Lengths beyond kMaxMessageLength are refused before any block is allocated.
  if (!length || *length > NetworkProtocol::kMaxMessageLength) return std::nullopt;
  auto block = ByteBlock::create(*length);
  if (!readExactly(connection_, block->data(), *length)) return std::nullopt;
  return Bytes(std::move(block), 0, *length);
}

bool TestReceiver::sendEnvelope(MessageType type, const std::string& payloadJson) {
  const std::string envelope = NetworkProtocol::makeEnvelope(type, payloadJson);
  const auto framed = NetworkProtocol::wrapLengthPrefix({reinterpret_cast<const std::uint8_t*>(envelope.data()), envelope.size()});
  if (!framed || connection_ < 0) return false;
  std::size_t sent = 0;
  while (sent < framed->size()) {
    // MSG_NOSIGNAL makes a send on a connection the peer closed fail with an error rather than
    // raise SIGPIPE. Partial writes repeat until the whole framed message is out.
    const ssize_t wrote = ::send(connection_, framed->data() + sent, framed->size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

std::optional<Bytes> TestReceiver::readDatagram() {
  if (!waitReadable(datagrams_)) return std::nullopt;
  // 65,536 bytes holds any UDP payload; the returned Bytes covers only the received length.
  auto block = ByteBlock::create(65'536);
  const ssize_t got = ::recv(datagrams_, block->data(), 65'536, 0);
  if (got < 0) return std::nullopt;
  return Bytes(std::move(block), 0, static_cast<std::size_t>(got));
}

std::optional<NetworkEnvelope> readEnvelope(TestReceiver& receiver, MessageType type) {
  // Stops at the first readMessage failure, so a timeout anywhere yields nothing. Non-envelopes,
  // envelopes acceptEnvelope refuses and envelopes of another type are consumed and dropped.
  while (auto message = receiver.readMessage()) {
    if (NetworkProtocol::classifyStreamMessage(message->span()) != NetworkProtocol::StreamMessageKind::envelope) continue;
    const auto accepted = NetworkProtocol::acceptEnvelope(message->text());
    if (const auto* envelope = std::get_if<NetworkEnvelope>(&accepted); envelope && envelope->type == type) return *envelope;
  }
  return std::nullopt;
}

}  // namespace halvane::sender::testing
