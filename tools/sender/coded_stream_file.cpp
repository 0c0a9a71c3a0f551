/*
 * Writes coded frames as an Annex B stream. Each frame's present, non-empty parameter sets come
 * first, then the units of its length-prefixed payload, each behind a four-byte start code. The
 * file opens in the constructor and closes in the destructor.
 */
#include "coded_stream_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "annex_b.h"

namespace halvane::sender {
namespace {

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

}  // namespace

CodedStreamFile::CodedStreamFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
  if (!file_) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
}

CodedStreamFile::~CodedStreamFile() { std::fclose(file_); }

void CodedStreamFile::write(const OutgoingVideoFrame& frame) {
  // Raw pixel frames have no NAL units.
  if (frame.codec == VideoCodec::rawBGRA) return;
  // The order VPS, SPS, PPS puts the parameter sets ahead of the picture units that need them.
  for (const auto* parameterSet : {&frame.parameterSets.vps, &frame.parameterSets.sps, &frame.parameterSets.pps}) {
    if (*parameterSet && !(*parameterSet)->empty()) writeUnit((*parameterSet)->data(), (*parameterSet)->size());
  }
  // A damaged length ends the split, so the later units of that payload are not written.
  for (const auto unit : splitLengthPrefixed(frame.payload.span())) writeUnit(unit.data(), unit.size());
}

void CodedStreamFile::writeUnit(const std::uint8_t* data, std::size_t size) {
  std::fwrite(kStartCode, 1, sizeof kStartCode, file_);
  std::fwrite(data, 1, size, file_);
}

}  // namespace halvane::sender
