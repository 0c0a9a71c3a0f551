#pragma once

#include <optional>
#include <string>

#include "capture/capture_device.h"

namespace halvane {

// Where the session's frames come from.
struct InputMode {
  enum class Kind { networkStream, captureCard };

  Kind kind = Kind::networkStream;
  std::optional<CaptureDevice> device;  // only for captureCard

  static InputMode networkStream() { return {}; }
  static InputMode captureCard(CaptureDevice device) { return {Kind::captureCard, std::move(device)}; }
  bool isNetworkStream() const { return kind == Kind::networkStream; }
  bool operator==(const InputMode&) const = default;
};

// The session's state; two failed states are equal only with equal messages.
struct SessionState {
  enum class Kind { idle, listening, running, failed };

  Kind kind = Kind::idle;
  std::string message;  // only for failed

  static SessionState idle() { return {}; }
  static SessionState listening() { return {Kind::listening, {}}; }
  static SessionState running() { return {Kind::running, {}}; }
  static SessionState failed(std::string message) { return {Kind::failed, std::move(message)}; }
  bool operator==(const SessionState&) const = default;
};

// "idle", "listening", "running", "failed: <message>".
std::string describe(const SessionState& state);

}  // namespace halvane
