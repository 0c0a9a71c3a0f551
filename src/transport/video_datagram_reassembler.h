#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "support/bytes.h"

namespace halvane {

// Rebuilds "LXVF" messages from "LXVD" chunks. At most three frames are kept in assembly: the
// newest, none older than 150 ms after its first chunk and none more than two frames behind the
// newest frame index seen. Chunks are kept as the slices they arrived in; a completed frame is
// copied once into a block of exactly its size. Safe to use from several threads.
class VideoDatagramReassembler {
 public:
  static constexpr std::uint64_t kMaximumAssemblyAgeNanoseconds = 150'000'000;
  static constexpr std::uint64_t kFrameWindow = 2;
  static constexpr std::size_t kMaximumAssemblies = 3;

  // The complete frame bytes once every chunk of frameIndex is in, else nothing. Expects
  // 0 <= chunkIndex < chunkCount <= 65,535 (as the datagram parser guarantees); anything else is
  // ignored.
  std::optional<Bytes> insert(std::uint64_t frameIndex, std::int64_t chunkIndex, std::int64_t chunkCount,
                              Bytes payload, std::uint64_t arrivalNanoseconds);

  // Forgets every assembly and the newest frame index.
  void reset();

  std::size_t assemblyCount() const;
  // Payload bytes copied into completed frames so far.
  std::uint64_t copiedByteCount() const;

 private:
  struct Assembly {
    std::uint64_t firstArrivalNanoseconds = 0;
    std::int64_t chunkCount = 0;
    std::int64_t receivedChunkCount = 0;
    std::vector<std::uint64_t> receivedMask;                 // one bit per chunk index
    std::vector<std::pair<std::uint32_t, Bytes>> chunks;     // in arrival order
  };

  void pruneExpiredAssemblies(std::uint64_t now);
  void trimAssemblyWindow();
  Bytes concatenate(Assembly& assembly);

  mutable std::mutex lock_;
  std::map<std::uint64_t, Assembly> assemblies_;
  std::uint64_t newestFrameIndex_ = 0;
  std::uint64_t copiedBytes_ = 0;
};

}  // namespace halvane
