#pragma once

#include <cstdio>
#include <string>

#include "frame_messages.h"

namespace halvane::sender {

// The coded video as an Annex B elementary stream that any decoder or player reads: every frame's
// parameter sets, then its NAL units, each behind a start code. Raw frames are not written.
class CodedStreamFile {
 public:
  // Throws std::runtime_error when the file cannot be created.
  explicit CodedStreamFile(const std::string& path);
  ~CodedStreamFile();
  CodedStreamFile(const CodedStreamFile&) = delete;
  CodedStreamFile& operator=(const CodedStreamFile&) = delete;

  void write(const OutgoingVideoFrame& frame);

 private:
  void writeUnit(const std::uint8_t* data, std::size_t size);

  std::FILE* file_;
};

}  // namespace halvane::sender
