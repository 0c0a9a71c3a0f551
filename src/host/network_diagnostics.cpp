/*
 * Finds the machine's IPv4 addresses and orders them for discovery. Each directory under the sysfs
 * root is described by its wireless, bridge, link type and driver entries, then classified into a
 * LocalInterfaceKind. The address list, from getifaddrs or a replacement source, is filtered to
 * up, non-loopback IPv4 entries. Each entry gets its interface's kind and is ranked by
 * hostPreferenceScore. The preferred address, the deduplicated path options and the description
 * lines are all read from that ranked list.
 */
#include "host/network_diagnostics.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>
#include <tuple>

#include "host/text_matching.h"

namespace halvane {
namespace {

// Compared with the number in an interface's sysfs "type" file, and only when the interface is
// neither wireless nor a bridge.
constexpr int ethernetLinkType = 1;  // ARPHRD_ETHER

// A missing or non-numeric file gives nullopt, which never equals the Ethernet link type.
std::optional<int> readLinkType(const std::filesystem::path& interfaceDirectory) {
  std::ifstream file(interfaceDirectory / "type");
  int type = 0;
  if (file >> type) return type;
  return std::nullopt;
}

// The driver is the last component of the device/driver symlink target; interfaces without a
// device link, such as software ones, give "".
std::string driverName(const std::filesystem::path& interfaceDirectory) {
  std::error_code error;
  auto target = std::filesystem::read_symlink(interfaceDirectory / "device" / "driver", error);
  if (error) return "";
  return target.filename().string();
}

// Wireless is checked before bridge and bridge before the link type, so each interface gets at
// most one system type and may get none. A Thunderbolt networking driver sets the display name
// even on a bridge.
SystemInterfaceDescription describe(const std::filesystem::path& interfaceDirectory) {
  SystemInterfaceDescription description;
  description.name = interfaceDirectory.filename().string();
  std::error_code error;
  bool isWireless = std::filesystem::exists(interfaceDirectory / "wireless", error) ||
                    std::filesystem::exists(interfaceDirectory / "phy80211", error);
  bool isBridge = std::filesystem::is_directory(interfaceDirectory / "bridge", error);
  if (isWireless) {
    description.systemType = InterfaceSystemType::ieee80211;
  } else if (isBridge) {
    // A software bridge reports the Ethernet link type too; it is its own type here so that it
    // does not compete with the cables it bridges.
    description.systemType = InterfaceSystemType::bridge;
  } else if (readLinkType(interfaceDirectory) == ethernetLinkType) {
    description.systemType = InterfaceSystemType::ethernet;
  }
  if (driverName(interfaceDirectory) == "thunderbolt-net") {
    description.displayName = "Thunderbolt Bridge";
  } else if (isBridge) {
    description.displayName = "Bridge";
  }
  return description;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

std::optional<std::string> renderNumerically(const sockaddr_storage& address) {
  std::array<char, NI_MAXHOST> host{};
  // Passing the IPv4 structure length is correct only because localIPv4Addresses calls this just
  // for AF_INET entries.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_in), host.data(),
                  host.size(), nullptr, 0, NI_NUMERICHOST) != 0) {
    return std::nullopt;
  }
  return std::string(host.data());
}

}  // namespace

NetworkDiagnostics::NetworkDiagnostics()
    : NetworkDiagnostics("/sys/class/net", &NetworkDiagnostics::systemInterfaceAddresses) {}

NetworkDiagnostics::NetworkDiagnostics(std::filesystem::path sysfsNetRoot, AddressSource addressSource)
    : sysfsNetRoot_(std::move(sysfsNetRoot)), addressSource_(std::move(addressSource)) {}

// An unreadable root gives an empty list; the sort by name makes the order independent of
// directory iteration order.
std::vector<SystemInterfaceDescription> NetworkDiagnostics::systemInterfaces() const {
  std::vector<SystemInterfaceDescription> interfaces;
  std::error_code error;
  std::filesystem::directory_iterator entries(sysfsNetRoot_, error);
  if (error) return interfaces;
  for (const auto& entry : entries) interfaces.push_back(describe(entry.path()));
  std::sort(interfaces.begin(), interfaces.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return interfaces;
}

// Every interface found in sysfs gets an entry, keyed by its kernel name.
std::map<std::string, LocalInterfaceKind> NetworkDiagnostics::interfaceKindsByBSDName() const {
  std::map<std::string, LocalInterfaceKind> kinds;
  for (const auto& interface : systemInterfaces()) {
    std::optional<std::string_view> displayName;
    if (interface.displayName) displayName = *interface.displayName;
    kinds[interface.name] = classifyInterface(interface.name, interface.systemType, displayName);
  }
  return kinds;
}

std::optional<std::vector<InterfaceAddressEntry>> NetworkDiagnostics::interfaceAddresses() const {
  if (!addressSource_) return std::nullopt;
  return addressSource_();
}

// Each address is copied with its family's length into owned storage before freeifaddrs, so no
// entry points into the freed list. Entries without an address keep only their name and flags.
std::optional<std::vector<InterfaceAddressEntry>> NetworkDiagnostics::systemInterfaceAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceAddressEntry> entries;
  for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    InterfaceAddressEntry entry;
    entry.interfaceName = item->ifa_name != nullptr ? item->ifa_name : "";
    entry.flags = item->ifa_flags;
    if (item->ifa_addr != nullptr) {
      sockaddr_storage storage{};
      std::size_t length = item->ifa_addr->sa_family == AF_INET    ? sizeof(sockaddr_in)
                           : item->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                                   : sizeof(sockaddr);
      std::memcpy(&storage, item->ifa_addr, length);
      entry.address = storage;
    }
    entries.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return entries;
}

// Kinds come from sysfs first; a name with no sysfs entry falls back to the name heuristic alone.
std::vector<LocalInterfaceAddress> NetworkDiagnostics::localIPv4Addresses() const {
  auto kinds = interfaceKindsByBSDName();
  auto entries = interfaceAddresses();
  std::vector<LocalInterfaceAddress> addresses;
  if (!entries) return addresses;
  for (const auto& entry : *entries) {
    // Down and loopback interfaces, non-IPv4 entries and unrenderable addresses are skipped.
    if ((entry.flags & IFF_UP) == 0 || (entry.flags & IFF_LOOPBACK) != 0) continue;
    if (!entry.address || entry.address->ss_family != AF_INET) continue;
    auto rendered = renderNumerically(*entry.address);
    if (!rendered) continue;
    auto known = kinds.find(entry.interfaceName);
    LocalInterfaceKind kind =
        known != kinds.end() ? known->second : inferInterfaceKind(entry.interfaceName);
    addresses.push_back({entry.interfaceName, *rendered, kind});
  }
  rank(addresses);
  return addresses;
}

// The front of the ranked list, or nullopt when no usable IPv4 address exists.
std::optional<LocalInterfaceAddress> NetworkDiagnostics::preferredDiscoveryIPv4Address() const {
  auto addresses = localIPv4Addresses();
  if (addresses.empty()) return std::nullopt;
  return addresses.front();
}

std::vector<DiscoveryPathOption> NetworkDiagnostics::discoveryPathOptions() const {
  std::vector<DiscoveryPathOption> options;
  std::set<std::string> emitted;
  for (const auto& address : localIPv4Addresses()) {
    // Because the list is already ranked, the first time a host appears is its best-ranked entry,
    // and later duplicates are dropped.
    if (emitted.insert(address.address).second) options.push_back({address.address, address.kind});
  }
  return options;
}

std::vector<std::string> NetworkDiagnostics::localIPv4Descriptions() const {
  std::vector<std::string> lines;
  for (const auto& address : localIPv4Addresses()) {
    lines.push_back(address.interfaceName + ": " + address.address);
  }
  return lines;
}

std::string NetworkDiagnostics::serializeDiscoveryPathOptions(
    const std::vector<DiscoveryPathOption>& options) {
  std::string text;
  for (const auto& option : options) {
    if (!text.empty()) text += ',';
    text += toString(option.kind);
    text += '=';
    text += option.host;
  }
  return text;
}

// Checks run in a fixed order, and the first match wins. A Thunderbolt display name or a name
// starting with "bridge" comes first, then Wi-Fi and Ethernet by system type. A sysfs bridge has
// no case of its own here; it becomes bridge through the "Bridge" display name that describe gives
// it. All comparisons are case-insensitive.
LocalInterfaceKind NetworkDiagnostics::classifyInterface(std::string_view interfaceName,
                                                         std::optional<InterfaceSystemType> systemType,
                                                         std::optional<std::string_view> displayName) {
  std::string display = asciiLowercase(displayName.value_or(""));
  std::string name = asciiLowercase(interfaceName);
  if (contains(display, "thunderbolt bridge")) return LocalInterfaceKind::thunderboltBridge;
  if (startsWith(name, "bridge")) return LocalInterfaceKind::thunderboltBridge;
  if (systemType == InterfaceSystemType::ieee80211) return LocalInterfaceKind::wifi;
  if (systemType == InterfaceSystemType::ethernet) return LocalInterfaceKind::wiredEthernet;
  if (contains(display, "bridge")) return LocalInterfaceKind::bridge;
  return inferInterfaceKind(interfaceName);
}

// Used when no system type or display name decides the kind; only names starting with "bridge" or
// "thunder" get a kind other than "other".
LocalInterfaceKind NetworkDiagnostics::inferInterfaceKind(std::string_view interfaceName) {
  std::string name = asciiLowercase(interfaceName);
  if (startsWith(name, "bridge") || startsWith(name, "thunder")) {
    return LocalInterfaceKind::thunderboltBridge;
  }
  return LocalInterfaceKind::other;
}

// A plain prefix test on the dotted text: 10.x, 192.168.x, and 172.16.x through 172.31.x.
bool NetworkDiagnostics::isPrivateIPv4(std::string_view address) {
  if (startsWith(address, "10.") || startsWith(address, "192.168.")) return true;
  for (int second = 16; second <= 31; ++second) {
    if (startsWith(address, "172." + std::to_string(second) + ".")) return true;
  }
  return false;
}

int NetworkDiagnostics::hostPreferenceScore(const LocalInterfaceAddress& address) {
  int base = 30;
  switch (address.kind) {
    case LocalInterfaceKind::thunderboltBridge: base = 0; break;
    case LocalInterfaceKind::wiredEthernet: base = 10; break;
    case LocalInterfaceKind::bridge: base = 20; break;
    case LocalInterfaceKind::other: base = 30; break;
    case LocalInterfaceKind::wifi: base = 40; break;
  }
  if (startsWith(address.address, "169.254.")) {
    // The larger Thunderbolt bonus keeps a self-assigned Thunderbolt link ahead of every other
    // candidate.
    return base + (address.kind == LocalInterfaceKind::thunderboltBridge ? -5 : -1);
  }
  return base + (isPrivateIPv4(address.address) ? 1 : 3);
}

void NetworkDiagnostics::rank(std::vector<LocalInterfaceAddress>& addresses) {
  // Ties on score fall to interface name, then address, so the order does not depend on the order
  // getifaddrs lists entries in.
  std::stable_sort(addresses.begin(), addresses.end(), [](const auto& a, const auto& b) {
    return std::forward_as_tuple(hostPreferenceScore(a), a.interfaceName, a.address) <
           std::forward_as_tuple(hostPreferenceScore(b), b.interfaceName, b.address);
  });
}

}  // namespace halvane
