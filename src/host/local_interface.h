#pragma once

#include <string>
#include <string_view>

namespace halvane {

enum class LocalInterfaceKind { thunderboltBridge, wiredEthernet, wifi, bridge, other };

// "thunderboltBridge", "wiredEthernet", "wifi", "bridge", "other".
std::string_view toString(LocalInterfaceKind kind);

// Kinds that lead over a cable: the Thunderbolt bridge, wired Ethernet and other bridges.
bool isWired(LocalInterfaceKind kind);

struct LocalInterfaceAddress {
  std::string interfaceName;
  std::string address;  // dotted IPv4
  LocalInterfaceKind kind = LocalInterfaceKind::other;

  bool operator==(const LocalInterfaceAddress&) const = default;
};

struct DiscoveryPathOption {
  std::string host;  // dotted IPv4
  LocalInterfaceKind kind = LocalInterfaceKind::other;

  bool operator==(const DiscoveryPathOption&) const = default;
};

}  // namespace halvane
