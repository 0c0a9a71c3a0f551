#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/receiver_advertisement_profile.h"
#include "host/screen_info.h"
#include "support/main_thread.h"

namespace halvane {

// Publishes the receiver as a DNS-SD service of type "_lumetrax._tcp" in "local" through the
// Avahi daemon, with the profile's TXT record. Every operation and every report runs on the main
// thread. When the daemon is not running the error is reported and the service is published as
// soon as the daemon appears.
class ReceiverAdvertisementService {
 public:
  using ProfileSource = std::function<ReceiverAdvertisementProfile(const std::string& receiverName)>;

  // Without screens (a headless receiver) the profile has no screen.
  explicit ReceiverAdvertisementService(MainThread& mainThread,
                                        std::shared_ptr<const ScreenInfoProvider> screens = nullptr);
  ReceiverAdvertisementService(MainThread& mainThread, ProfileSource profileSource);
  ~ReceiverAdvertisementService();
  ReceiverAdvertisementService(const ReceiverAdvertisementService&) = delete;
  ReceiverAdvertisementService& operator=(const ReceiverAdvertisementService&) = delete;

  // Withdraws any earlier publication, then publishes name on port.
  void startAdvertising(std::uint16_t port, const std::string& name);
  void stopAdvertising();

  bool isAdvertising() const;
  // The name actually registered: after a name conflict, Avahi's alternative name.
  const std::optional<std::string>& advertisedName() const;
  // "Receiver advertisement failed (" + Avahi's error text and code + ")".
  const std::optional<std::string>& lastErrorMessage() const;

  // Called on the main thread after every change of the three values above.
  std::function<void()> onChange;

  static constexpr const char* serviceType = "_lumetrax._tcp";
  static constexpr const char* serviceDomain = "local";

 private:
  class Engine;
  std::shared_ptr<Engine> engine_;
};

}  // namespace halvane
