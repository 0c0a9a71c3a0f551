/*
 * Forwards logind's PrepareForSleep signal to the owner's callbacks on the main thread. start
 * opens a system-bus connection, and a Subscription registers the handler and runs the
 * connection's event loop on its own thread; each signal is posted to the main thread, where true
 * selects onWillSleep and false onDidWake. stop destroys the Subscription, ending the loop.
 */
#include "host/system_sleep_monitor.h"

#include <sdbus-c++/sdbus-c++.h>

#include "host/dbus_error_code.h"
#include "support/log.h"

namespace halvane {

class SystemSleepMonitor::Subscription : public std::enable_shared_from_this<Subscription> {
 public:
  Subscription(SystemSleepMonitor& owner, std::unique_ptr<sdbus::IConnection> connection)
      : owner_(owner), connection_(std::move(connection)) {}

  // The loop stops before the proxy is dropped, so no handler runs against a proxy being
  // destroyed.
  ~Subscription() {
    connection_->leaveEventLoop();
    proxy_.reset();
  }

  void subscribe(MainThread& mainThread) {
    proxy_ = sdbus::createProxy(*connection_, "org.freedesktop.login1", "/org/freedesktop/login1");
    std::weak_ptr<Subscription> weakSelf = weak_from_this();
    proxy_->uponSignal("PrepareForSleep")
        .onInterface("org.freedesktop.login1.Manager")
        .call([weakSelf, &mainThread](bool goingToSleep) {
          // The weak pointer drops reports posted before a stop but run after it.
          mainThread.post([weakSelf, goingToSleep] {
            auto self = weakSelf.lock();
            if (!self) return;
            auto& callback = goingToSleep ? self->owner_.onWillSleep : self->owner_.onDidWake;
            if (callback) callback();
          });
        });
    proxy_->finishRegistration();
    connection_->enterEventLoopAsync();
  }

 private:
  SystemSleepMonitor& owner_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> proxy_;
};

SystemSleepMonitor::SystemSleepMonitor(MainThread& mainThread, BusOpener openSystemBus)
    : mainThread_(mainThread), openSystemBus_(std::move(openSystemBus)) {
  if (!openSystemBus_) openSystemBus_ = [] { return sdbus::createSystemBusConnection(); };
}

SystemSleepMonitor::~SystemSleepMonitor() { stop(); }

bool SystemSleepMonitor::start() {
  if (subscription_) return true;
  try {
    auto subscription = std::make_shared<Subscription>(*this, openSystemBus_());
    subscription->subscribe(mainThread_);
    // Kept only after subscribe succeeds, so a failed start leaves the monitor unstarted and a
    // later start tries again.
    subscription_ = std::move(subscription);
    lastErrorMessage_.reset();
    return true;
  } catch (const sdbus::Error& error) {
    lastErrorMessage_ = "Unable to watch for system sleep (" + std::to_string(errnoForDBusError(error)) + ")";
    logLine("[Receiver]", *lastErrorMessage_ + ": " + error.getMessage());
    return false;
  }
}

void SystemSleepMonitor::stop() { subscription_.reset(); }

}  // namespace halvane
