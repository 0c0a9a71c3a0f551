#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>

namespace halvane {

// An IPv4 sender: address and port in host byte order.
struct RemoteEndpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  auto operator<=>(const RemoteEndpoint&) const = default;
};

// The remote endpoints the datagram socket has heard from: what each of them sent and when it was
// last heard. Bounded: when full, the least recently heard endpoint makes room for a new one.
class RemoteEndpointTable {
 public:
  struct Record {
    std::uint64_t firstHeardNanoseconds = 0;
    std::uint64_t lastHeardNanoseconds = 0;
    std::uint64_t datagramCount = 0;
  };

  explicit RemoteEndpointTable(std::size_t capacity) : capacity_(capacity) {}

  void noteDatagram(const RemoteEndpoint& endpoint, std::uint64_t nowNanoseconds);
  void clear() { records_.clear(); }

  std::size_t size() const { return records_.size(); }
  const std::map<RemoteEndpoint, Record>& records() const { return records_; }

 private:
  std::size_t capacity_;
  std::map<RemoteEndpoint, Record> records_;
};

}  // namespace halvane
