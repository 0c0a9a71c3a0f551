/*
 * Implements fake desktop D-Bus services with sdbus-c++: logind and hostnamed on the system bus,
 * the screen saver and the power manager on the session bus, each only when its Options field asks
 * for it. The constructor registers every object on a connection before starting that connection's
 * event loop asynchronously, so handlers run on bus threads. For that reason calls_, the cookie
 * maps, the pipe read ends and the cookie counter are all touched only under lock_. Inhibit
 * handlers record each call and hand out either a cookie or the write end of a pipe. The held*
 * queries count what callers have not yet given back, and the destructor stops both loops before
 * dropping the objects and closing the read ends.
 */
#include "fake_desktop_services.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace halvane::test {

FakeDesktopServices::FakeDesktopServices(Options options) {
  if (options.withLogind) {
    // The connection claims the login1 name; a hostnamed-only fake below opens an unnamed
    // connection instead.
    systemBus_ = sdbus::createSystemBusConnection("org.freedesktop.login1");
    logind_ = sdbus::createObject(*systemBus_, "/org/freedesktop/login1");
    logind_->registerMethod("Inhibit")
        .onInterface("org.freedesktop.login1.Manager")
        .implementedAs([this](const std::string& what, const std::string& who, const std::string& why,
                              const std::string& mode) {
          record("login1.Inhibit " + what + "|" + who + "|" + why + "|" + mode);
          // The read end stays here as the inhibitor's marker and the write end goes to the
          // caller, so heldIdleInhibitors can tell when the caller closes it.
          int ends[2];
          // On pipe failure, the errno becomes the method's D-Bus error reply.
          if (pipe2(ends, O_CLOEXEC) != 0) throw sdbus::createError(errno, "pipe");
          {
            std::lock_guard guard(lock_);
            idleInhibitorReadEnds_.push_back(ends[0]);
          }
          // adopt_fd passes ownership of ends[1] to the reply, so this side never closes the write
          // end itself.
          return sdbus::UnixFd(ends[1], sdbus::adopt_fd);
        });
    logind_->registerSignal("PrepareForSleep").onInterface("org.freedesktop.login1.Manager").withParameters<bool>();
    // The bus connection belongs to its event loop thread, so the signal is sent from there.
    logind_->registerMethod("EmitPrepareForSleep")
        .onInterface("org.halvane.Test")
        .implementedAs([this](bool goingToSleep) {
          logind_->emitSignal("PrepareForSleep")
              .onInterface("org.freedesktop.login1.Manager")
              .withArguments(goingToSleep);
        });
    logind_->finishRegistration();
  }
  if (options.prettyHostName) {
    // Reuses the logind connection when there is one; otherwise a connection is opened here, and
    // either way it then requests the hostname1 name.
    if (!systemBus_) systemBus_ = sdbus::createSystemBusConnection();
    systemBus_->requestName("org.freedesktop.hostname1");
    hostnamed_ = sdbus::createObject(*systemBus_, "/org/freedesktop/hostname1");
    hostnamed_->registerProperty("PrettyHostname")
        .onInterface("org.freedesktop.hostname1")
        .withGetter([name = *options.prettyHostName] { return name; });
    hostnamed_->finishRegistration();
  }
  // Started only after every system-bus object is registered.
  if (systemBus_) systemBus_->enterEventLoopAsync();
  if (options.withScreenSaver || options.withPowerManagement) {
    sessionBus_ = sdbus::createSessionBusConnection();
  }
  // Shared by the screen saver and the power manager. The cookies argument is a reference to the
  // member map, which lives as long as the handlers that capture it.
  auto registerInhibitor = [this](sdbus::IObject& object, const std::string& interface, const std::string& tag,
                                  std::map<std::uint32_t, bool>& cookies, bool refusable) {
    object.registerMethod("Inhibit").onInterface(interface).implementedAs(
        [this, tag, &cookies, refusable](const std::string& application, const std::string& reason) {
          // Only the screen saver passes refusable = true, so refuseScreenSaverInhibit never
          // affects the power manager. A refused call is still recorded and answered with
          // AccessDenied.
          if (refusable && refuseScreenSaverInhibit) {
            record(tag + ".Inhibit refused");
            throw sdbus::Error("org.freedesktop.DBus.Error.AccessDenied", "Inhibition refused");
          }
          record(tag + ".Inhibit " + application + "|" + reason);
          std::lock_guard guard(lock_);
          // A single counter starting at 1000 serves both services, so no cookie is handed out
          // twice, even across them.
          std::uint32_t cookie = nextCookie_++;
          cookies[cookie] = true;
          return cookie;
        });
    object.registerMethod("UnInhibit").onInterface(interface).implementedAs([this, tag, &cookies](std::uint32_t cookie) {
      record(tag + ".UnInhibit " + std::to_string(cookie));
      std::lock_guard guard(lock_);
      // The call is recorded first, then an unknown or already returned cookie is answered with
      // InvalidArgs.
      if (cookies.erase(cookie) == 0) throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs", "Unknown cookie");
    });
  };
  if (options.withScreenSaver) {
    sessionBus_->requestName("org.freedesktop.ScreenSaver");
    screenSaver_ = sdbus::createObject(*sessionBus_, "/org/freedesktop/ScreenSaver");
    registerInhibitor(*screenSaver_, "org.freedesktop.ScreenSaver", "ScreenSaver", screenSaverCookies_, true);
    screenSaver_->registerMethod("SimulateUserActivity")
        .onInterface("org.freedesktop.ScreenSaver")
        .implementedAs([this] { record("ScreenSaver.SimulateUserActivity"); });
    screenSaver_->finishRegistration();
  }
  if (options.withPowerManagement) {
    sessionBus_->requestName("org.freedesktop.PowerManagement");
    powerManagement_ = sdbus::createObject(*sessionBus_, "/org/freedesktop/PowerManagement/Inhibit");
    registerInhibitor(*powerManagement_, "org.freedesktop.PowerManagement.Inhibit", "PowerManagement",
                      powerManagementCookies_, false);
    powerManagement_->finishRegistration();
  }
  if (sessionBus_) sessionBus_->enterEventLoopAsync();
}

FakeDesktopServices::~FakeDesktopServices() {
  // Both loops stop before any object is destroyed or any read end is closed, so no handler can
  // run against freed state.
  if (systemBus_) systemBus_->leaveEventLoop();
  if (sessionBus_) sessionBus_->leaveEventLoop();
  logind_.reset();
  hostnamed_.reset();
  screenSaver_.reset();
  powerManagement_.reset();
  for (int fd : idleInhibitorReadEnds_) close(fd);
}

void FakeDesktopServices::record(std::string call) {
  std::lock_guard guard(lock_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> FakeDesktopServices::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

std::size_t FakeDesktopServices::countOf(const std::string& prefix) const {
  std::lock_guard guard(lock_);
  std::size_t count = 0;
  // Counts by prefix: "ScreenSaver.Inhibit" matches both "ScreenSaver.Inhibit app|why" and
  // "ScreenSaver.Inhibit refused".
  for (const auto& call : calls_) count += call.starts_with(prefix) ? 1 : 0;
  return count;
}

std::size_t FakeDesktopServices::heldScreenSaverCookies() const {
  std::lock_guard guard(lock_);
  return screenSaverCookies_.size();
}

std::size_t FakeDesktopServices::heldPowerManagementCookies() const {
  std::lock_guard guard(lock_);
  return powerManagementCookies_.size();
}

std::size_t FakeDesktopServices::heldIdleInhibitors() const {
  std::lock_guard guard(lock_);
  std::size_t held = 0;
  for (int fd : idleInhibitorReadEnds_) {
    // With a zero timeout, poll returns 0 while the pipe is empty and its write end still open;
    // once the write end is closed the hang-up makes it return 1.
    pollfd entry{fd, POLLIN, 0};
    // The write end travelled to the caller; once every copy of it is closed the read end hangs up.
    if (poll(&entry, 1, 0) == 0) ++held;
  }
  return held;
}

void FakeDesktopServices::emitPrepareForSleep(bool goingToSleep) {
  // Calls the fake through a fresh connection from the test's thread; the handler then emits
  // PrepareForSleep from the fake's own loop.
  auto connection = sdbus::createSystemBusConnection();
  auto proxy = sdbus::createProxy(*connection, "org.freedesktop.login1", "/org/freedesktop/login1");
  proxy->callMethod("EmitPrepareForSleep").onInterface("org.halvane.Test").withArguments(goingToSleep);
}

}  // namespace halvane::test
