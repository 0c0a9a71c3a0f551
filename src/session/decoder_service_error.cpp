/*
 * Renders a DecoderServiceError as text. Kinds that carry a status get the name, the number and
 * libavutil's message for that number; parameterSetUnavailable and decodeTimedOut get their name
 * alone.
 */
#include "session/decoder_service_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace halvane {
namespace {

std::string withStatus(const char* name, std::int32_t status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // The zeroed buffer keeps the text a valid empty string if av_strerror writes nothing into it.
  av_strerror(status, text, sizeof text);
  return std::string(name) + "(" + std::to_string(status) + ": " + text + ")";
}

}  // namespace

std::string describe(const DecoderServiceError& error) {
  using Kind = DecoderServiceError::Kind;
  switch (error.kind) {
    case Kind::formatDescriptionCreationFailed: return withStatus("formatDescriptionCreationFailed", error.status);
    case Kind::decompressionSessionCreationFailed:
      return withStatus("decompressionSessionCreationFailed", error.status);
    case Kind::blockBufferCreationFailed: return withStatus("blockBufferCreationFailed", error.status);
    case Kind::blockBufferWriteFailed: return withStatus("blockBufferWriteFailed", error.status);
    case Kind::sampleBufferCreationFailed: return withStatus("sampleBufferCreationFailed", error.status);
    case Kind::decodeFailed: return withStatus("decodeFailed", error.status);
    case Kind::parameterSetUnavailable: return "parameterSetUnavailable";
    case Kind::decodeTimedOut: return "decodeTimedOut";
  }
  // Reached only for a kind value outside the enumerators.
  return "unknown";
}

}  // namespace halvane
