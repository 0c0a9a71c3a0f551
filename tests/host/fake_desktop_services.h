#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvane::test {

// Plays logind on the system bus and the screen saver and power manager on the session bus, and
// records every call it answers. Runs its own bus connections, each with its own event loop.
class FakeDesktopServices {
 public:
  struct Options {
    bool withLogind = true;
    bool withScreenSaver = true;
    bool withPowerManagement = true;
    // Plays systemd-hostnamed with this pretty host name when set.
    std::optional<std::string> prettyHostName;
  };

  explicit FakeDesktopServices(Options options);
  FakeDesktopServices() : FakeDesktopServices(Options{}) {}
  ~FakeDesktopServices();

  // Every answered call: "Interface.Method arg1|arg2|...".
  std::vector<std::string> calls() const;
  std::size_t countOf(const std::string& prefix) const;

  // Cookies handed out by Inhibit and not yet given back through UnInhibit.
  std::size_t heldScreenSaverCookies() const;
  std::size_t heldPowerManagementCookies() const;
  // Idle inhibitors whose descriptor the caller still holds open.
  std::size_t heldIdleInhibitors() const;

  std::atomic<bool> refuseScreenSaverInhibit = false;

  void emitPrepareForSleep(bool goingToSleep);

 private:
  void record(std::string call);

  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  std::map<std::uint32_t, bool> screenSaverCookies_;
  std::map<std::uint32_t, bool> powerManagementCookies_;
  std::vector<int> idleInhibitorReadEnds_;
  std::uint32_t nextCookie_ = 1000;

  std::unique_ptr<sdbus::IConnection> systemBus_;
  std::unique_ptr<sdbus::IConnection> sessionBus_;
  std::unique_ptr<sdbus::IObject> logind_;
  std::unique_ptr<sdbus::IObject> hostnamed_;
  std::unique_ptr<sdbus::IObject> screenSaver_;
  std::unique_ptr<sdbus::IObject> powerManagement_;
};

}  // namespace halvane::test
