/*
 * Names the local interface kinds for serialization and says which kinds travel over a cable.
 */
#include "host/local_interface.h"

namespace halvane {

std::string_view toString(LocalInterfaceKind kind) {
  switch (kind) {
    case LocalInterfaceKind::thunderboltBridge: return "thunderboltBridge";
    case LocalInterfaceKind::wiredEthernet: return "wiredEthernet";
    case LocalInterfaceKind::wifi: return "wifi";
    case LocalInterfaceKind::bridge: return "bridge";
    case LocalInterfaceKind::other: return "other";
  }
  // Reached only for a value outside the enumerators.
  return "other";
}

// Wi-Fi and "other" are the only kinds that do not count as wired.
bool isWired(LocalInterfaceKind kind) {
  return kind == LocalInterfaceKind::thunderboltBridge || kind == LocalInterfaceKind::wiredEthernet ||
         kind == LocalInterfaceKind::bridge;
}

}  // namespace halvane
