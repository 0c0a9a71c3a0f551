/*
 * Records each datagram against its sender's entry, creating the entry on first sight. Once the
 * table holds capacity entries, the one with the oldest lastHeardNanoseconds is erased first.
 */
#include "transport/remote_endpoint_table.h"

#include <algorithm>

namespace halvane {

void RemoteEndpointTable::noteDatagram(const RemoteEndpoint& endpoint, std::uint64_t nowNanoseconds) {
  auto found = records_.find(endpoint);
  if (found == records_.end()) {
    // A zero capacity records nothing at all.
    if (capacity_ == 0) return;
    if (records_.size() >= capacity_) {
      records_.erase(std::min_element(records_.begin(), records_.end(), [](const auto& left, const auto& right) {
        return left.second.lastHeardNanoseconds < right.second.lastHeardNanoseconds;
      }));
    }
    // The count starts at 0 here and the shared step below makes it 1.
    found = records_.emplace(endpoint, Record{nowNanoseconds, nowNanoseconds, 0}).first;
  }
  found->second.lastHeardNanoseconds = nowNanoseconds;
  found->second.datagramCount += 1;
}

}  // namespace halvane
