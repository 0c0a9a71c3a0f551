/*
 * Runs WiredPathStatusMonitor against the private namespace's link, brings the link down and up
 * with ip, and checks the availability verdicts the monitor reports. Verdicts arrive through
 * onUpdate on the monitor's queue and are appended under a mutex. The test reads copies of them
 * from its own thread.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "host/wired_path_status_monitor.h"
#include "private_network.h"

namespace halvane {
namespace {

class WiredPathMonitor : public ::testing::Test {
 protected:
  void SetUp() override { HALVANE_REQUIRE_PRIVATE_NETWORK(); }

  std::vector<bool> verdicts() {
    std::lock_guard guard(lock);
    return received;
  }

  // Looks only at verdicts from index after onward, so an earlier verdict with the same value
  // cannot satisfy the wait.
  bool waitForVerdict(bool expected, std::size_t after) {
    return test::waitUntil([&] {
      auto all = verdicts();
      for (std::size_t i = after; i < all.size(); ++i) {
        if (all[i] == expected) return true;
      }
      return false;
    });
  }

  static void setLink(const std::string& state) {
    // ASSERT_EQ here returns only from this helper, but the failure is still recorded against the
    // test.
    ASSERT_EQ(test::runCommand({"ip", "link", "set", test::environment("HALVANE_TEST_LINK"), state}).exitStatus, 0);
  }

  std::mutex lock;
  std::vector<bool> received;
};

TEST_F(WiredPathMonitor, ReportsWhenTheCableGoesDownAndComesBack) {
  WiredPathStatusMonitor monitor;
  std::string queueLabel;
  monitor.onUpdate = [&](bool available) {
    std::lock_guard guard(lock);
    EXPECT_TRUE(monitor.queue().isCurrent());
    received.push_back(available);
  };
  monitor.start();
  monitor.start();
  // An empty sync waits until the queue has run what is ahead of it, so the first verdict is in
  // before the check. The repeated start added none.
  monitor.queue().sync([] {});
  EXPECT_EQ(verdicts(), std::vector<bool>{true});
  EXPECT_TRUE(monitor.isStarted());

  setLink("down");
  ASSERT_TRUE(waitForVerdict(false, 1));
  std::size_t downReports = verdicts().size();
  setLink("up");
  ASSERT_TRUE(waitForVerdict(true, downReports));

  monitor.cancel();
  EXPECT_FALSE(monitor.isStarted());
  monitor.queue().sync([] {});
  std::size_t beforeFlap = verdicts().size();
  setLink("down");
  setLink("up");

  // A second monitor sees the flap; the cancelled one stays silent.
  WiredPathStatusMonitor witness;
  bool witnessReported = false;
  witness.onUpdate = [&](bool) { witnessReported = true; };
  witness.start();
  witness.queue().sync([] {});
  EXPECT_TRUE(witnessReported);
  // Syncing the cancelled monitor's queue flushes any late report before the count is compared.
  monitor.queue().sync([] {});
  EXPECT_EQ(verdicts().size(), beforeFlap);
}

}  // namespace
}  // namespace halvane
