#include "session/decoder_extradata.h"

#include <cstdint>
#include <vector>

namespace halvane {
namespace {

constexpr std::size_t kMaxParameterSetSize = 0xFFFF;
constexpr std::uint8_t kH264SpsType = 7;
constexpr std::uint8_t kH264PpsType = 8;
constexpr std::uint8_t kHevcVpsType = 32;
constexpr std::uint8_t kHevcSpsType = 33;
constexpr std::uint8_t kHevcPpsType = 34;
// general_profile_space .. general_level_idc of the SPS's profile_tier_level.
constexpr std::size_t kHevcProfileTierLevelSize = 12;

void appendLength16(std::vector<std::uint8_t>& out, std::size_t size) {
  out.push_back(static_cast<std::uint8_t>(size >> 8));
  out.push_back(static_cast<std::uint8_t>(size & 0xFF));
}

void appendNalUnit(std::vector<std::uint8_t>& out, const Bytes& unit) {
  appendLength16(out, unit.size());
  out.insert(out.end(), unit.data(), unit.data() + unit.size());
}

bool fitsRecord(const Bytes& unit) { return !unit.empty() && unit.size() <= kMaxParameterSetSize; }

std::uint8_t hevcNalType(const Bytes& unit) { return (unit[0] >> 1) & 0x3F; }

// The first `count` payload bytes after `skip` bytes of the NAL unit, with emulation-prevention
// bytes (the 0x03 of 0x000003) removed.
std::optional<std::vector<std::uint8_t>> unescapedBytes(const Bytes& unit, std::size_t skip, std::size_t count) {
  std::vector<std::uint8_t> out;
  int zeros = 0;
  for (std::size_t position = skip; position < unit.size() && out.size() < count; ++position) {
    const std::uint8_t byte = unit[position];
    if (zeros >= 2 && byte == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out.push_back(byte);
  }
  if (out.size() < count) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Bytes> makeAvcDecoderConfiguration(const Bytes& sps, const Bytes& pps) {
  if (!fitsRecord(sps) || !fitsRecord(pps) || sps.size() < 4) return std::nullopt;
  if ((sps[0] & 0x1F) != kH264SpsType || (pps[0] & 0x1F) != kH264PpsType) return std::nullopt;
  std::vector<std::uint8_t> record{
      1,       // configurationVersion
      sps[1],  // AVCProfileIndication
      sps[2],  // profile_compatibility
      sps[3],  // AVCLevelIndication
      0xFF,    // reserved, lengthSizeMinusOne = 3
      0xE1,    // reserved, one SPS
  };
  appendNalUnit(record, sps);
  record.push_back(1);  // one PPS
  appendNalUnit(record, pps);
  return Bytes::copyOf(record.data(), record.size());
}

std::optional<Bytes> makeHevcDecoderConfiguration(const Bytes& vps, const Bytes& sps, const Bytes& pps) {
  if (!fitsRecord(vps) || !fitsRecord(sps) || !fitsRecord(pps)) return std::nullopt;
  if (vps.size() < 2 || sps.size() < 2 || pps.size() < 2) return std::nullopt;
  if (hevcNalType(vps) != kHevcVpsType || hevcNalType(sps) != kHevcSpsType || hevcNalType(pps) != kHevcPpsType) {
    return std::nullopt;
  }
  // Two bytes of NAL header, then one byte of video parameter set id, sub-layer count and nesting
  // flag, then the general profile, tier and level.
  const auto profileTierLevel = unescapedBytes(sps, 2, 1 + kHevcProfileTierLevelSize);
  if (!profileTierLevel) return std::nullopt;
  const std::uint8_t subLayers = static_cast<std::uint8_t>((((*profileTierLevel)[0] >> 1) & 0x07) + 1);
  const std::uint8_t temporalIdNested = (*profileTierLevel)[0] & 0x01;

  std::vector<std::uint8_t> record{1};  // configurationVersion
  record.insert(record.end(), profileTierLevel->begin() + 1, profileTierLevel->end());
  record.insert(record.end(), {
                                  0xF0, 0x00,  // reserved, min_spatial_segmentation_idc = 0
                                  0xFC,        // reserved, parallelismType = 0
                                  0xFD,        // reserved, chromaFormat = 4:2:0
                                  0xF8,        // reserved, bitDepthLumaMinus8 = 0
                                  0xF8,        // reserved, bitDepthChromaMinus8 = 0
                                  0x00, 0x00,  // avgFrameRate unknown
                              });
  // constantFrameRate 0, numTemporalLayers, temporalIdNested, lengthSizeMinusOne = 3
  record.push_back(static_cast<std::uint8_t>((subLayers << 3) | (temporalIdNested << 2) | 0x03));
  record.push_back(3);  // numOfArrays
  for (const Bytes* unit : {&vps, &sps, &pps}) {
    record.push_back(static_cast<std::uint8_t>(0x80 | hevcNalType(*unit)));  // array_completeness
    appendLength16(record, 1);
    appendNalUnit(record, *unit);
  }
  return Bytes::copyOf(record.data(), record.size());
}

}  // namespace halvane
