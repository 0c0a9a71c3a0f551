/*
 * Collects the chunks of each video frame, keyed by frame index, until every index from 0 to
 * chunkCount-1 is present, then joins them in index order into one buffer. insert does all the
 * work under the mutex: it expires old assemblies, drops frames behind the window, records the
 * chunk and caps the map size, in that order; the other methods only read or clear state under the
 * same mutex.
 */
#include "transport/video_datagram_reassembler.h"

#include <algorithm>
#include <cstring>

namespace halvane {
namespace {

constexpr std::int64_t kLargestChunkCount = 65'535;

}  // namespace

std::optional<Bytes> VideoDatagramReassembler::insert(std::uint64_t frameIndex, std::int64_t chunkIndex,
                                                      std::int64_t chunkCount, Bytes payload,
                                                      std::uint64_t arrivalNanoseconds) {
  // Checked before the lock is taken, so a malformed chunk changes no state, not even the expiry
  // pass.
  if (chunkCount <= 0 || chunkCount > kLargestChunkCount || chunkIndex < 0 || chunkIndex >= chunkCount) {
    return std::nullopt;
  }
  std::lock_guard guard(lock_);
  pruneExpiredAssemblies(arrivalNanoseconds);

  if (frameIndex > newestFrameIndex_) {
    newestFrameIndex_ = frameIndex;
    // Guards the unsigned subtraction; for frame 10 every index below 8 is erased, keeping 8, 9
    // and 10.
    if (frameIndex >= kFrameWindow) {
      assemblies_.erase(assemblies_.begin(), assemblies_.lower_bound(frameIndex - kFrameWindow));
    }
  }

  auto found = assemblies_.find(frameIndex);
  // A chunk whose count disagrees with the stored one restarts that frame from nothing, dropping
  // the chunks already held for it.
  if (found == assemblies_.end() || found->second.chunkCount != chunkCount) {
    Assembly fresh;
    fresh.firstArrivalNanoseconds = arrivalNanoseconds;
    fresh.chunkCount = chunkCount;
    // One 64-bit word per 64 chunk indices, rounded up: 64 chunks need 1 word, 65 need 2.
    fresh.receivedMask.assign(static_cast<std::size_t>((chunkCount + 63) / 64), 0);
    found = assemblies_.insert_or_assign(frameIndex, std::move(fresh)).first;
  }

  Assembly& assembly = found->second;
  const auto slot = static_cast<std::uint32_t>(chunkIndex);
  std::uint64_t& word = assembly.receivedMask[slot / 64];
  const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
  // A repeated chunk index is ignored, so receivedChunkCount counts distinct indices and equals
  // chunkCount only once every index has arrived.
  if ((word & bit) == 0) {
    word |= bit;
    assembly.chunks.emplace_back(slot, std::move(payload));
    assembly.receivedChunkCount += 1;
  }

  std::optional<Bytes> frame;
  if (assembly.receivedChunkCount == assembly.chunkCount) frame = concatenate(assembly);
  // The trim counts a frame that completed on this chunk; it is handed out all the same.
  trimAssemblyWindow();
  if (frame) assemblies_.erase(frameIndex);
  return frame;
}

void VideoDatagramReassembler::pruneExpiredAssemblies(std::uint64_t now) {
  std::erase_if(assemblies_, [now](const auto& entry) {
    const std::uint64_t started = entry.second.firstArrivalNanoseconds;
    // An arrival time earlier than the assembly's start counts as age 0 instead of wrapping to a
    // huge unsigned age.
    const std::uint64_t age = now > started ? now - started : 0;
    return age > kMaximumAssemblyAgeNanoseconds;
  });
}

void VideoDatagramReassembler::trimAssemblyWindow() {
  while (assemblies_.size() > kMaximumAssemblies) assemblies_.erase(assemblies_.begin());
}

Bytes VideoDatagramReassembler::concatenate(Assembly& assembly) {
  // Chunks are kept in arrival order; sorting by slot puts them in frame order before they are
  // copied.
  std::sort(assembly.chunks.begin(), assembly.chunks.end(),
            [](const auto& left, const auto& right) { return left.first < right.first; });
  std::size_t total = 0;
  for (const auto& [slot, chunk] : assembly.chunks) total += chunk.size();
  auto block = ByteBlock::create(total);
  std::size_t offset = 0;
  for (const auto& [slot, chunk] : assembly.chunks) {
    if (!chunk.empty()) std::memcpy(block->data() + offset, chunk.data(), chunk.size());
    offset += chunk.size();
  }
  // Runs inside insert's lock, so the counter read by copiedByteCount needs no further guarding.
  copiedBytes_ += total;
  return Bytes(std::move(block), 0, total);
}

void VideoDatagramReassembler::reset() {
  std::lock_guard guard(lock_);
  assemblies_.clear();
  // The copied-byte counter is deliberately left as it is, so copiedByteCount keeps its running
  // total across resets.
  newestFrameIndex_ = 0;
}

std::size_t VideoDatagramReassembler::assemblyCount() const {
  std::lock_guard guard(lock_);
  return assemblies_.size();
}

std::uint64_t VideoDatagramReassembler::copiedByteCount() const {
  std::lock_guard guard(lock_);
  return copiedBytes_;
}

}  // namespace halvane
