/*
 * Reports whether the host has a wired network path, re-evaluating on every kernel link or IPv4
 * address change. start opens a netlink route socket on queue_, reports once, then waits for
 * readability; each wakeup drains queued messages unparsed, recomputes the verdict from the
 * interface list and calls onUpdate. Handlers see the Watch only through weak pointers, so
 * resetting watch_ in cancel or the destructor ends the loop.
 */
#include "host/wired_path_status_monitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cstring>
#include <set>

#include "host/text_matching.h"
#include "support/log.h"

namespace halvane {

// Owns the descriptor once assigned; destroying it closes the socket and aborts a pending wait.
struct WiredPathStatusMonitor::Watch {
  explicit Watch(asio::io_context& context) : socket(context) {}
  asio::posix::stream_descriptor socket;
};

namespace {

// Enough for every message that a burst of link or address changes leaves queued; the loop
// re-arms afterwards so a flood cannot hold the queue.
constexpr int maximumReadsPerWakeup = 64;

int openRouteSocket() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved across close so the caller's strerror reports the bind failure.
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

NetworkPathInterfaceType pathTypeFor(std::optional<InterfaceSystemType> systemType) {
  if (systemType == InterfaceSystemType::ieee80211) return NetworkPathInterfaceType::wifi;
  if (systemType == InterfaceSystemType::ethernet) return NetworkPathInterfaceType::wiredEthernet;
  return NetworkPathInterfaceType::other;
}

}  // namespace

WiredPathStatusMonitor::WiredPathStatusMonitor(NetworkDiagnostics diagnostics)
    : diagnostics_(std::move(diagnostics)) {}

WiredPathStatusMonitor::~WiredPathStatusMonitor() {
  isStarted_ = false;
  queue_.sync([this] { watch_.reset(); });
}

bool WiredPathStatusMonitor::isStarted() const { return isStarted_; }

void WiredPathStatusMonitor::start() {
  if (isStarted_.exchange(true)) return;
  queue_.post([this] {
    int fd = openRouteSocket();
    if (fd < 0) {
      logLine("[Receiver]", std::string("Wired path monitor cannot watch links: ") + std::strerror(errno));
      // Without a socket the current verdict is reported once and never updated.
      report();
      return;
    }
    watch_ = std::make_shared<Watch>(queue_.context());
    watch_->socket.assign(fd);
    report();
    armWatch(watch_);
  });
}

void WiredPathStatusMonitor::report() {
  bool verdict = detectWiredPath(currentPath(), diagnostics_.localIPv4Addresses());
  if (onUpdate) onUpdate(verdict);
}

void WiredPathStatusMonitor::armWatch(std::weak_ptr<Watch> weakWatch) {
  auto watch = weakWatch.lock();
  if (!watch) return;
  watch->socket.async_wait(
      asio::posix::stream_descriptor::wait_read, [this, weakWatch](const asio::error_code& error) {
        // A cancelled watch may complete after the monitor began to go away: only a live watch
        // may touch the monitor.
        auto watch = weakWatch.lock();
        if (error || !watch) return;
        std::array<char, 16384> buffer;
        // Reads only empty the queue; the verdict is rebuilt from the interface list, so their
        // contents don't matter. EAGAIN on an empty queue ends the drain.
        for (int read = 0; read < maximumReadsPerWakeup; ++read) {
          ssize_t received =
              recv(watch->socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (received < 0 && errno == EINTR) continue;
          // ENOBUFS means changes were lost; the fresh verdict below covers them.
          if (received < 0 && errno != ENOBUFS) break;
        }
        report();
        armWatch(weakWatch);
      });
}

void WiredPathStatusMonitor::cancel() {
  if (!isStarted_.exchange(false)) return;
  queue_.post([this] { watch_.reset(); });
}

NetworkPath WiredPathStatusMonitor::currentPath() const {
  NetworkPath path;
  auto entries = diagnostics_.interfaceAddresses();
  if (!entries) return path;
  std::set<std::string> usable;
  for (const auto& entry : *entries) {
    // Qualifies only if up, running, not loopback and holding an IPv4 address; the set keeps each
    // name once, in name order.
    bool upAndRunning = (entry.flags & IFF_UP) != 0 && (entry.flags & IFF_RUNNING) != 0;
    if (!upAndRunning || (entry.flags & IFF_LOOPBACK) != 0) continue;
    if (entry.address && entry.address->ss_family == AF_INET) usable.insert(entry.interfaceName);
  }
  std::map<std::string, std::optional<InterfaceSystemType>> types;
  for (const auto& interface : diagnostics_.systemInterfaces()) types[interface.name] = interface.systemType;
  for (const auto& name : usable) {
    auto type = types.find(name);
    // An interface missing from systemInterfaces has no type and falls to other.
    path.availableInterfaces.push_back(
        {name, pathTypeFor(type != types.end() ? type->second : std::nullopt)});
  }
  path.isSatisfied = !path.availableInterfaces.empty();
  return path;
}

bool WiredPathStatusMonitor::detectWiredPath(const NetworkPath& path,
                                             const std::vector<LocalInterfaceAddress>& localAddresses) {
  // An unsatisfied path is never wired, even if localAddresses holds a wired kind.
  if (!path.isSatisfied) return false;
  for (const auto& interface : path.availableInterfaces) {
    std::string name = asciiLowercase(interface.name);
    // Prefixes decide only for untyped interfaces: enp3s0 with no known type counts, one typed as
    // wifi never does. Matching is on the lowercased name, so Bridge0 counts too.
    if (interface.type == NetworkPathInterfaceType::other &&
        (name.starts_with("bridge") || name.starts_with("thunder") || name.starts_with("en"))) {
      return true;
    }
    if (interface.type == NetworkPathInterfaceType::wiredEthernet) return true;
  }
  return std::any_of(localAddresses.begin(), localAddresses.end(),
                     [](const auto& address) { return isWired(address.kind); });
}

}  // namespace halvane
