/*
 * Tests the receiver advertisement service against a real avahi daemon on the private test
 * network, covering publication, a name conflict, the daemon going away and coming back, and a
 * restart under a new name. The fixture binds the service to a ManualMainThread and counts its
 * onChange calls; the service's state is observed by advancing that thread through drainUntil.
 * What the network actually sees is checked from outside with avahi-browse. browse() turns its
 * parsable output into BrowsedService records, and browseFor() repeats that until a given name
 * shows up. Each test starts the daemon itself when it needs one, so a test can also run without
 * it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "host/receiver_advertisement_service.h"
#include "private_network.h"

namespace halvane {
namespace {

using namespace std::chrono_literals;

// The port every test publishes; avahi-browse reports it back as the text "50999".
constexpr std::uint16_t port = 50999;

// One resolved service as avahi-browse -p prints it.
struct BrowsedService {
  // Taken from fields 1, 3, 7, 8 and 9 of a resolved "=" line; every value stays text, the port
  // included.
  std::string interfaceName;
  std::string name;
  std::string address;
  std::string port;
  std::string txt;
};

// avahi-browse escapes names as DNS labels: "\\032" for a space, "\\." for a dot.
std::string unescapeLabel(const std::string& label) {
  std::string text;
  for (std::size_t i = 0; i < label.size(); ++i) {
    // A backslash followed by three decimal digits is a character code, so "\\032" becomes
    // character 32, a space. The i + 3 < size test requires all three digits to be present; a
    // shorter tail falls through to the next branch.
    if (label[i] == '\\' && i + 3 < label.size() && std::isdigit(static_cast<unsigned char>(label[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(label[i + 2])) && std::isdigit(static_cast<unsigned char>(label[i + 3]))) {
      text += static_cast<char>(std::stoi(label.substr(i + 1, 3)));
      // Skips the three digits; the loop's own ++i then moves past the last one.
      i += 3;
    } else if (label[i] == '\\' && i + 1 < label.size()) {
      // Any other escaped character, such as the dot in "\\.", is kept as itself. A lone trailing
      // backslash has nothing after it and is copied by the else branch.
      text += label[++i];
    } else {
      text += label[i];
    }
  }
  return text;
}

std::vector<BrowsedService> browse() {
  // avahi-browse --terminate waits for every resolver it started, and one started for a service
  // that is withdrawn meanwhile may never finish. A run cut short by the time limit saw only part
  // of the network, so it is not taken as an answer: the browse starts again.
  constexpr int kAttempts = 6;
  // What timeout(1) exits with when it had to stop the command, or to kill it.
  const auto cutShort = [](const test::CommandResult& result) {
    return result.exitStatus == 124 || result.exitStatus == 137;
  };
  test::CommandResult result;
  // Stops at the first run that ends on its own, even if it failed with some other status; only
  // runs cut short are retried, up to six times.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // timeout stops avahi-browse after 10 seconds and kills it 2 seconds later if it is still
    // running. --terminate ends the browse once the initial listing is complete.
    result = test::runCommand({"timeout", "--kill-after=2", "10", "avahi-browse", "--resolve", "--parsable",
                               "--terminate", "--no-db-lookup", ReceiverAdvertisementService::serviceType});
    if (!cutShort(result)) break;
  }
  // If all six runs were cut short, the test is marked failed but carries on with an empty list.
  if (cutShort(result)) {
    ADD_FAILURE() << "avahi-browse did not finish in " << kAttempts << " attempts";
    return {};
  }
  std::vector<BrowsedService> services;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, ';')) fields.push_back(field);
    // An empty TXT record leaves the last field out.
    if (fields.size() >= 9 && fields[0] == "=") {
      services.push_back({fields[1], unescapeLabel(fields[3]), fields[7], fields[8], fields.size() > 9 ? fields[9] : ""});
    }
  }
  return services;
}

// Browses again inside test::waitUntil until the name appears, and returns nullopt if it never
// does. A name resolved on several interfaces keeps the last entry listed.
std::optional<BrowsedService> browseFor(const std::string& name) {
  std::optional<BrowsedService> found;
  test::waitUntil([&] {
    for (const auto& service : browse()) {
      if (service.name == name) found = service;
    }
    return found.has_value();
  });
  return found;
}

class Advertisement : public ::testing::Test {
 protected:
  void SetUp() override {
    // The private-network check comes before anything is built.
    HALVANE_REQUIRE_PRIVATE_NETWORK();
    service = std::make_unique<ReceiverAdvertisementService>(mainThread);
    // Counts every change notification; the first test only requires that at least one arrived.
    service->onChange = [this] { ++changes; };
  }

  void TearDown() override {
    // The service is destroyed before the daemon, so its withdrawal happens while the daemon is
    // still running.
    service.reset();
    daemon.reset();
  }

  void startDaemon() { daemon = std::make_unique<test::ChildProcess>(test::avahiDaemonCommand()); }

  // Uses the fixture's main thread, so the conditions see the service's state as that thread
  // advances.
  bool drainUntil(const std::function<bool()>& condition) { return test::drainUntil(mainThread, condition); }

  ManualMainThread mainThread;
  std::unique_ptr<test::ChildProcess> daemon;
  std::unique_ptr<ReceiverAdvertisementService> service;
  int changes = 0;
};

TEST_F(Advertisement, ResolvedByADnsSdClientWithNamePortAndProfile) {
  startDaemon();
  service->startAdvertising(port, "Halvane-Receiver");
  // On failure the service's last error is printed, or nothing if it has none.
  ASSERT_TRUE(drainUntil([&] { return service->isAdvertising(); })) << service->lastErrorMessage().value_or("");
  EXPECT_EQ(service->advertisedName(), "Halvane-Receiver");
  EXPECT_EQ(service->lastErrorMessage(), std::nullopt);
  EXPECT_GT(changes, 0);

  auto browsed = browseFor("Halvane-Receiver");
  ASSERT_TRUE(browsed.has_value());
  EXPECT_EQ(browsed->interfaceName, "hvt0");
  EXPECT_EQ(browsed->address, "10.213.7.1");
  EXPECT_EQ(browsed->port, "50999");
  // Both ends of the veth pair are cabled Ethernet to the profile; hvt0 sorts first.
  EXPECT_NE(browsed->txt.find("\"deviceFamily="), std::string::npos) << browsed->txt;
  EXPECT_NE(browsed->txt.find("\"preferredHost=10.213.7.1\""), std::string::npos) << browsed->txt;
  EXPECT_NE(browsed->txt.find("\"preferredHostIsWired=1\""), std::string::npos) << browsed->txt;
  EXPECT_NE(browsed->txt.find("\"pathOptions=wiredEthernet=10.213.7.1,wiredEthernet=10.213.7.2\""),
            std::string::npos)
      << browsed->txt;
  // The TXT record must not carry a displayName key at all.
  EXPECT_EQ(browsed->txt.find("displayName"), std::string::npos) << browsed->txt;

  service->stopAdvertising();
  // Checked straight after stopAdvertising without draining, so the local state must clear at
  // once; the withdrawal from the network is only polled for afterwards.
  EXPECT_FALSE(service->isAdvertising());
  EXPECT_EQ(service->advertisedName(), std::nullopt);
  EXPECT_TRUE(test::waitUntil([&] {
    for (const auto& entry : browse()) {
      if (entry.name == "Halvane-Receiver") return false;
    }
    return true;
  }));
}

TEST_F(Advertisement, ATakenNameGivesAvahisAlternativeName) {
  startDaemon();
  // Waits until an avahi-browse run exits with 0, so the rival publication below has a working
  // daemon to register with.
  ASSERT_TRUE(test::waitUntil([] { return test::runCommand({"avahi-browse", "--all", "--terminate"}).exitStatus == 0; }));
  // Holds "Halvane-Receiver" on port 4000 for the whole test.
  test::ChildProcess holder({"avahi-publish", "--service", "Halvane-Receiver", ReceiverAdvertisementService::serviceType,
                             "4000"});
  ASSERT_TRUE(browseFor("Halvane-Receiver").has_value());

  service->startAdvertising(port, "Halvane-Receiver");
  ASSERT_TRUE(drainUntil([&] { return service->isAdvertising(); })) << service->lastErrorMessage().value_or("");
  // The daemon's conflict handling appends " #2" to the taken name, and the service reports that
  // name as the one it won.
  EXPECT_EQ(service->advertisedName(), "Halvane-Receiver #2");
  auto browsed = browseFor("Halvane-Receiver #2");
  ASSERT_TRUE(browsed.has_value());
  // Port 50999 shows this entry is the service's own and not the holder's.
  EXPECT_EQ(browsed->port, "50999");
}

TEST_F(Advertisement, WithoutTheDaemonReportsAndPublishesOnceItAppears) {
  // No daemon is running yet, so the start must fail with an error.
  service->startAdvertising(port, "Halvane-Late");
  ASSERT_TRUE(drainUntil([&] { return service->lastErrorMessage().has_value(); }));
  // -26 is the daemon's own error code, passed through verbatim in the message.
  EXPECT_EQ(service->lastErrorMessage(), "Receiver advertisement failed (Daemon not running, code -26)");
  EXPECT_FALSE(service->isAdvertising());
  EXPECT_EQ(service->advertisedName(), std::nullopt);

  // No second startAdvertising call is made; the service must publish by itself once the daemon
  // appears.
  startDaemon();
  ASSERT_TRUE(drainUntil([&] { return service->isAdvertising(); }));
  EXPECT_EQ(service->advertisedName(), "Halvane-Late");
  EXPECT_EQ(service->lastErrorMessage(), std::nullopt);
  ASSERT_TRUE(browseFor("Halvane-Late").has_value());

  // Stopping the daemon must clear advertising and the advertised name and leave an error behind.
  daemon.reset();
  ASSERT_TRUE(drainUntil([&] { return !service->isAdvertising(); }));
  EXPECT_TRUE(service->lastErrorMessage().has_value());
  EXPECT_EQ(service->advertisedName(), std::nullopt);

  // A second daemon start publishes the same name again.
  startDaemon();
  ASSERT_TRUE(drainUntil([&] { return service->isAdvertising(); }));
  EXPECT_EQ(service->advertisedName(), "Halvane-Late");
}

TEST_F(Advertisement, RestartReplacesThePublication) {
  startDaemon();
  service->startAdvertising(port, "Halvane-First");
  ASSERT_TRUE(drainUntil([&] { return service->isAdvertising(); }));
  // Calling startAdvertising while already advertising replaces the first name rather than adding
  // a second one.
  service->startAdvertising(port, "Halvane-Second");
  ASSERT_TRUE(drainUntil([&] { return service->advertisedName() == "Halvane-Second"; }));
  // Passes only once the first name has vanished from the network and the second is present.
  EXPECT_TRUE(test::waitUntil([&] {
    bool first = false;
    bool second = false;
    for (const auto& entry : browse()) {
      first |= entry.name == "Halvane-First";
      second |= entry.name == "Halvane-Second";
    }
    return !first && second;
  }));
}

}  // namespace
}  // namespace halvane
