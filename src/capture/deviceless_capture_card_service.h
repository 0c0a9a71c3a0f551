#pragma once

#include "capture/capture_card_service.h"
#include "support/main_thread.h"

namespace halvane {

// The capture service of a build without a capture back end: it offers no device, so nothing can
// be started, and access is never in the way.
class DevicelessCaptureCardService final : public CaptureCardService {
 public:
  explicit DevicelessCaptureCardService(MainThread& mainThread) : mainThread_(mainThread) {}

  std::vector<CaptureDevice> availableDevices() const override { return {}; }
  void requestAccess(std::function<void(bool granted)> completion) override;
  std::optional<CaptureCardError> start(const CaptureDevice& device,
                                        std::optional<CaptureCardResolution> preferredResolution) override;
  void stop() override {}
  bool hasAudio() const override { return false; }
  float audioVolume() const override { return audioVolume_; }
  void setAudioVolume(float volume) override { audioVolume_ = volume; }

 private:
  MainThread& mainThread_;
  float audioVolume_ = 1.0F;
};

}  // namespace halvane
