#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/main_thread.h"

namespace sdbus {
class IConnection;
}

namespace halvane {

// Opens the two buses; each opener throws sdbus::Error when its bus cannot be reached.
struct PowerManagementBuses {
  std::function<std::unique_ptr<sdbus::IConnection>()> openSystemBus;
  std::function<std::unique_ptr<sdbus::IConnection>()> openSessionBus;

  // The buses named by the environment (DBUS_SYSTEM_BUS_ADDRESS, DBUS_SESSION_BUS_ADDRESS).
  static PowerManagementBuses standard();
};

// Keeps the machine, its display and the screen saver awake while a stream may arrive, with
// independent means: a logind idle inhibitor (system bus), a display inhibition through
// org.freedesktop.ScreenSaver, a system inhibition through org.freedesktop.PowerManagement, and a
// declaration of user activity at start and every 30 s. A means that fails sets lastErrorMessage
// and leaves the others in place. Main thread only.
class ReceiverPowerManagementService {
 public:
  explicit ReceiverPowerManagementService(MainThread& mainThread,
                                          PowerManagementBuses buses = PowerManagementBuses::standard());
  // Releases whatever is held.
  ~ReceiverPowerManagementService();
  ReceiverPowerManagementService(const ReceiverPowerManagementService&) = delete;
  ReceiverPowerManagementService& operator=(const ReceiverPowerManagementService&) = delete;

  // Both idempotent.
  void startPreventingSleep();
  void stopPreventingSleep();

  bool isPreventingSleep() const;
  // "Unable to create power assertion (N)" or "Unable to refresh user activity (N)", N being the
  // errno that the D-Bus error maps to.
  const std::optional<std::string>& lastErrorMessage() const;

  // Called on the main thread after every change of the two values above.
  std::function<void()> onChange;

  static constexpr std::chrono::seconds userActivityRefreshInterval{30};

 private:
  class Engine;
  std::shared_ptr<Engine> engine_;
};

}  // namespace halvane
