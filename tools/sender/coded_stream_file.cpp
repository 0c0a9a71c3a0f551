#include "coded_stream_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "protocol/binary_wire.h"

namespace halvane::sender {
namespace {

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

}  // namespace

CodedStreamFile::CodedStreamFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
  if (!file_) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
}

CodedStreamFile::~CodedStreamFile() { std::fclose(file_); }

void CodedStreamFile::write(const OutgoingVideoFrame& frame) {
  if (frame.codec == VideoCodec::rawBGRA) return;
  for (const auto* parameterSet : {&frame.parameterSets.vps, &frame.parameterSets.sps, &frame.parameterSets.pps}) {
    if (*parameterSet && !(*parameterSet)->empty()) writeUnit((*parameterSet)->data(), (*parameterSet)->size());
  }
  // A length that reaches past the end (a deliberately corrupted frame) stops the copy.
  const auto payload = frame.payload.span();
  std::size_t offset = 0;
  while (offset + 4 <= payload.size()) {
    const auto length = NetworkProtocol::readUInt32BigEndian(payload, static_cast<std::int64_t>(offset));
    if (!length || *length > payload.size() - offset - 4) break;
    writeUnit(payload.data() + offset + 4, *length);
    offset += 4 + *length;
  }
}

void CodedStreamFile::writeUnit(const std::uint8_t* data, std::size_t size) {
  std::fwrite(kStartCode, 1, sizeof kStartCode, file_);
  std::fwrite(data, 1, size, file_);
}

}  // namespace halvane::sender
