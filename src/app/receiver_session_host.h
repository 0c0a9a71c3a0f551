#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/frame_timing_recorder.h"
#include "app/receiver_options.h"
#include "host/receiver_advertisement_service.h"
#include "host/receiver_power_management_service.h"
#include "host/screen_info.h"
#include "session/receiver_session_coordinator.h"
#include "session/session_state.h"
#include "support/main_thread.h"

namespace halvane {

// The network side of a running receiver, shared by the headless and the desktop program: the
// session coordinator with its listeners and decoder, the advertisement (published once the
// listeners are up) and sleep prevention while a stream runs. Logs state changes and errors.
// Construct, command and destroy it on the main thread; mainThread must outlive it.
class ReceiverSessionHost {
 public:
  // screens: the display a hello acknowledgement and the advertisement describe; null for none.
  ReceiverSessionHost(MainThread& mainThread, const ReceiverOptions& options,
                      std::shared_ptr<const ScreenInfoProvider> screens = nullptr);
  ~ReceiverSessionHost();
  ReceiverSessionHost(const ReceiverSessionHost&) = delete;
  ReceiverSessionHost& operator=(const ReceiverSessionHost&) = delete;

  // Starts listening. False, with the reason logged, when an output file cannot be opened.
  bool start();
  // Stops the listeners, withdraws the advertisement and releases sleep prevention; later calls
  // do nothing.
  void stop();
  bool isStopped() const { return stopped_; }

  const std::string& name() const { return name_; }
  // Only after a successful start().
  ReceiverSessionCoordinator& coordinator() { return *coordinator_; }

 private:
  void refresh();
  void applySleepPrevention(bool running);

  MainThread& mainThread_;
  ReceiverOptions options_;
  std::string name_;
  std::shared_ptr<const ScreenInfoProvider> screens_;
  std::shared_ptr<FrameTimingRecorder> recorder_;
  std::unique_ptr<ReceiverAdvertisementService> advertisement_;
  std::unique_ptr<ReceiverPowerManagementService> power_;
  std::shared_ptr<ReceiverSessionCoordinator> coordinator_;
  std::atomic<bool> refreshPending_{false};
  bool stopped_ = false;
  bool advertisementStarted_ = false;
  SessionState lastState_;
  std::optional<std::string> lastError_;
  // Refresh tasks still queued on the main thread check it, so none runs after destruction.
  std::shared_ptr<char> lifetime_ = std::make_shared<char>();
};

}  // namespace halvane
