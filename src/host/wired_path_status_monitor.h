#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/network_diagnostics.h"
#include "support/serial_queue.h"

namespace halvane {

enum class NetworkPathInterfaceType { wifi, cellular, wiredEthernet, loopback, other };

struct NetworkPathInterface {
  std::string name;
  NetworkPathInterfaceType type = NetworkPathInterfaceType::other;
};

// The system's network path: satisfied when some interface is up, running and has an IPv4
// address; the available interfaces are those.
struct NetworkPath {
  bool isSatisfied = false;
  std::vector<NetworkPathInterface> availableInterfaces;
};

// Watches links and IPv4 addresses over rtnetlink and reports whether a wired path is usable.
// Reports arrive on the queue "lumetrax.network.wiredpath": once right after start, then after
// every batch of link or address changes.
class WiredPathStatusMonitor {
 public:
  explicit WiredPathStatusMonitor(NetworkDiagnostics diagnostics = NetworkDiagnostics());
  // Cancels. Must not run on the monitor's own queue.
  ~WiredPathStatusMonitor();
  WiredPathStatusMonitor(const WiredPathStatusMonitor&) = delete;
  WiredPathStatusMonitor& operator=(const WiredPathStatusMonitor&) = delete;

  // Set before start; called on queue() with the verdict.
  std::function<void(bool wiredPathAvailable)> onUpdate;

  // A second start does nothing; cancel does something only when started. A start after cancel
  // watches again.
  void start();
  void cancel();
  bool isStarted() const;

  SerialQueue& queue() { return queue_; }

  NetworkPath currentPath() const;
  static bool detectWiredPath(const NetworkPath& path,
                              const std::vector<LocalInterfaceAddress>& localAddresses);

 private:
  struct Watch;
  void report();
  void armWatch(std::weak_ptr<Watch> watch);

  NetworkDiagnostics diagnostics_;
  SerialQueue queue_{"lumetrax.network.wiredpath"};
  std::atomic<bool> isStarted_ = false;
  // Touched only on queue_.
  std::shared_ptr<Watch> watch_;
};

}  // namespace halvane
