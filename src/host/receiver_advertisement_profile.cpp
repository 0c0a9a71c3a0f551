/*
 * Builds the machine's advertisement profile and encodes it as DNS-SD TXT data. make turns Inputs
 * into a profile: a trimmed screen name, the preferred host, its wiredness, path options and a
 * device family. current gathers those inputs from the screen provider, the network diagnostics
 * and the DMI product name file. txtEntries renders key=value strings within the 255-byte TXT
 * string limit, and txtRecordData prefixes each with its length byte. The local UTF-8 helpers make
 * trimming and truncation respect character boundaries.
 */
#include "host/receiver_advertisement_profile.h"

#include <array>
#include <fstream>

#include "host/text_matching.h"

namespace halvane {
namespace {

// The most bytes one TXT string may hold, including its key.
constexpr std::size_t maximumTxtStringLength = 255;
// The smallest screen backing width at which familyFor treats a built-in screen as an iMac.
constexpr double builtInIMacMinimumBackingWidth = 4300;

// Decodes the UTF-8 sequence starting at text[index]; returns its code point and length, or a
// length of 1 for a byte that does not start a valid sequence.
std::pair<char32_t, std::size_t> decodeAt(std::string_view text, std::size_t index) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(index);
  // The lead byte gives the length: for example, 0xC3 has top three bits 110, so it starts a
  // two-byte sequence, and 0xC3 0xA9 decodes to 0x3 << 6 | 0x29 = U+00E9.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the text is treated like an invalid lead byte.
  if (length == 0 || index + length > text.size()) return {0xFFFD, 1};
  char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(index + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    code = (code << 6) | (byte(index + i) & 0x3F);
  }
  return {code, length};
}

// The code points treated as white space or line breaks when trimming display names.
bool isWhiteSpaceOrLineBreak(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Tracks the first and last non-space characters across the whole text. Empty or all-space text
// gives "", and undecodable bytes count as content, so they are kept.
std::string trimmed(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool sawContent = false;
  for (std::size_t index = 0; index < text.size();) {
    auto [code, length] = decodeAt(text, index);
    if (!isWhiteSpaceOrLineBreak(code)) {
      if (!sawContent) begin = index;
      sawContent = true;
      end = index + length;
    }
    index += length;
  }
  return sawContent ? std::string(text.substr(begin, end - begin)) : std::string();
}

// The longest prefix of at most maximumBytes bytes that ends on a character boundary.
std::string_view prefixOnCharacterBoundary(std::string_view text, std::size_t maximumBytes) {
  if (text.size() <= maximumBytes) return text;
  std::size_t end = maximumBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The receiver and screen names arrive lowercased, while the model prefixes are compared
// case-sensitively. The model is checked before name hints, and a "studio display" screen wins
// over an "imac" receiver name. Anything unmatched is a display.
DeviceFamily familyFor(const std::string& model, const std::string& receiverName,
                       const std::string& screenName, const std::optional<ScreenInfo>& screen) {
  const std::string& n = receiverName;
  const std::string& s = screenName;
  if (model.starts_with("Macmini") || contains(n, "mac mini")) return DeviceFamily::macMini;
  if (model.starts_with("MacStudio") || contains(n, "mac studio")) return DeviceFamily::macStudio;
  if (model.starts_with("MacBookAir")) return DeviceFamily::macbookAir;
  if (model.starts_with("MacBookPro") || contains(n, "macbook pro")) return DeviceFamily::macbookPro;
  if (model.starts_with("iMac")) return DeviceFamily::imac;
  if (contains(s, "studio display")) return DeviceFamily::studioDisplay;
  if (contains(n, "imac")) return DeviceFamily::imac;
  if (contains(n, "macbook") || contains(s, "retina xdr") || contains(s, "liquid retina")) {
    return DeviceFamily::macbookPro;
  }
  if (screen && contains(s, "built-in") && screen->backingWidth() >= builtInIMacMinimumBackingWidth) {
    return DeviceFamily::imac;
  }
  return DeviceFamily::display;
}

}  // namespace

std::string_view toString(DeviceFamily family) {
  switch (family) {
    case DeviceFamily::imac: return "imac";
    case DeviceFamily::macMini: return "macMini";
    case DeviceFamily::macStudio: return "macStudio";
    case DeviceFamily::macbookAir: return "macbookAir";
    case DeviceFamily::studioDisplay: return "studioDisplay";
    case DeviceFamily::macbookPro: return "macbookPro";
    case DeviceFamily::display: return "display";
  }
  // Reached only for a value outside the enumerators.
  return "display";
}

ReceiverAdvertisementProfile ReceiverAdvertisementProfile::make(const Inputs& inputs) {
  ReceiverAdvertisementProfile profile;
  // When a screen is given, displayName is set even if trimming leaves it empty; txtEntries then
  // omits it.
  if (inputs.screen) profile.displayName = trimmed(inputs.screen->name);
  if (inputs.preferredAddress) {
    profile.preferredHost = inputs.preferredAddress->address;
    profile.preferredHostIsWired = isWired(inputs.preferredAddress->kind);
  }
  profile.pathOptions = inputs.pathOptions;
  profile.deviceFamily = familyFor(inputs.modelIdentifier, asciiLowercase(inputs.receiverName),
                                   asciiLowercase(profile.displayName.value_or("")), inputs.screen);
  return profile;
}

// A null screen provider leaves the screen absent, so displayName stays unset.
ReceiverAdvertisementProfile ReceiverAdvertisementProfile::current(
    const std::string& receiverName, const ScreenInfoProvider* screens,
    const NetworkDiagnostics& diagnostics, const std::filesystem::path& productNamePath) {
  Inputs inputs;
  inputs.receiverName = receiverName;
  if (screens != nullptr) inputs.screen = screens->mainScreen();
  inputs.preferredAddress = diagnostics.preferredDiscoveryIPv4Address();
  inputs.pathOptions = diagnostics.discoveryPathOptions();
  inputs.modelIdentifier = hardwareModelIdentifier(productNamePath);
  return make(inputs);
}

// Reads at most 255 bytes, cuts at the first NUL, and strips trailing newlines, carriage returns
// and spaces; a missing file gives "".
std::string ReceiverAdvertisementProfile::hardwareModelIdentifier(
    const std::filesystem::path& productNamePath) {
  std::ifstream file(productNamePath, std::ios::binary);
  if (!file) return "";
  std::array<char, 256> buffer{};
  file.read(buffer.data(), buffer.size() - 1);
  std::string text(buffer.data(), static_cast<std::size_t>(file.gcount()));
  if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

std::vector<std::string> ReceiverAdvertisementProfile::txtEntries() const {
  std::vector<std::string> entries;
  entries.push_back("deviceFamily=" + std::string(toString(deviceFamily)));
  if (displayName && !displayName->empty()) {
    std::string key = "displayName=";
    // "displayName=" is 12 bytes, so the value keeps at most 243 bytes.
    entries.push_back(key + std::string(prefixOnCharacterBoundary(
                                *displayName, maximumTxtStringLength - key.size())));
  }
  std::string pathOptionsKey = "pathOptions=";
  std::string fitting;
  for (const auto& option : pathOptions) {
    std::string entry = NetworkDiagnostics::serializeDiscoveryPathOptions({option});
    // grown counts the comma that would join this entry to those already kept.
    std::size_t grown = fitting.size() + (fitting.empty() ? 0 : 1) + entry.size();
    // Stops at the first entry that does not fit, without trying later, smaller ones, so what is
    // sent is always a best-ranked prefix.
    if (pathOptionsKey.size() + grown > maximumTxtStringLength) break;
    if (!fitting.empty()) fitting += ',';
    fitting += entry;
  }
  if (!fitting.empty()) entries.push_back(pathOptionsKey + fitting);
  // The host and its wiredness are sent together or not at all.
  if (preferredHost && !preferredHost->empty()) {
    entries.push_back("preferredHost=" + *preferredHost);
    entries.push_back(std::string("preferredHostIsWired=") + (preferredHostIsWired ? "1" : "0"));
  }
  return entries;
}

std::vector<std::uint8_t> ReceiverAdvertisementProfile::txtRecordData() const {
  std::vector<std::uint8_t> data;
  for (const auto& entry : txtEntries()) {
    // The length byte is the entry size cast to eight bits, one byte per TXT string.
    data.push_back(static_cast<std::uint8_t>(entry.size()));
    data.insert(data.end(), entry.begin(), entry.end());
  }
  return data;
}

}  // namespace halvane
