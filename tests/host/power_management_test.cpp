/*
 * Exercises ReceiverPowerManagementService and SystemSleepMonitor against FakeDesktopServices,
 * which records every bus call and counts the inhibitors and cookies still held. A
 * ManualMainThread stands in for time, so the activity refresh timer fires only when a test
 * advances it. Each test builds the fake first and then the service or monitor. It reads the
 * outcome through the recorded call list, the held counts, the onChange counter and the service's
 * last error. The fixture skips every test when the private network namespace and buses are
 * missing.
 */
#include <gtest/gtest.h>

#include <sdbus-c++/sdbus-c++.h>

#include <cerrno>

#include "fake_desktop_services.h"
#include "host/receiver_power_management_service.h"
#include "host/system_sleep_monitor.h"
#include "private_network.h"

namespace halvane {
namespace {

using namespace std::chrono_literals;
using test::FakeDesktopServices;

// Expected recorded forms of the calls, method name first and arguments joined by bars; one start
// produces these four in this order.
constexpr const char* activityCall =
    "login1.Inhibit idle|Halvane|Halvane must stay awake while available for incoming streams.|block";
constexpr const char* displayCall = "ScreenSaver.Inhibit Halvane|Halvane Prevent Display Sleep";
constexpr const char* systemCall = "PowerManagement.Inhibit Halvane|Halvane Prevent System Sleep";
constexpr const char* activityRefresh = "ScreenSaver.SimulateUserActivity";

class PowerManagement : public ::testing::Test {
 protected:
  void SetUp() override { HALVANE_REQUIRE_PRIVATE_NETWORK(); }

  std::unique_ptr<ReceiverPowerManagementService> makeService(
      PowerManagementBuses buses = PowerManagementBuses::standard()) {
    auto service = std::make_unique<ReceiverPowerManagementService>(mainThread, std::move(buses));
    // Counts every onChange notification, so tests can check that stop reports a change and that a
    // stop before start, or a repeated stop, reports none.
    service->onChange = [this] { ++changes; };
    return service;
  }

  ManualMainThread mainThread;
  int changes = 0;
};

TEST_F(PowerManagement, StartTwiceTakesOneOfEachMeansAndOneTimer) {
  FakeDesktopServices desktop;
  auto service = makeService();
  service->startPreventingSleep();
  service->startPreventingSleep();

  EXPECT_TRUE(service->isPreventingSleep());
  EXPECT_EQ(service->lastErrorMessage(), std::nullopt);
  // The second start adds no call: one inhibit per means plus the immediate activity refresh, four
  // calls in all.
  EXPECT_EQ(desktop.calls(), (std::vector<std::string>{activityCall, displayCall, systemCall, activityRefresh}));
  EXPECT_EQ(desktop.heldIdleInhibitors(), 1u);
  EXPECT_EQ(desktop.heldScreenSaverCookies(), 1u);
  EXPECT_EQ(desktop.heldPowerManagementCookies(), 1u);
  // A single pending task means the repeated start scheduled no second refresh timer.
  EXPECT_EQ(mainThread.pendingCount(), 1u);

  // The refresh runs every 30 seconds. After 29 s the count is still the 1 from start, at 30 s it
  // is 2 and at 60 s it is 3, and the timer is still scheduled once.
  mainThread.advance(29s);
  EXPECT_EQ(desktop.countOf(activityRefresh), 1u);
  mainThread.advance(1s);
  EXPECT_EQ(desktop.countOf(activityRefresh), 2u);
  mainThread.advance(30s);
  EXPECT_EQ(desktop.countOf(activityRefresh), 3u);
  EXPECT_EQ(mainThread.pendingCount(), 1u);
}

TEST_F(PowerManagement, StopReleasesEverythingAndEndsTheTimer) {
  FakeDesktopServices desktop;
  auto service = makeService();
  service->startPreventingSleep();
  int changesBeforeStop = changes;
  service->stopPreventingSleep();

  EXPECT_FALSE(service->isPreventingSleep());
  EXPECT_GT(changes, changesBeforeStop);
  EXPECT_EQ(desktop.heldIdleInhibitors(), 0u);
  EXPECT_EQ(desktop.heldScreenSaverCookies(), 0u);
  EXPECT_EQ(desktop.heldPowerManagementCookies(), 0u);
  // Only the screen saver and power management cookies have UnInhibit calls; the idle inhibitor is
  // checked through the held count alone.
  EXPECT_EQ(desktop.countOf("ScreenSaver.UnInhibit"), 1u);
  EXPECT_EQ(desktop.countOf("PowerManagement.UnInhibit"), 1u);
  // With the timer ended, 90 seconds bring no refresh beyond the one made at start.
  mainThread.advance(90s);
  EXPECT_EQ(desktop.countOf(activityRefresh), 1u);

  service->startPreventingSleep();
  EXPECT_EQ(desktop.heldIdleInhibitors(), 1u);
  EXPECT_EQ(desktop.heldScreenSaverCookies(), 1u);
  mainThread.advance(30s);
  // A restart refreshes at once (count 2), and its new timer adds the third refresh after 30 s.
  EXPECT_EQ(desktop.countOf(activityRefresh), 3u);
}

TEST_F(PowerManagement, RefusedDisplayAssertionLeavesTheOtherMeansInPlace) {
  FakeDesktopServices desktop;
  desktop.refuseScreenSaverInhibit = true;
  auto service = makeService();
  service->startPreventingSleep();

  EXPECT_TRUE(service->isPreventingSleep());
  // EACCES is the fake's refusal. The message names the failed assertion, while the service still
  // counts as preventing sleep with the other two means held.
  EXPECT_EQ(service->lastErrorMessage(), "Unable to create power assertion (" + std::to_string(EACCES) + ")");
  EXPECT_EQ(desktop.heldIdleInhibitors(), 1u);
  EXPECT_EQ(desktop.heldPowerManagementCookies(), 1u);
  EXPECT_EQ(desktop.countOf(activityRefresh), 1u);
  EXPECT_EQ(mainThread.pendingCount(), 1u);

  service->stopPreventingSleep();
  // No display cookie was obtained, so stop sends no ScreenSaver.UnInhibit. The error message also
  // survives the stop.
  EXPECT_EQ(desktop.countOf("ScreenSaver.UnInhibit"), 0u);
  EXPECT_EQ(desktop.heldPowerManagementCookies(), 0u);
  EXPECT_TRUE(service->lastErrorMessage().has_value());

  desktop.refuseScreenSaverInhibit = false;
  service->startPreventingSleep();
  // A later start in which every call succeeds clears the old error.
  EXPECT_EQ(service->lastErrorMessage(), std::nullopt);
  EXPECT_EQ(desktop.heldScreenSaverCookies(), 1u);
}

TEST_F(PowerManagement, StopWithoutStartChangesNothing) {
  FakeDesktopServices desktop;
  desktop.refuseScreenSaverInhibit = true;
  auto service = makeService();
  service->stopPreventingSleep();
  // Stop on a never-started service makes no bus call and sends no change notification.
  EXPECT_TRUE(desktop.calls().empty());
  EXPECT_EQ(changes, 0);

  service->startPreventingSleep();
  service->stopPreventingSleep();
  auto message = service->lastErrorMessage();
  auto calls = desktop.calls();
  int changesBefore = changes;
  // A stop after a stop changes nothing: the same error, the same calls and no notification.
  service->stopPreventingSleep();
  EXPECT_EQ(service->lastErrorMessage(), message);
  EXPECT_EQ(desktop.calls(), calls);
  EXPECT_EQ(changes, changesBefore);
}

TEST_F(PowerManagement, MissingServicesAreFailuresLikeAnyOther) {
  FakeDesktopServices desktop(
      {.withLogind = true, .withScreenSaver = false, .withPowerManagement = false, .prettyHostName = std::nullopt});
  auto service = makeService();
  service->startPreventingSleep();
  EXPECT_TRUE(service->isPreventingSleep());
  EXPECT_EQ(desktop.heldIdleInhibitors(), 1u);
  // The bus answers for a name that nobody owns.
  int unknownService = EHOSTUNREACH;
  // Both inhibit calls also failed, but the expected message is the refresh's, the last call of
  // the start sequence.
  EXPECT_EQ(service->lastErrorMessage(), "Unable to refresh user activity (" + std::to_string(unknownService) + ")");
  service->stopPreventingSleep();
  EXPECT_EQ(desktop.heldIdleInhibitors(), 0u);
}

TEST_F(PowerManagement, UnreachableBusesAreFailuresLikeAnyOther) {
  test::UnreachableBuses unreachable;
  auto service = makeService();
  service->startPreventingSleep();
  EXPECT_TRUE(service->isPreventingSleep());
  // With no bus at all, each call fails with ENOENT. The service still reports preventing sleep
  // and keeps its refresh timer.
  EXPECT_EQ(service->lastErrorMessage(), "Unable to refresh user activity (" + std::to_string(ENOENT) + ")");
  EXPECT_EQ(mainThread.pendingCount(), 1u);
  service->stopPreventingSleep();
  EXPECT_FALSE(service->isPreventingSleep());
}

TEST_F(PowerManagement, DestructionReleasesWhatIsHeld) {
  FakeDesktopServices desktop;
  {
    auto service = makeService();
    service->startPreventingSleep();
    EXPECT_EQ(desktop.heldScreenSaverCookies(), 1u);
  }
  // Leaving the scope destroys the service, which releases all three holds and ends its timer, so
  // 60 s later the refresh count is still 1.
  EXPECT_EQ(desktop.heldIdleInhibitors(), 0u);
  EXPECT_EQ(desktop.heldScreenSaverCookies(), 0u);
  EXPECT_EQ(desktop.heldPowerManagementCookies(), 0u);
  mainThread.advance(60s);
  EXPECT_EQ(desktop.countOf(activityRefresh), 1u);
}

TEST_F(PowerManagement, SleepMonitorReportsPrepareForSleepOnTheMainThread) {
  FakeDesktopServices desktop;
  SystemSleepMonitor monitor(mainThread);
  int willSleep = 0;
  int didWake = 0;
  monitor.onWillSleep = [&] { ++willSleep; };
  monitor.onDidWake = [&] { ++didWake; };
  ASSERT_TRUE(monitor.start());
  // A second start on a monitor that is already running also returns true.
  EXPECT_TRUE(monitor.start());

  desktop.emitPrepareForSleep(true);
  // The callbacks reach the test only through the main thread's queue, so the test drains it until
  // the count moves.
  ASSERT_TRUE(test::drainUntil(mainThread, [&] { return willSleep == 1; }));
  EXPECT_EQ(didWake, 0);
  desktop.emitPrepareForSleep(false);
  ASSERT_TRUE(test::drainUntil(mainThread, [&] { return didWake == 1; }));
  EXPECT_EQ(willSleep, 1);

  monitor.stop();
  // After stop, a PrepareForSleep signal no longer reaches onWillSleep.
  desktop.emitPrepareForSleep(true);
  mainThread.drain();
  EXPECT_EQ(willSleep, 1);
}

TEST_F(PowerManagement, SleepMonitorWithoutABusSaysWhy) {
  test::UnreachableBuses unreachable;
  SystemSleepMonitor monitor(mainThread);
  EXPECT_FALSE(monitor.start());
  // Start reports failure by returning false and puts the reason in lastErrorMessage; here ENOENT
  // comes from the missing bus socket.
  EXPECT_EQ(monitor.lastErrorMessage(), "Unable to watch for system sleep (" + std::to_string(ENOENT) + ")");
}

}  // namespace
}  // namespace halvane
