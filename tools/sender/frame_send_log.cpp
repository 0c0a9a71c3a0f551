/*
 * Writes a CSV file with a header line at construction and one frameIndex,sentNanoseconds line per
 * frameSent call; the file closes with the object.
 */
#include "frame_send_log.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace halvane::sender {

FrameSendLog::FrameSendLog(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
  if (!file_) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  std::fputs("frameIndex,sentNanoseconds\n", file_);
}

FrameSendLog::~FrameSendLog() { std::fclose(file_); }

void FrameSendLog::frameSent(std::uint64_t frameIndex, std::uint64_t sentNanoseconds) {
  // The casts match %llu whatever type uint64_t is.
  std::fprintf(file_, "%llu,%llu\n", static_cast<unsigned long long>(frameIndex),
               static_cast<unsigned long long>(sentNanoseconds));
}

}  // namespace halvane::sender
