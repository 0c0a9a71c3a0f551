#pragma once

#include <string>

namespace halvane::sender {

// libav's text for a negative error code.
std::string avErrorText(int error);

}  // namespace halvane::sender
