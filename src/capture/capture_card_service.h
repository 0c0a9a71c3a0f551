#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "capture/capture_card_error.h"
#include "capture/capture_card_resolution.h"
#include "capture/capture_device.h"
#include "protocol/media_records.h"
#include "support/pixel_buffer.h"

namespace halvane {

// A local capture device as a frame source: lists the devices, asks for access, and delivers each
// captured picture on its own output queue. Commands run on the main thread; set the callbacks
// before the first start.
class CaptureCardService {
 public:
  using FrameCallback = std::function<void(PixelBufferRef pixelBuffer, const FrameMetadata& metadata,
                                           PixelFormat pixelFormat)>;

  virtual ~CaptureCardService() = default;

  virtual std::vector<CaptureDevice> availableDevices() const = 0;
  // Reports on the main thread whether the devices (and their sound inputs) may be opened.
  virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
  // Stops what runs, then opens the device in its best low-latency format; the error tells why not.
  virtual std::optional<CaptureCardError> start(const CaptureDevice& device,
                                                std::optional<CaptureCardResolution> preferredResolution) = 0;
  virtual void stop() = 0;
  // An audio input and its preview output are active.
  virtual bool hasAudio() const = 0;
  virtual float audioVolume() const = 0;
  // Also applies to the running preview output.
  virtual void setAudioVolume(float volume) = 0;

  // The device list changed; on the main thread.
  std::function<void(std::vector<CaptureDevice> devices)> onDevicesChanged;
  // Each captured picture, on the capture output queue.
  FrameCallback onFrame;
  // A failure while capture runs; from any thread.
  std::function<void(CaptureCardError error)> onError;
};

}  // namespace halvane
