#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/local_interface.h"
#include "host/network_diagnostics.h"
#include "host/screen_info.h"

namespace halvane {

enum class DeviceFamily { imac, macMini, macStudio, macbookAir, studioDisplay, macbookPro, display };

// "imac", "macMini", "macStudio", "macbookAir", "studioDisplay", "macbookPro", "display".
std::string_view toString(DeviceFamily family);

// What the advertisement's TXT record says about this machine. Computed once per start.
struct ReceiverAdvertisementProfile {
  DeviceFamily deviceFamily = DeviceFamily::display;
  std::optional<std::string> displayName;
  std::optional<std::string> preferredHost;
  bool preferredHostIsWired = false;
  std::vector<DiscoveryPathOption> pathOptions;

  // The machine's facts that the profile is made from.
  struct Inputs {
    std::string receiverName;
    std::optional<ScreenInfo> screen;
    std::string modelIdentifier;
    std::optional<LocalInterfaceAddress> preferredAddress;
    std::vector<DiscoveryPathOption> pathOptions;
  };

  static ReceiverAdvertisementProfile make(const Inputs& inputs);
  // Gathers the inputs from this machine. screens may be null (no screen).
  static ReceiverAdvertisementProfile current(const std::string& receiverName,
                                              const ScreenInfoProvider* screens,
                                              const NetworkDiagnostics& diagnostics = NetworkDiagnostics(),
                                              const std::filesystem::path& productNamePath =
                                                  "/sys/class/dmi/id/product_name");

  // The DMI product name; "" when unreadable or empty.
  static std::string hardwareModelIdentifier(
      const std::filesystem::path& productNamePath = "/sys/class/dmi/id/product_name");

  // The TXT entries as "key=value" strings, in key order. A TXT string holds at most 255 bytes:
  // "pathOptions" keeps as many of its best-ranked entries as fit and "displayName" is shortened
  // on a character boundary.
  std::vector<std::string> txtEntries() const;
  // The entries in DNS-SD TXT wire format (each string preceded by its length byte).
  std::vector<std::uint8_t> txtRecordData() const;
};

}  // namespace halvane
