/*
 * Turns a libav error code into its message in a buffer of libav's largest message size.
 */
#include "av_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace halvane::sender {

std::string avErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

}  // namespace halvane::sender
