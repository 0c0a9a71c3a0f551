#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/main_thread.h"

namespace sdbus {
class IConnection;
}

namespace halvane {

// Turns logind's PrepareForSleep signal into will-sleep and did-wake reports on the main thread.
class SystemSleepMonitor {
 public:
  using BusOpener = std::function<std::unique_ptr<sdbus::IConnection>()>;

  // The default opener connects to the system bus named by the environment.
  explicit SystemSleepMonitor(MainThread& mainThread, BusOpener openSystemBus = {});
  ~SystemSleepMonitor();
  SystemSleepMonitor(const SystemSleepMonitor&) = delete;
  SystemSleepMonitor& operator=(const SystemSleepMonitor&) = delete;

  // Set before start; called on the main thread.
  std::function<void()> onWillSleep;
  std::function<void()> onDidWake;

  // False, with lastErrorMessage set, when the system bus cannot be reached. A second start does
  // nothing.
  bool start();
  void stop();

  const std::optional<std::string>& lastErrorMessage() const { return lastErrorMessage_; }

 private:
  class Subscription;
  MainThread& mainThread_;
  BusOpener openSystemBus_;
  std::optional<std::string> lastErrorMessage_;
  std::shared_ptr<Subscription> subscription_;
};

}  // namespace halvane
