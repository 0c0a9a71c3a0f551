#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "session/audio_output.h"

namespace halvane {

// Stands in for the sound device in rule tests: records what the service asks for and lets the test
// decide when a scheduled buffer counts as consumed.
class ScriptedAudioOutput final : public AudioOutput {
 public:
  struct Pending {
    Bytes samples;
    ConsumedHandler onConsumed;
  };

  struct Script {
    bool openSucceeds = true;
    int openCount = 0;
    int startCount = 0;
    int stopCount = 0;
    bool running = false;
    std::deque<Pending> pending;

    // Reports the oldest pending buffer consumed, as the device's audio thread would.
    void consumeOldest() {
      Pending buffer = std::move(pending.front());
      pending.pop_front();
      buffer.onConsumed();
    }
  };

  explicit ScriptedAudioOutput(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  bool open(std::string& failureDescription) override {
    ++script_->openCount;
    if (!script_->openSucceeds) failureDescription = "no device in this script";
    return script_->openSucceeds;
  }
  void start() override {
    ++script_->startCount;
    script_->running = true;
  }
  void stop() override {
    ++script_->stopCount;
    script_->running = false;
    script_->pending.clear();
  }
  bool isRunning() const override { return script_->running; }
  void schedule(Bytes samples, ConsumedHandler onConsumed) override {
    script_->pending.push_back({std::move(samples), std::move(onConsumed)});
  }

 private:
  std::shared_ptr<Script> script_;
};

}  // namespace halvane
