#pragma once

#include <string>
#include <string_view>

namespace halvane {

// Every pattern the host services look for is ASCII, so ASCII case folding is enough.
inline std::string asciiLowercase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

inline bool contains(std::string_view text, std::string_view pattern) {
  return text.find(pattern) != std::string_view::npos;
}

}  // namespace halvane
