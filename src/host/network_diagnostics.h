#pragma once

#include <sys/socket.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/local_interface.h"

namespace halvane {

// The link type that the system reports for an interface.
enum class InterfaceSystemType { ethernet, ieee80211, bridge };

// One interface as the system describes it.
struct SystemInterfaceDescription {
  std::string name;
  std::optional<InterfaceSystemType> systemType;
  std::optional<std::string> displayName;
};

// One entry of the system's interface address list (getifaddrs).
struct InterfaceAddressEntry {
  std::string interfaceName;
  unsigned int flags = 0;  // IFF_*
  std::optional<sockaddr_storage> address;
};

// Lists, classifies and ranks the machine's IPv4 addresses. Holds no state beyond where it reads
// from, so any thread may use it. The sysfs root and the address list can be replaced, so that a
// caller can lay out its own interfaces.
class NetworkDiagnostics {
 public:
  using AddressSource = std::function<std::optional<std::vector<InterfaceAddressEntry>>()>;

  // Reads /sys/class/net and getifaddrs.
  NetworkDiagnostics();
  NetworkDiagnostics(std::filesystem::path sysfsNetRoot, AddressSource addressSource);

  // Ranked best first: by score, then interface name, then address.
  std::vector<LocalInterfaceAddress> localIPv4Addresses() const;
  std::optional<LocalInterfaceAddress> preferredDiscoveryIPv4Address() const;
  // Ranked, each host once, with the kind of its best-ranked entry.
  std::vector<DiscoveryPathOption> discoveryPathOptions() const;
  // "interface: address", one line per ranked address.
  std::vector<std::string> localIPv4Descriptions() const;

  std::vector<SystemInterfaceDescription> systemInterfaces() const;
  std::map<std::string, LocalInterfaceKind> interfaceKindsByBSDName() const;
  std::optional<std::vector<InterfaceAddressEntry>> interfaceAddresses() const;

  // "kind=host" entries joined by ",".
  static std::string serializeDiscoveryPathOptions(const std::vector<DiscoveryPathOption>& options);
  static LocalInterfaceKind classifyInterface(std::string_view interfaceName,
                                              std::optional<InterfaceSystemType> systemType,
                                              std::optional<std::string_view> displayName);
  static LocalInterfaceKind inferInterfaceKind(std::string_view interfaceName);
  static bool isPrivateIPv4(std::string_view address);
  // Lower is better.
  static int hostPreferenceScore(const LocalInterfaceAddress& address);
  // Sorts in place into the ranked order above.
  static void rank(std::vector<LocalInterfaceAddress>& addresses);

  static std::optional<std::vector<InterfaceAddressEntry>> systemInterfaceAddresses();

 private:
  std::filesystem::path sysfsNetRoot_;
  AddressSource addressSource_;
};

}  // namespace halvane
