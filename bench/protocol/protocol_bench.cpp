// Per-message cost of the two hottest protocol paths, each next to a reference measured in the same
// run: an "LXVF" parse against a plain copy of its 100 KB payload, and a heartbeat envelope
// (acceptance and payload decode) against a bare nlohmann parse of the same envelope text.

#include <benchmark/benchmark.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "protocol/binary_wire.h"
#include "protocol/control_messages.h"

namespace halvane {
namespace {

// 102,400 bytes. The same size drives the message builder, the size check after parsing and the
// copy reference.
constexpr std::size_t kPayloadSize = 100 * 1024;

// Builds one serialized 2560x1600 H.264 frame with an empty VPS, short SPS and PPS byte strings
// and a payload whose byte i is i*31 truncated: 0, 31, 62 and so on.
Bytes typicalVideoFrame() {
  BinaryFrameHeader header;
  header.frameIndex = 123456;
  header.timestampNanoseconds = 987654321012345;
  header.encodeCompleteTimestampNanoseconds = 987654329012345;
  header.width = 2560;
  header.height = 1600;
  header.isKeyFrame = false;
  header.codec = VideoCodec::h264AVCC;
  header.pixelFormat = PixelFormat::yuv420;
  std::vector<std::uint8_t> payload(kPayloadSize);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 31);
  const auto message = BinaryFrameWire::serialize(header, Bytes(), Bytes::copyOf("\x67\x64\x00\x33\xac\x2b"),
                                                  Bytes::copyOf("\x68\xee\x3c\xb0"),
                                                  Bytes::copyOf(std::span<const std::uint8_t>(payload)));
  return *message;
}

std::string heartbeatEnvelope() {
  HeartbeatPayload heartbeat;
  // The transmit timestamp is the largest 64-bit unsigned value, so encoding and decoding meet a
  // full 20-digit number.
  heartbeat.transmitTimestampNanoseconds = 18446744073709551615ull;
  heartbeat.originTimestampNanoseconds = 1234567890123;
  heartbeat.receiveTimestampNanoseconds = 1234567990123;
  return NetworkProtocol::makeEnvelope(MessageType::heartbeat, *encodeJson(heartbeat));
}

void BM_ParseVideoFrame100KB(benchmark::State& state) {
  const Bytes message = typicalVideoFrame();
  const std::uint8_t* begin = message.data();
  const std::uint8_t* end = begin + message.size();
  for (auto _ : state) {
    auto frame = BinaryFrameWire::deserialize(message);
    if (!frame || frame->payload.size() != kPayloadSize) {
      state.SkipWithError("the message did not parse");
      break;
    }
    // Requires the parsed payload to lie in the message's own block and inside its bounds. A
    // copied payload would pass the size check above, fail here, and would otherwise be timing a
    // different path.
    if (frame->payload.block() != message.block() || frame->payload.data() < begin ||
        frame->payload.data() + frame->payload.size() > end) {
      state.SkipWithError("the payload was copied instead of sliced");
      break;
    }
    benchmark::DoNotOptimize(frame);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(message.size()));
}
BENCHMARK(BM_ParseVideoFrame100KB);

void BM_ReferenceCopyOfThePayload(benchmark::State& state) {
  const Bytes message = typicalVideoFrame();
  // Takes the message's last kPayloadSize bytes, so the reference moves exactly as many bytes as
  // the parse is expected to slice.
  const std::uint8_t* payload = message.data() + message.size() - kPayloadSize;
  std::vector<std::uint8_t> destination(kPayloadSize);
  for (auto _ : state) {
    std::memcpy(destination.data(), payload, kPayloadSize);
    benchmark::DoNotOptimize(destination.data());
    // ClobberMemory keeps the compiler from dropping the copy as a dead store.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPayloadSize));
}
BENCHMARK(BM_ReferenceCopyOfThePayload);

void BM_AcceptHeartbeatEnvelope(benchmark::State& state) {
  const std::string text = heartbeatEnvelope();
  for (auto _ : state) {
    // acceptEnvelope returns a variant, and any alternative other than NetworkEnvelope counts as a
    // rejection.
    auto accepted = NetworkProtocol::acceptEnvelope(text);
    const auto* envelope = std::get_if<NetworkEnvelope>(&accepted);
    if (envelope == nullptr) {
      state.SkipWithError("the envelope was not accepted");
      break;
    }
    // The timed path also decodes the heartbeat from the payload text, on top of accepting the
    // envelope.
    auto heartbeat = decodeJson<HeartbeatPayload>(envelope->payload.text());
    if (!heartbeat) {
      state.SkipWithError("the heartbeat did not decode");
      break;
    }
    benchmark::DoNotOptimize(heartbeat);
  }
}
BENCHMARK(BM_AcceptHeartbeatEnvelope);

void BM_ReferenceJsonParseOfTheEnvelopeText(benchmark::State& state) {
  const std::string text = heartbeatEnvelope();
  for (auto _ : state) {
    // The reference parses the text only, with no acceptance checks and no payload decode.
    auto json = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_ReferenceJsonParseOfTheEnvelopeText);

}  // namespace
}  // namespace halvane

BENCHMARK_MAIN();
