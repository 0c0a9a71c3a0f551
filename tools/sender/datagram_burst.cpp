#include "datagram_burst.h"

#include <sys/socket.h>

#include <cerrno>

namespace halvane::sender {

std::size_t sendDatagramBurst(asio::ip::udp::socket& socket, const asio::ip::udp::endpoint& destination,
                              const std::vector<const Bytes*>& datagrams) {
  std::vector<iovec> pieces(datagrams.size());
  std::vector<mmsghdr> messages(datagrams.size());
  for (std::size_t index = 0; index < datagrams.size(); ++index) {
    pieces[index] = {const_cast<std::uint8_t*>(datagrams[index]->data()), datagrams[index]->size()};
    msghdr& header = messages[index].msg_hdr;
    header.msg_name = const_cast<sockaddr*>(destination.data());
    header.msg_namelen = static_cast<socklen_t>(destination.size());
    header.msg_iov = &pieces[index];
    header.msg_iovlen = 1;
  }
  std::size_t sent = 0;
  while (sent < messages.size()) {
    const int count = ::sendmmsg(socket.native_handle(), messages.data() + sent,
                                 static_cast<unsigned>(messages.size() - sent), 0);
    if (count > 0) {
      sent += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    // A full send buffer on a socket that asio has made non-blocking, or an error on one datagram:
    // the rest go one by one, each waiting for room as a plain send does.
    std::error_code error;
    socket.send_to(asio::buffer(datagrams[sent]->data(), datagrams[sent]->size()), destination, 0, error);
    if (error) break;
    ++sent;
  }
  return sent;
}

}  // namespace halvane::sender
