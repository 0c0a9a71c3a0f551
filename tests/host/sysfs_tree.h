/*
 * Builds a fake /sys/class/net under a fresh temporary directory, which is removed with the
 * object, so NetworkDiagnostics can be pointed at chosen interfaces. Builder calls return the tree
 * for chaining. Each interface gets a type file and, when a driver is named, a device/driver
 * symlink into a shared drivers directory. Wireless and bridge interfaces also add their marker
 * subdirectory. ipv4Entry, ipv6Entry and diagnosticsFor supply the address list that diagnostics
 * read alongside the tree.
 */
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/network_diagnostics.h"

namespace halvane::test {

// A /sys/class/net laid out in a temporary directory.
class SysfsTree {
 public:
  SysfsTree() {
    // The pid and the per-process counter keep trees apart, whether they come from different test
    // processes or are alive together in one.
    root_ = std::filesystem::temp_directory_path() /
            ("halvane-sysfs-" + std::to_string(getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(root_ / "class/net");
    std::filesystem::create_directories(root_ / "drivers");
  }
  ~SysfsTree() { std::filesystem::remove_all(root_); }
  SysfsTree(const SysfsTree&) = delete;
  SysfsTree& operator=(const SysfsTree&) = delete;

  std::filesystem::path netRoot() const { return root_ / "class/net"; }

  SysfsTree& ethernet(const std::string& name, const std::string& driver = "e1000e") {
    return interface(name, 1, driver);
  }
  SysfsTree& wireless(const std::string& name) {
    interface(name, 1, "iwlwifi");
    std::filesystem::create_directories(netRoot() / name / "wireless");
    return *this;
  }
  SysfsTree& bridge(const std::string& name) {
    // A bridge gets an empty driver name, so it has no device directory and no driver link.
    interface(name, 1, "");
    std::filesystem::create_directories(netRoot() / name / "bridge");
    return *this;
  }
  SysfsTree& interface(const std::string& name, int linkType, const std::string& driver) {
    auto directory = netRoot() / name;
    std::filesystem::create_directories(directory);
    std::ofstream(directory / "type") << linkType << "\n";
    if (!driver.empty()) {
      // create_directories accepts an existing directory, so several interfaces can link to the
      // same driver.
      std::filesystem::create_directories(root_ / "drivers" / driver);
      std::filesystem::create_directories(directory / "device");
      std::filesystem::create_directory_symlink(root_ / "drivers" / driver, directory / "device" / "driver");
    }
    return *this;
  }

 private:
  // A function-local static, shared by every tree in the process, so the header needs no separate
  // definition.
  static int& counter() {
    static int value = 0;
    return value;
  }
  std::filesystem::path root_;
};

inline InterfaceAddressEntry ipv4Entry(const std::string& name, const std::string& address,
                                       unsigned int flags = IFF_UP | IFF_RUNNING) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &in.sin_addr);
  sockaddr_storage storage{};
  // The family-specific address is copied into the start of sockaddr_storage, the form
  // InterfaceAddressEntry holds.
  std::memcpy(&storage, &in, sizeof in);
  return {name, flags, storage};
}

inline InterfaceAddressEntry ipv6Entry(const std::string& name, const std::string& address,
                                       unsigned int flags = IFF_UP | IFF_RUNNING) {
  sockaddr_in6 in{};
  in.sin6_family = AF_INET6;
  inet_pton(AF_INET6, address.c_str(), &in.sin6_addr);
  sockaddr_storage storage{};
  std::memcpy(&storage, &in, sizeof in);
  return {name, flags, storage};
}

inline NetworkDiagnostics diagnosticsFor(const SysfsTree& tree, std::vector<InterfaceAddressEntry> entries) {
  // The entries are captured by value, so every call of the address source returns the same list.
  return NetworkDiagnostics(tree.netRoot(), [entries] { return std::optional(entries); });
}

}  // namespace halvane::test
