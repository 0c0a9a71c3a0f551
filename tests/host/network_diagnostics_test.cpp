/*
 * Tests NetworkDiagnostics on a fake sysfs tree built by SysfsTree and on address lists injected
 * through test::diagnosticsFor, and tests WiredPathStatusMonitor's wired-path verdict. The
 * expectations pin down classification by system type, display name and interface name, the
 * private IPv4 ranges, and a preference score in which lower values come first. They also fix how
 * addresses are ordered, how duplicate addresses are collapsed into path options, and how those
 * options are serialized. The last tests turn a network path and the local addresses into a wired
 * or not-wired verdict and build the current path from interface flags.
 */
#include <gtest/gtest.h>

#include "host/network_diagnostics.h"
#include "host/wired_path_status_monitor.h"
#include "sysfs_tree.h"

namespace halvane {
namespace {

using test::ipv4Entry;
using test::ipv6Entry;
using test::SysfsTree;
using Kind = LocalInterfaceKind;

TEST(NetworkDiagnostics, SysfsDescribesTypeAndDisplayNameFromWirelessBridgeAndDriver) {
  SysfsTree tree;
  // thunderbolt0 is Ethernet in sysfs but uses the thunderbolt-net driver; its display name comes
  // from that driver.
  tree.ethernet("enp3s0").ethernet("thunderbolt0", "thunderbolt-net").wireless("wlp2s0").bridge("br0");
  // tun0 gets a type number that the code does not map, so it ends up with no system type and the
  // kind other.
  tree.interface("tun0", 65534, "");
  // The empty second argument supplies no address source; only the sysfs description is read here.
  auto interfaces = NetworkDiagnostics(tree.netRoot(), {}).systemInterfaces();
  ASSERT_EQ(interfaces.size(), 5u);
  // Returns a copy of the match; a missing name records a failure and yields a default
  // description.
  auto find = [&](const std::string& name) {
    for (const auto& interface : interfaces) {
      if (interface.name == name) return interface;
    }
    ADD_FAILURE() << name;
    return SystemInterfaceDescription{};
  };
  EXPECT_EQ(find("enp3s0").systemType, InterfaceSystemType::ethernet);
  EXPECT_EQ(find("enp3s0").displayName, std::nullopt);
  EXPECT_EQ(find("thunderbolt0").systemType, InterfaceSystemType::ethernet);
  EXPECT_EQ(find("thunderbolt0").displayName, "Thunderbolt Bridge");
  EXPECT_EQ(find("wlp2s0").systemType, InterfaceSystemType::ieee80211);
  EXPECT_EQ(find("br0").systemType, InterfaceSystemType::bridge);
  EXPECT_EQ(find("br0").displayName, "Bridge");
  EXPECT_EQ(find("tun0").systemType, std::nullopt);

  auto kinds = NetworkDiagnostics(tree.netRoot(), {}).interfaceKindsByBSDName();
  EXPECT_EQ(kinds["enp3s0"], Kind::wiredEthernet);
  EXPECT_EQ(kinds["thunderbolt0"], Kind::thunderboltBridge);
  EXPECT_EQ(kinds["wlp2s0"], Kind::wifi);
  EXPECT_EQ(kinds["br0"], Kind::bridge);
  EXPECT_EQ(kinds["tun0"], Kind::other);
}

TEST(NetworkDiagnostics, UnreadableSysfsGivesNoKinds) {
  // An unreadable sysfs root gives an empty map, not an error.
  NetworkDiagnostics diagnostics("/nonexistent/class/net", {});
  EXPECT_TRUE(diagnostics.interfaceKindsByBSDName().empty());
}

TEST(NetworkDiagnostics, ClassificationFirstMatchWins) {
  struct Case {
    const char* name;
    std::optional<InterfaceSystemType> type;
    std::optional<std::string_view> display;
    Kind expected;
  };
  // Read in order, these cases show the precedence. A display name containing "thunderbolt bridge"
  // in any case wins over the type. A name that inferInterfaceKind treats as Thunderbolt
  // ("Bridge0") beats the Wi-Fi type. Otherwise the Wi-Fi or Ethernet type beats a "Bridge"
  // display name, and a display name mentioning Bridge gives bridge. The bridge type alone, as for
  // veth9, gives other.
  const Case cases[] = {
      {"en5", InterfaceSystemType::ethernet, "Thunderbolt Bridge", Kind::thunderboltBridge},
      {"en5", std::nullopt, "my THUNDERBOLT BRIDGE port", Kind::thunderboltBridge},
      {"Bridge0", InterfaceSystemType::ieee80211, std::nullopt, Kind::thunderboltBridge},
      {"wlan0", InterfaceSystemType::ieee80211, "Bridge", Kind::wifi},
      {"eth0", InterfaceSystemType::ethernet, "Bridge", Kind::wiredEthernet},
      {"br0", InterfaceSystemType::bridge, "Bridge", Kind::bridge},
      {"br0", std::nullopt, "Network Bridge", Kind::bridge},
      {"thunder1", std::nullopt, std::nullopt, Kind::thunderboltBridge},
      {"tun0", std::nullopt, std::nullopt, Kind::other},
      {"veth9", InterfaceSystemType::bridge, std::nullopt, Kind::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkDiagnostics::classifyInterface(c.name, c.type, c.display), c.expected)
        << c.name << " " << c.display.value_or("-");
  }
  // Name inference ignores case: "BRIDGE7" and "Thunderbolt0" count as Thunderbolt, while "en0"
  // alone gives other.
  EXPECT_EQ(NetworkDiagnostics::inferInterfaceKind("BRIDGE7"), Kind::thunderboltBridge);
  EXPECT_EQ(NetworkDiagnostics::inferInterfaceKind("Thunderbolt0"), Kind::thunderboltBridge);
  EXPECT_EQ(NetworkDiagnostics::inferInterfaceKind("en0"), Kind::other);
}

TEST(NetworkDiagnostics, PrivateRangesArePlainPrefixes) {
  struct Case {
    const char* address;
    bool isPrivate;
  };
  const Case cases[] = {
      {"10.0.0.1", true},     {"192.168.1.20", true}, {"172.16.0.1", true},   {"172.31.255.1", true},
      {"172.15.0.1", false},  {"172.32.0.1", false},  {"169.254.3.7", false}, {"8.8.8.8", false},
      {"100.64.0.1", false},  {"192.169.0.1", false}, {"110.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NetworkDiagnostics::isPrivateIPv4(c.address), c.isPrivate) << c.address;
}

TEST(NetworkDiagnostics, ScoreIsKindBaseAdjustedByRange) {
  struct Case {
    Kind kind;
    const char* address;
    int score;
  };
  const Case cases[] = {
      {Kind::thunderboltBridge, "169.254.3.7", -5}, {Kind::thunderboltBridge, "10.0.0.2", 1},
      {Kind::thunderboltBridge, "8.8.8.8", 3},      {Kind::wiredEthernet, "169.254.1.1", 9},
      {Kind::wiredEthernet, "192.168.1.20", 11},    {Kind::wiredEthernet, "172.32.0.1", 13},
      {Kind::bridge, "169.254.9.9", 19},            {Kind::bridge, "172.31.255.1", 21},
      {Kind::other, "169.254.0.1", 29},             {Kind::other, "1.1.1.1", 33},
      {Kind::wifi, "169.254.0.1", 39},              {Kind::wifi, "192.168.1.21", 41},
      {Kind::wifi, "203.0.113.5", 43},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkDiagnostics::hostPreferenceScore({"if0", c.address, c.kind}), c.score)
        << toString(c.kind) << " " << c.address;
  }
}

class RankedAddresses : public ::testing::Test {
 protected:
  SysfsTree tree;
};

TEST_F(RankedAddresses, BridgeLinkLocalBeforeWiredBeforeWifi) {
  // bridge0 sits in sysfs as Ethernet, yet its name makes it Thunderbolt.
  tree.ethernet("bridge0").ethernet("enp3s0").wireless("wlp2s0");
  // Scores are -5 for bridge0, 11 for enp3s0 and 41 for wlp2s0, so the ascending order reverses
  // the input order.
  auto diagnostics = test::diagnosticsFor(
      tree, {ipv4Entry("wlp2s0", "192.168.1.21"), ipv4Entry("enp3s0", "192.168.1.20"),
             ipv4Entry("bridge0", "169.254.3.7")});
  std::vector<LocalInterfaceAddress> expected = {{"bridge0", "169.254.3.7", Kind::thunderboltBridge},
                                                 {"enp3s0", "192.168.1.20", Kind::wiredEthernet},
                                                 {"wlp2s0", "192.168.1.21", Kind::wifi}};
  EXPECT_EQ(diagnostics.localIPv4Addresses(), expected);
  // The preferred address is the head of the ranked list.
  EXPECT_EQ(diagnostics.preferredDiscoveryIPv4Address(), expected.front());
  EXPECT_EQ(diagnostics.localIPv4Descriptions(),
            (std::vector<std::string>{"bridge0: 169.254.3.7", "enp3s0: 192.168.1.20", "wlp2s0: 192.168.1.21"}));
  EXPECT_EQ(NetworkDiagnostics::serializeDiscoveryPathOptions(diagnostics.discoveryPathOptions()),
            "thunderboltBridge=169.254.3.7,wiredEthernet=192.168.1.20,wifi=192.168.1.21");
}

TEST_F(RankedAddresses, LinkLocalWiredBeforePrivateWiredAndEqualScoresByNameThenAddress) {
  // The sysfs order is en7, en5, en6, and the expected order below does not follow it.
  tree.ethernet("en7").ethernet("en5").ethernet("en6");
  auto diagnostics = test::diagnosticsFor(
      tree, {ipv4Entry("en7", "10.0.0.7"), ipv4Entry("en5", "10.0.0.9"), ipv4Entry("en5", "10.0.0.5"),
             ipv4Entry("en6", "169.254.6.6")});
  std::vector<LocalInterfaceAddress> expected = {{"en6", "169.254.6.6", Kind::wiredEthernet},
                                                 {"en5", "10.0.0.5", Kind::wiredEthernet},
                                                 {"en5", "10.0.0.9", Kind::wiredEthernet},
                                                 {"en7", "10.0.0.7", Kind::wiredEthernet}};
  EXPECT_EQ(diagnostics.localIPv4Addresses(), expected);
}

TEST_F(RankedAddresses, DuplicateAddressListedTwiceButOfferedOnceWithBetterKind) {
  tree.ethernet("enp3s0").wireless("wlp2s0");
  // The same address on Wi-Fi (41) and on wired (11) appears twice in the address list, but only
  // once as a path option, carrying the wired kind with its lower score.
  auto diagnostics = test::diagnosticsFor(
      tree, {ipv4Entry("wlp2s0", "192.168.1.30"), ipv4Entry("enp3s0", "192.168.1.30")});
  EXPECT_EQ(diagnostics.localIPv4Addresses().size(), 2u);
  EXPECT_EQ(diagnostics.discoveryPathOptions(),
            (std::vector<DiscoveryPathOption>{{"192.168.1.30", Kind::wiredEthernet}}));
}

TEST_F(RankedAddresses, OnlyUpNonLoopbackIPv4EntriesCount) {
  tree.ethernet("enp3s0").ethernet("enp4s0");
  // An up entry with no address at all.
  InterfaceAddressEntry noAddress{"enp3s0", IFF_UP, std::nullopt};
  // Dropped here are the loopback entry, enp4s0 with flags 0, the IPv6 entry and the entry without
  // an address, leaving only 10.2.2.2.
  auto diagnostics = test::diagnosticsFor(
      tree, {ipv4Entry("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK), ipv4Entry("enp4s0", "10.1.1.1", 0),
             ipv6Entry("enp3s0", "fe80::1"), noAddress, ipv4Entry("enp3s0", "10.2.2.2", IFF_UP)});
  EXPECT_EQ(diagnostics.localIPv4Addresses(),
            (std::vector<LocalInterfaceAddress>{{"enp3s0", "10.2.2.2", Kind::wiredEthernet}}));
}

TEST_F(RankedAddresses, InterfacesUnknownToSysfsAreInferredByName) {
  // The tree is empty, so kinds come from names alone: thunder3 is Thunderbolt with score 1, ahead
  // of wg0 as other with score 31.
  auto diagnostics = test::diagnosticsFor(
      tree, {ipv4Entry("thunder3", "10.0.0.3"), ipv4Entry("wg0", "10.0.0.4")});
  EXPECT_EQ(diagnostics.localIPv4Addresses(),
            (std::vector<LocalInterfaceAddress>{{"thunder3", "10.0.0.3", Kind::thunderboltBridge},
                                                {"wg0", "10.0.0.4", Kind::other}}));
}

TEST_F(RankedAddresses, FailedOrEmptyAddressListGivesNothing) {
  tree.ethernet("enp3s0");
  // An address source returning nullopt stands for a failed lookup, and every derived list is
  // empty.
  NetworkDiagnostics failing(tree.netRoot(), [] { return std::optional<std::vector<InterfaceAddressEntry>>(); });
  EXPECT_TRUE(failing.localIPv4Addresses().empty());
  EXPECT_EQ(failing.preferredDiscoveryIPv4Address(), std::nullopt);
  EXPECT_TRUE(failing.discoveryPathOptions().empty());
  EXPECT_TRUE(failing.localIPv4Descriptions().empty());
  EXPECT_EQ(NetworkDiagnostics::serializeDiscoveryPathOptions({}), "");
}

TEST(NetworkDiagnostics, SerializationJoinsKindAndHostWithoutSpaces) {
  EXPECT_EQ(NetworkDiagnostics::serializeDiscoveryPathOptions(
                {{"169.254.3.7", Kind::thunderboltBridge}, {"192.168.1.21", Kind::wifi}}),
            "thunderboltBridge=169.254.3.7,wifi=192.168.1.21");
  EXPECT_EQ(NetworkDiagnostics::serializeDiscoveryPathOptions({{"10.0.0.1", Kind::bridge}}), "bridge=10.0.0.1");
}

TEST(NetworkDiagnostics, SystemAddressListHasTheLoopbackInterface) {
  // Reads the real system's address list, which is required to include a loopback entry.
  auto entries = NetworkDiagnostics::systemInterfaceAddresses();
  ASSERT_TRUE(entries.has_value());
  bool sawLoopback = false;
  for (const auto& entry : *entries) sawLoopback |= (entry.flags & IFF_LOOPBACK) != 0;
  EXPECT_TRUE(sawLoopback);
}

TEST(WiredPathDetection, VerdictFollowsPathStatusInterfacesAndLocalAddresses) {
  using Type = NetworkPathInterfaceType;
  const std::vector<LocalInterfaceAddress> none;
  const std::vector<LocalInterfaceAddress> wifiOnly = {{"wlp2s0", "192.168.1.21", Kind::wifi}};
  const std::vector<LocalInterfaceAddress> withBridge = {{"br0", "10.0.0.1", Kind::bridge}};
  struct Case {
    const char* label;
    NetworkPath path;
    const std::vector<LocalInterfaceAddress>& addresses;
    bool expected;
  };
  // An unsatisfied path is never wired, and a wiredEthernet interface always is. Wi-Fi counts only
  // alongside a local bridge-kind address. A name starting with bridge, thunder (in any case) or
  // en counts only when the type is other, so wg0 and a Wi-Fi interface named en0 both fail; an
  // empty satisfied path is not wired.
  const Case cases[] = {
      {"unsatisfied with a cable", {false, {{"enp3s0", Type::wiredEthernet}}}, withBridge, false},
      {"wired Ethernet interface", {true, {{"enp3s0", Type::wiredEthernet}}}, none, true},
      {"wifi only", {true, {{"wlp2s0", Type::wifi}}}, wifiOnly, false},
      {"wifi with a local bridge address", {true, {{"wlp2s0", Type::wifi}}}, withBridge, true},
      {"other named bridge", {true, {{"bridge0", Type::other}}}, none, true},
      {"other named thunder", {true, {{"Thunder1", Type::other}}}, none, true},
      {"other named en", {true, {{"en9", Type::other}}}, none, true},
      {"other named wg", {true, {{"wg0", Type::other}}}, none, false},
      {"wifi named en", {true, {{"en0", Type::wifi}}}, none, false},
      {"satisfied with nothing", {true, {}}, none, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WiredPathStatusMonitor::detectWiredPath(c.path, c.addresses), c.expected) << c.label;
  }
}

TEST(WiredPathDetection, CurrentPathHoldsUpAndRunningInterfacesWithIPv4) {
  SysfsTree tree;
  tree.ethernet("enp3s0").wireless("wlp2s0").bridge("br0").ethernet("enp4s0");
  // enp3s0 has only IFF_UP and lo is loopback, so both are left out. enp4s0 has no IPv4 address
  // and is left out too, while the entries given without flags are kept.
  WiredPathStatusMonitor monitor(test::diagnosticsFor(
      tree, {ipv4Entry("lo", "127.0.0.1", IFF_UP | IFF_RUNNING | IFF_LOOPBACK),
             ipv4Entry("enp3s0", "10.0.0.1", IFF_UP), ipv4Entry("wlp2s0", "192.168.1.2"),
             ipv4Entry("br0", "10.9.0.1"), ipv6Entry("enp4s0", "fe80::1")}));
  auto path = monitor.currentPath();
  EXPECT_TRUE(path.isSatisfied);
  ASSERT_EQ(path.availableInterfaces.size(), 2u);
  EXPECT_EQ(path.availableInterfaces[0].name, "br0");
  // The bridge kind shows up as the path type other.
  EXPECT_EQ(path.availableInterfaces[0].type, NetworkPathInterfaceType::other);
  EXPECT_EQ(path.availableInterfaces[1].name, "wlp2s0");
  EXPECT_EQ(path.availableInterfaces[1].type, NetworkPathInterfaceType::wifi);
}

}  // namespace
}  // namespace halvane
