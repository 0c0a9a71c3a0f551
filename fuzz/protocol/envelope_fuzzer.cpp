#include <variant>

#include "fuzz/protocol/fuzz_input.h"
#include "protocol/control_messages.h"
#include "protocol/media_records.h"

using namespace halvane;

namespace {

// A record that decodes must encode again and decode to the same value.
template <typename Record>
void decodeAndRoundTrip(std::string_view json) {
  const auto record = decodeJson<Record>(json);
  if (!record) return;
  const auto text = encodeJson(*record);
  if (!text) std::abort();
  const auto again = decodeJson<Record>(*text);
  if (!again || !(*again == *record)) std::abort();
}

void decodePayload(const NetworkEnvelope& envelope) {
  const auto payload = envelope.payload.text();
  switch (envelope.type) {
    case MessageType::hello: decodeAndRoundTrip<HelloPayload>(payload); break;
    case MessageType::helloAck: decodeAndRoundTrip<HelloAckPayload>(payload); break;
    case MessageType::heartbeat: decodeAndRoundTrip<HeartbeatPayload>(payload); break;
    case MessageType::requestKeyFrame: decodeAndRoundTrip<KeyFrameRequestPayload>(payload); break;
    case MessageType::cursorState: decodeAndRoundTrip<CursorStatePayload>(payload); break;
    case MessageType::videoFrame: {
      decodeAndRoundTrip<VideoPacket>(payload);
      if (const auto packet = decodeJson<VideoPacket>(payload)) decodeAndRoundTrip<EncodedFrame>(packet->payload.text());
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes message = fuzz::poisonedInput(data, size);
  const auto accepted = NetworkProtocol::acceptEnvelope(message.text());
  if (const auto* envelope = std::get_if<NetworkEnvelope>(&accepted)) {
    if (envelope->version != NetworkProtocol::kProtocolVersion) std::abort();
    decodePayload(*envelope);
  }
  return 0;
}
