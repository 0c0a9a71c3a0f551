#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace halvane::sender {

// One CSV line per video frame handed to the socket: its index and the monotonic time of the
// hand-off, so that a receiver's timings on the same machine can be split into the sender's part
// and the receiver's.
class FrameSendLog {
 public:
  // Throws std::runtime_error when the file cannot be created.
  explicit FrameSendLog(const std::string& path);
  ~FrameSendLog();
  FrameSendLog(const FrameSendLog&) = delete;
  FrameSendLog& operator=(const FrameSendLog&) = delete;

  void frameSent(std::uint64_t frameIndex, std::uint64_t sentNanoseconds);

 private:
  std::FILE* file_;
};

}  // namespace halvane::sender
