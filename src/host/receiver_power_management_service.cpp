/*
 * Holds three independent guards against sleep over D-Bus and repeats a user-activity call, then
 * drops them all together. The Engine does the work: start takes a logind idle inhibitor on the
 * system bus, then ScreenSaver and PowerManagement inhibitions on the session bus, and declares
 * user activity now and on a timer. stop ends the timer, releases each held guard and closes both
 * connections. Connections open lazily through the openers and are shared by every call on that
 * bus until stop.
 */
#include "host/receiver_power_management_service.h"

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>

#include "host/dbus_error_code.h"
#include "support/log.h"

namespace halvane {
namespace {

constexpr const char* activityReason = "Halvane must stay awake while available for incoming streams.";
constexpr const char* applicationName = "Halvane";
constexpr const char* displayAssertionName = "Halvane Prevent Display Sleep";
constexpr const char* systemAssertionName = "Halvane Prevent System Sleep";

constexpr const char* logindService = "org.freedesktop.login1";
constexpr const char* logindPath = "/org/freedesktop/login1";
constexpr const char* logindManager = "org.freedesktop.login1.Manager";
constexpr const char* screenSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* screenSaverInterface = "org.freedesktop.ScreenSaver";
constexpr const char* powerManagementService = "org.freedesktop.PowerManagement";
constexpr const char* powerManagementPath = "/org/freedesktop/PowerManagement/Inhibit";
constexpr const char* powerManagementInterface = "org.freedesktop.PowerManagement.Inhibit";

// Every call runs on the main thread, so a service that does not answer must not hold it long.
constexpr std::chrono::seconds callTimeout{5};

// The code comes from errnoForDBusError, so the message carries an errno number; the D-Bus error
// name goes only to the log.
std::string assertionFailure(int code) {
  return "Unable to create power assertion (" + std::to_string(code) + ")";
}

}  // namespace

PowerManagementBuses PowerManagementBuses::standard() {
  return {[] { return sdbus::createSystemBusConnection(); },
          [] { return sdbus::createSessionBusConnection(); }};
}

// Shared and weakly referenced by the refresh timer, so once the owning service is destroyed the
// timer's lock fails and the chain ends.
class ReceiverPowerManagementService::Engine : public std::enable_shared_from_this<Engine> {
 public:
  Engine(ReceiverPowerManagementService& owner, MainThread& mainThread, PowerManagementBuses buses)
      : owner_(owner), mainThread_(mainThread), buses_(std::move(buses)) {}

  // Every means is tried even after an earlier one failed; a failure only logs and sets
  // lastErrorMessage, and the service still counts as preventing sleep.
  void start() {
    if (isPreventingSleep) return;
    setLastErrorMessage(std::nullopt);
    beginIdleInhibitor();
    displayAssertion_ = createAssertion(screenSaverService, screenSaverPath, screenSaverInterface,
                                        displayAssertionName, displayAssertion_);
    systemAssertion_ = createAssertion(powerManagementService, powerManagementPath,
                                       powerManagementInterface, systemAssertionName, systemAssertion_);
    // Bumping the generation first means any chain left from an earlier start stops at its next
    // tick.
    scheduleRefresh(++timerGeneration_);
    refreshUserActivity();
    isPreventingSleep = true;
    notify();
  }

  void stop() {
    if (!isPreventingSleep) return;
    // Invalidates the pending refresh: start scheduled it with generation 1, this makes the
    // counter 2, so the callback returns without refreshing or rescheduling.
    ++timerGeneration_;
    // Closing logind's descriptor releases the idle inhibitor, which lasts only while the
    // descriptor is open.
    idleInhibitor_.reset();
    releaseAssertion(screenSaverService, screenSaverPath, screenSaverInterface, displayAssertion_);
    releaseAssertion(powerManagementService, powerManagementPath, powerManagementInterface,
                     systemAssertion_);
    // Dropped only after both releases, because UnInhibit travels over the session bus; the next
    // start reopens them through the openers.
    systemBus_.reset();
    sessionBus_.reset();
    isPreventingSleep = false;
    notify();
  }

  bool isPreventingSleep = false;
  std::optional<std::string> lastErrorMessage;

 private:
  void notify() {
    if (owner_.onChange) owner_.onChange();
  }

  void setLastErrorMessage(std::optional<std::string> message) {
    lastErrorMessage = std::move(message);
    notify();
  }

  void fail(const std::string& what, const std::string& message) {
    logLine("[Receiver]", what + ": " + message);
    setLastErrorMessage(message);
  }

  // Opens the connection on first use and caches it in the given slot. A missing opener becomes an
  // sdbus::Error with ENOTSUP, so each caller's catch treats it like an unreachable bus.
  sdbus::IConnection& bus(std::unique_ptr<sdbus::IConnection>& connection,
                          const std::function<std::unique_ptr<sdbus::IConnection>()>& open) {
    if (!connection) {
      if (!open) throw sdbus::createError(ENOTSUP, "No way to reach the bus");
      connection = open();
    }
    return *connection;
  }

  void beginIdleInhibitor() {
    try {
      auto proxy = sdbus::createProxy(bus(systemBus_, buses_.openSystemBus), logindService, logindPath);
      sdbus::UnixFd descriptor;
      proxy->callMethod("Inhibit")
          .onInterface(logindManager)
          .withTimeout(callTimeout)
          .withArguments("idle", applicationName, activityReason, "block")
          .storeResultsTo(descriptor);
      idleInhibitor_ = std::move(descriptor);
    } catch (const sdbus::Error& error) {
      fail("Idle inhibitor refused (" + error.getName() + ")", assertionFailure(errnoForDBusError(error)));
    }
  }

  // Returns the cookie later passed to UnInhibit; on failure it returns unchanged, the current
  // value, so a cookie already held is never discarded.
  std::optional<std::uint32_t> createAssertion(const char* service, const char* path,
                                               const char* interface, const char* name,
                                               std::optional<std::uint32_t> unchanged) {
    try {
      auto proxy = sdbus::createProxy(bus(sessionBus_, buses_.openSessionBus), service, path);
      std::uint32_t cookie = 0;
      proxy->callMethod("Inhibit")
          .onInterface(interface)
          .withTimeout(callTimeout)
          .withArguments(applicationName, name)
          .storeResultsTo(cookie);
      return cookie;
    } catch (const sdbus::Error& error) {
      fail(std::string(name) + " refused (" + error.getName() + ")",
           assertionFailure(errnoForDBusError(error)));
      return unchanged;
    }
  }

  void releaseAssertion(const char* service, const char* path, const char* interface,
                        std::optional<std::uint32_t>& assertion) {
    if (!assertion) return;
    try {
      auto proxy = sdbus::createProxy(bus(sessionBus_, buses_.openSessionBus), service, path);
      proxy->callMethod("UnInhibit").onInterface(interface).withTimeout(callTimeout).withArguments(*assertion);
    } catch (const sdbus::Error& error) {
      // Closing the connection below ends the inhibition on the service's side all the same.
      logLine("[Receiver]", "Releasing a power assertion failed: " + error.getName());
    }
    // Forgotten even when UnInhibit failed, so the next start asks for a fresh cookie.
    assertion.reset();
  }

  void refreshUserActivity() {
    try {
      auto proxy = sdbus::createProxy(bus(sessionBus_, buses_.openSessionBus), screenSaverService,
                                      screenSaverPath);
      proxy->callMethod("SimulateUserActivity").onInterface(screenSaverInterface).withTimeout(callTimeout);
    } catch (const sdbus::Error& error) {
      fail("User activity refused (" + error.getName() + ")",
           "Unable to refresh user activity (" + std::to_string(errnoForDBusError(error)) + ")");
    }
  }

  // Each tick refreshes, then reschedules with the same generation, until stop or a new start
  // changes timerGeneration_.
  void scheduleRefresh(std::uint64_t generation) {
    std::weak_ptr<Engine> weakSelf = weak_from_this();
    mainThread_.postAfter(userActivityRefreshInterval, [weakSelf, generation] {
      auto self = weakSelf.lock();
      if (!self || self->timerGeneration_ != generation) return;
      self->refreshUserActivity();
      self->scheduleRefresh(generation);
    });
  }

  ReceiverPowerManagementService& owner_;
  MainThread& mainThread_;
  PowerManagementBuses buses_;
  std::unique_ptr<sdbus::IConnection> systemBus_;
  std::unique_ptr<sdbus::IConnection> sessionBus_;
  std::optional<sdbus::UnixFd> idleInhibitor_;
  std::optional<std::uint32_t> displayAssertion_;
  std::optional<std::uint32_t> systemAssertion_;
  std::uint64_t timerGeneration_ = 0;
};

ReceiverPowerManagementService::ReceiverPowerManagementService(MainThread& mainThread,
                                                               PowerManagementBuses buses)
    : engine_(std::make_shared<Engine>(*this, mainThread, std::move(buses))) {}

// Clearing onChange first keeps stop's notify from calling into an owner being destroyed; stop
// does nothing if nothing was started.
ReceiverPowerManagementService::~ReceiverPowerManagementService() {
  onChange = nullptr;
  engine_->stop();
}

void ReceiverPowerManagementService::startPreventingSleep() { engine_->start(); }

void ReceiverPowerManagementService::stopPreventingSleep() { engine_->stop(); }

bool ReceiverPowerManagementService::isPreventingSleep() const { return engine_->isPreventingSleep; }

const std::optional<std::string>& ReceiverPowerManagementService::lastErrorMessage() const {
  return engine_->lastErrorMessage;
}

}  // namespace halvane
