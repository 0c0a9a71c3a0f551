/*
 * Accepts fuzz bytes as a JSON network envelope and aborts if an accepted envelope carries a
 * version other than the current one. It then decodes the envelope's payload as the record its
 * message type names, and any record that decodes must encode and decode back to an equal value.
 */
#include <variant>

#include "fuzz/protocol/fuzz_input.h"
#include "fuzz/protocol/json_round_trip.h"
#include "protocol/control_messages.h"
#include "protocol/media_records.h"

using namespace halvane;
using fuzz::decodeAndRoundTrip;

namespace {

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
      // A video packet's own payload holds an encoded frame as text, so it is decoded and
      // round-tripped as a second, nested record.
      if (const auto packet = decodeJson<VideoPacket>(payload)) decodeAndRoundTrip<EncodedFrame>(packet->payload.text());
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes message = fuzz::poisonedInput(data, size);
  const auto accepted = NetworkProtocol::acceptEnvelope(message.text());
  // Inputs the protocol turns down yield another alternative of the variant and are simply
  // ignored.
  if (const auto* envelope = std::get_if<NetworkEnvelope>(&accepted)) {
    if (envelope->version != NetworkProtocol::kProtocolVersion) std::abort();
    decodePayload(*envelope);
  }
  return 0;
}
