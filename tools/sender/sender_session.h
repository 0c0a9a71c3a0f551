#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "coded_stream_file.h"
#include "cursor_source.h"
#include "frame_send_log.h"
#include "latency_stats.h"
#include "periodic_timer.h"
#include "sender_options.h"
#include "sender_report.h"
#include "stream_connection.h"
#include "tone_generator.h"
#include "video_producer.h"

namespace halvane::sender {

enum class SenderExitCode { completed = 0, badSetup = 1, connectionFailed = 2, helloRefused = 3 };

struct SenderOutcome {
  SenderReport report;
  SenderExitCode exitCode = SenderExitCode::completed;
};

// Files that keep what was sent, for measuring a receiver against it.
struct SentVideoRecords {
  std::unique_ptr<FrameSendLog> frameLog;
  std::unique_ptr<CodedStreamFile> codedStream;
};

// One run of the sender: connect, hello, then video, pointer, sound and heartbeats until the
// duration is over, stop() is called or the connection fails. The network work runs on the thread
// that calls run(); pictures are captured and coded on a thread of their own.
class SenderSession {
 public:
  SenderSession(SenderOptions options, std::unique_ptr<VideoProducer> producer, SentVideoRecords records = {});
  ~SenderSession();
  SenderSession(const SenderSession&) = delete;
  SenderSession& operator=(const SenderSession&) = delete;

  SenderOutcome run(bool stopOnSignals);

  // Ends the run from any thread.
  void stop();

 private:
  void connect();
  void onConnected();
  void onMessage(const Bytes& message, std::uint64_t arrivalNanoseconds);
  void onHelloAck(const HelloAckPayload& ack);
  void onConnectionLost(const std::string& reason);
  void reconnect();
  void finish(std::optional<std::string> failure, SenderExitCode exitCode);

  void sendHeartbeat();
  void sendCursorSample();
  void sendAudioFrame();
  bool sendEnvelope(MessageType type, const std::string& payloadJson);
  void deliverVideo(std::vector<Bytes> messages, std::uint64_t frameIndex, bool isKeyFrame, bool corrupted,
                    std::uint64_t generation);

  void videoLoop();
  void requestKeyFrame();

  SenderOptions options_;
  std::unique_ptr<VideoProducer> producer_;
  SentVideoRecords records_;

  asio::io_context context_;
  asio::ip::tcp::endpoint endpoint_;
  asio::ip::udp::socket datagramSocket_;
  asio::ip::udp::endpoint datagramEndpoint_;
  std::shared_ptr<StreamConnection> connection_;
  asio::steady_timer ackTimer_;
  asio::steady_timer durationTimer_;
  PeriodicTimer heartbeatTimer_;
  PeriodicTimer cursorTimer_;
  PeriodicTimer audioTimer_;
  PeriodicTimer reconnectTimer_;
  std::optional<asio::signal_set> signals_;

  // Network thread only.
  bool streaming_ = false;
  bool finished_ = false;
  bool sendAppearanceNext_ = true;
  std::uint64_t cursorSamplesSinceAppearance_ = 0;
  std::uint64_t undecodableMessages_ = 0;
  std::optional<std::uint64_t> startNanoseconds_;
  std::optional<std::uint64_t> endNanoseconds_;
  std::uint64_t audioStartNanoseconds_ = 0;
  SenderCounters counters_;
  LatencyTracker tracker_;
  CursorSource cursor_;
  ToneGenerator tone_;
  std::mt19937_64 chunkDropRandom_{std::random_device{}()};
  std::optional<std::string> failure_;
  SenderExitCode exitCode_ = SenderExitCode::completed;

  // Shared with the video thread.
  std::mutex videoMutex_;
  std::condition_variable videoWake_;
  bool videoStop_ = false;
  bool keyFrameWanted_ = true;
  std::atomic<bool> videoMayFlow_{false};
  // Counts acknowledged connections; a frame captured for one connection is not sent on the next,
  // which must begin with a key frame.
  std::atomic<std::uint64_t> connectionGeneration_{0};
  std::atomic<int> videoFramesInFlight_{0};
  std::atomic<std::uint64_t> framesSkippedByProducer_{0};
  std::thread videoThread_;
};

}  // namespace halvane::sender
