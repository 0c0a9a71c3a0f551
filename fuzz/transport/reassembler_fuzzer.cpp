// Feeds arbitrary chunk sequences to the reassembler and checks it against a plain model of the
// same rules: same frames out, never more than three assemblies kept.
//
// Each record is 8 bytes: frame index delta (signed), chunk count, chunk index, payload length,
// time step in milliseconds, payload seed, then two bytes of high bits for count and index.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "transport/video_datagram_reassembler.h"

namespace {

using halvane::Bytes;
using halvane::VideoDatagramReassembler;

// Plain reference model of the reassembler: a map from frame number to slots, with expiry, a
// three-frame window and a three-entry cap applied in the same order as the real one.
class Model {
 public:
  // Returns the joined payload once every chunk of a frame has arrived, otherwise nullopt.
  std::optional<std::string> insert(std::uint64_t frame, std::int64_t index, std::int64_t count, std::string payload,
                                    std::uint64_t now) {
    std::erase_if(assemblies_, [now](const auto& entry) {
      // Age is clamped to zero if an assembly's start lies after now, which avoids unsigned
      // wraparound.
      const auto age = now > entry.second.started ? now - entry.second.started : 0;
      return age > VideoDatagramReassembler::kMaximumAssemblyAgeNanoseconds;
    });
    // A newer frame moves the window. At 1005, assemblies below 1003 go, so 1003 to 1005 stay. The
    // frame >= 2 test keeps frame - 2 from wrapping.
    if (frame > newest_) {
      newest_ = frame;
      std::erase_if(assemblies_, [frame](const auto& entry) { return frame >= 2 && entry.first < frame - 2; });
    }
    auto found = assemblies_.find(frame);
    // A chunk whose count differs from the stored one discards that assembly and starts an empty
    // one with the new start time.
    if (found == assemblies_.end() || found->second.count != count) {
      assemblies_[frame] = Assembly{now, count, std::vector<std::optional<std::string>>(static_cast<std::size_t>(count)), 0};
      found = assemblies_.find(frame);
    }
    // Modified as a copy. A repeated index keeps the first payload and is not counted twice.
    Assembly assembly = found->second;
    auto& slot = assembly.chunks[static_cast<std::size_t>(index)];
    if (!slot) {
      slot = std::move(payload);
      assembly.received += 1;
    }
    // Written back, then entries with the lowest frame numbers are dropped until at most three
    // remain.
    assemblies_[frame] = assembly;
    while (assemblies_.size() > 3) assemblies_.erase(assemblies_.begin());
    if (assembly.received < assembly.count) return std::nullopt;
    // A complete frame leaves the map and its chunks are joined in index order.
    assemblies_.erase(frame);
    std::string whole;
    for (const auto& chunk : assembly.chunks) whole += *chunk;
    return whole;
  }

  std::size_t size() const { return assemblies_.size(); }

 private:
  struct Assembly {
    std::uint64_t started;
    std::int64_t count;
    std::vector<std::optional<std::string>> chunks;
    std::int64_t received;
  };
  std::map<std::uint64_t, Assembly> assemblies_;
  std::uint64_t newest_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  VideoDatagramReassembler reassembler;
  Model model;
  std::uint64_t frame = 1'000;
  std::uint64_t now = 1'000'000'000;
  for (std::size_t offset = 0; offset + 8 <= size; offset += 8) {
    const std::uint8_t* record = data + offset;
    // The first byte, read as signed, moves the frame by -128 to 127. A negative step wraps the
    // unsigned sum, so 0xFF gives 999 from 1000.
    frame += static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(record[0])));
    // The count is 1 to 300 from a 16-bit value, and the index is then reduced below it.
    const std::int64_t count = 1 + ((std::int64_t{record[6]} << 8 | record[1]) % 300);
    const std::int64_t index = (std::int64_t{record[7]} << 8 | record[2]) % count;
    // Each step adds 0 to 255 milliseconds, expressed in nanoseconds.
    now += std::uint64_t{record[4]} * 1'000'000;
    // Payload is 0 to 31 copies of one seed byte.
    std::string payload(record[3] % 32, static_cast<char>(record[5]));

    auto produced = reassembler.insert(frame, index, count, Bytes::copyOf(payload), now);
    auto expected = model.insert(frame, index, count, payload, now);
    // The real reassembler must match the model in whether a frame completes, its bytes, its
    // assembly count, and the limit on that count.
    if (produced.has_value() != expected.has_value()) std::abort();
    if (produced && produced->text() != *expected) std::abort();
    if (reassembler.assemblyCount() > VideoDatagramReassembler::kMaximumAssemblies) std::abort();
    if (reassembler.assemblyCount() != model.size()) std::abort();
  }
  return 0;
}
