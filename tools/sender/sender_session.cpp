/*
 * Runs the sender on an asio io_context. It resolves the host, connects over TCP and sends a
 * hello. On the accepting helloAck it starts the heartbeat, pointer, sound, reconnect and duration
 * timers plus a separate video thread. The video thread codes frames on its own schedule and posts
 * each one back to the io_context thread, where deliverVideo sends it by TCP or as UDP chunks. The
 * two threads share state through videoMutex_, the condition variable and atomics. finish()
 * records the first outcome, cancels the timers and stops the context, after which run() joins the
 * video thread and builds the report.
 */
#include "sender_session.h"

#include <asio/post.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdio>

#include "datagram_burst.h"
#include "frame_messages.h"
#include "protocol/binary_wire.h"
#include "protocol/control_messages.h"
#include "support/clock.h"
#include "support/log.h"

namespace halvane::sender {

namespace {

constexpr std::string_view kTag = "[Sender]";
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr auto kHelloAckTimeout = std::chrono::seconds(5);
constexpr auto kHeartbeatPeriod = std::chrono::milliseconds(250);
// 1e9 / 120 in integer nanoseconds is 8,333,333 ns, about 120 samples a second.
constexpr auto kCursorPeriod = std::chrono::nanoseconds(1'000'000'000 / 120);
constexpr auto kAudioPeriod = std::chrono::nanoseconds(ToneGenerator::kPacketNanoseconds);
// A pointer image rides along once a second besides the first sample of each connection.
constexpr std::uint64_t kCursorSamplesPerAppearance = 120;
// Beyond this much unsent stream data new video frames are dropped: a frame that waits behind a
// backlog is worth less than a fresh key frame later.
constexpr std::size_t kMaxQueuedStreamBytes = 32 << 20;
// At most this many coded frames may sit posted but not yet delivered; videoLoop skips coding
// while the count is at the cap.
constexpr int kMaxVideoFramesInFlight = 3;
// Only the first five ignored messages are logged; later ones still raise undecodableMessages_.
constexpr std::uint64_t kUndecodableMessagesLogged = 5;

// Builds one log line from the acknowledgement, e.g. "helloAck: accepted, receiver "...", protocol
// 2, no display metrics".
std::string describe(const HelloAckPayload& ack) {
  std::string text = ack.accepted ? "helloAck: accepted" : "helloAck: refused";
  if (ack.reason) text += " (" + *ack.reason + ")";
  text += ", receiver \"" + ack.receiverName + "\", protocol " + std::to_string(ack.acceptedProtocolVersion);
  if (ack.negotiatedVideoTransport) text += ", video transport " + std::string(toString(*ack.negotiatedVideoTransport));
  if (const auto& metrics = ack.displayMetrics) {
    char line[160];
    std::snprintf(line, sizeof line, ", display %lldx%lld px (%lldx%lld pt, scale %.2f", static_cast<long long>(metrics->pixelWidth),
                  static_cast<long long>(metrics->pixelHeight), static_cast<long long>(metrics->logicalWidth),
                  static_cast<long long>(metrics->logicalHeight), metrics->backingScaleFactor);
    text += line;
    if (metrics->refreshRateHz) {
      std::snprintf(line, sizeof line, ", %.2f Hz", *metrics->refreshRateHz);
      text += line;
    }
    text += ")";
  } else {
    text += ", no display metrics";
  }
  return text;
}

}  // namespace

SenderSession::SenderSession(SenderOptions options, std::unique_ptr<VideoProducer> producer, SentVideoRecords records)
    : options_(std::move(options)),
      producer_(std::move(producer)),
      records_(std::move(records)),
      datagramSocket_(context_),
      ackTimer_(context_),
      durationTimer_(context_),
      heartbeatTimer_(context_),
      cursorTimer_(context_),
      audioTimer_(context_),
      reconnectTimer_(context_) {}

// Stops and joins the video thread here too, so destroying a session whose run() did not get that
// far leaves no joinable std::thread, whose destructor would terminate the program.
SenderSession::~SenderSession() {
  {
    std::lock_guard lock(videoMutex_);
    videoStop_ = true;
  }
  videoWake_.notify_all();
  if (videoThread_.joinable()) videoThread_.join();
}

SenderOutcome SenderSession::run(bool stopOnSignals) {
  std::error_code error;
  asio::ip::tcp::resolver resolver(context_);
  // An error or an empty result ends the run before any connection, with connectionFailed and zero
  // elapsed time.
  const auto endpoints = resolver.resolve(options_.host, std::to_string(options_.port), error);
  if (error || endpoints.empty()) {
    finish("cannot resolve " + options_.host + ": " + error.message(), SenderExitCode::connectionFailed);
  } else {
    // Receivers listen on IPv4; a name that also resolves to IPv6 should not lead there first.
    endpoint_ = endpoints.begin()->endpoint();
    for (const auto& entry : endpoints) {
      if (entry.endpoint().address().is_v4()) {
        endpoint_ = entry.endpoint();
        break;
      }
    }
    // The UDP destination for pointer samples and video chunks is the same address and port as the
    // TCP stream.
    datagramEndpoint_ = asio::ip::udp::endpoint(endpoint_.address(), endpoint_.port());
    datagramSocket_.open(endpoint_.address().is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), error);
    // Requests a 4 MiB send buffer; errors from opening or sizing the socket do not stop the run.
    if (!error) datagramSocket_.set_option(asio::socket_base::send_buffer_size(4 << 20), error);
    if (stopOnSignals) {
      signals_.emplace(context_, SIGINT, SIGTERM);
      signals_->async_wait([this](std::error_code signalError, int) {
        if (!signalError) finish(std::nullopt, SenderExitCode::completed);
      });
    }
    connect();
    // Blocks until finish() calls context_.stop(); the session's asio handlers run on this thread.
    context_.run();
  }
  {
    std::lock_guard lock(videoMutex_);
    videoStop_ = true;
  }
  videoWake_.notify_all();
  if (videoThread_.joinable()) videoThread_.join();

  SenderCounters counters = counters_;
  // Frames the video thread skipped before posting are counted together with those deliverVideo
  // could not send.
  counters.framesNotSent += framesSkippedByProducer_.load();
  const double elapsed =
      startNanoseconds_ && endNanoseconds_ ? static_cast<double>(*endNanoseconds_ - *startNanoseconds_) / 1e9 : 0;
  return {makeReport(counters, tracker_, elapsed, failure_), exitCode_};
}

void SenderSession::stop() {
  // Callable from another thread, because post runs finish on the io_context thread.
  asio::post(context_, [this] { finish(std::nullopt, SenderExitCode::completed); });
}

void SenderSession::connect() {
  auto connection = std::make_shared<StreamConnection>(context_, kMaxQueuedStreamBytes);
  connection_ = connection;
  connection->connect(endpoint_, kConnectTimeout, [this, connection](std::error_code error) {
    // A result for a connection that has since been replaced, or one arriving after finish(), is
    // dropped.
    if (finished_ || connection != connection_) return;
    if (error) {
      finish("cannot connect to " + options_.host + ":" + std::to_string(options_.port) + ": " + error.message(),
             SenderExitCode::connectionFailed);
      return;
    }
    onConnected();
  });
}

void SenderSession::onConnected() {
  auto connection = connection_;
  connection->start([this](const Bytes& message, std::uint64_t arrival) { onMessage(message, arrival); },
                    [this, weakConnection = std::weak_ptr(connection)](const std::string& reason) {
                      if (weakConnection.lock() == connection_) onConnectionLost(reason);
                    });
  HelloPayload hello;
  hello.senderName = options_.senderName;
  hello.requestedProtocolVersion = options_.helloProtocolVersion;
  hello.preferredVideoTransport = options_.carrier == VideoCarrier::udp ? VideoTransportMode::udp : VideoTransportMode::tcp;
  hello.targetWidth = producer_->width();
  hello.targetHeight = producer_->height();
  const auto helloJson = encodeJson(hello);
  if (!helloJson || !sendEnvelope(MessageType::hello, *helloJson)) {
    finish("cannot send the hello", SenderExitCode::connectionFailed);
    return;
  }
  logLine(kTag, "connected to " + options_.host + ":" + std::to_string(options_.port) + ", hello sent");
  // The timer finishes the session only if no helloAck has set streaming_ by then. onHelloAck
  // cancels it, and each new connection arms it again.
  ackTimer_.expires_after(kHelloAckTimeout);
  ackTimer_.async_wait([this](std::error_code error) {
    if (!error && !streaming_) finish("no helloAck within 5 s", SenderExitCode::connectionFailed);
  });
}

void SenderSession::onMessage(const Bytes& message, std::uint64_t arrivalNanoseconds) {
  const auto noteUndecodable = [this](const std::string& what) {
    if (++undecodableMessages_ <= kUndecodableMessagesLogged) logLine(kTag, "ignoring a message from the receiver: " + what);
  };
  // Only JSON envelopes are expected from the receiver; binary frames are treated as undecodable.
  if (NetworkProtocol::classifyStreamMessage(message.span()) != NetworkProtocol::StreamMessageKind::envelope) {
    return noteUndecodable("a binary media frame");
  }
  const auto accepted = NetworkProtocol::acceptEnvelope(message.text());
  if (const auto* decodeError = std::get_if<EnvelopeDecodeError>(&accepted)) return noteUndecodable(decodeError->description);
  if (const auto* versionError = std::get_if<ProtocolError>(&accepted)) {
    return noteUndecodable("protocol version " + std::to_string(versionError->received));
  }
  const auto& envelope = std::get<NetworkEnvelope>(accepted);
  switch (envelope.type) {
    case MessageType::helloAck:
      if (const auto ack = decodeJson<HelloAckPayload>(envelope.payload.text())) return onHelloAck(*ack);
      return noteUndecodable("a helloAck that does not decode");
    case MessageType::heartbeat:
      if (const auto reply = decodeJson<HeartbeatPayload>(envelope.payload.text())) {
        ++counters_.heartbeatRepliesReceived;
        // The reply counts as received whether or not recordReply accepts it.
        tracker_.recordReply(*reply, arrivalNanoseconds);
        return;
      }
      return noteUndecodable("a heartbeat that does not decode");
    case MessageType::requestKeyFrame:
      if (const auto request = decodeJson<KeyFrameRequestPayload>(envelope.payload.text())) {
        ++counters_.keyFrameRequestsReceived;
        std::string text = "key frame requested";
        if (request->failedFrameIndex) text += " after frame " + std::to_string(*request->failedFrameIndex);
        if (request->reason) text += " (" + *request->reason + ")";
        logLine(kTag, text);
        // Wakes the video thread, which codes a key frame once video may flow.
        requestKeyFrame();
        return;
      }
      return noteUndecodable("a requestKeyFrame that does not decode");
    default:
      return noteUndecodable("an envelope of a type a receiver does not send");
  }
}

void SenderSession::onHelloAck(const HelloAckPayload& ack) {
  // A second acknowledgement on the same connection, or one after finish(), is ignored.
  if (streaming_ || finished_) return;
  ackTimer_.cancel();
  logLine(kTag, describe(ack));
  if (!ack.accepted) {
    finish("the receiver refused the hello: " + ack.reason.value_or("no reason given"), SenderExitCode::helloRefused);
    return;
  }
  if (options_.carrier == VideoCarrier::udp && ack.negotiatedVideoTransport != VideoTransportMode::udp) {
    logLine(kTag, "sending video by UDP as asked, although the receiver named another transport");
  }
  streaming_ = true;
  // The first cursorState sample on each connection then carries the pointer image.
  sendAppearanceNext_ = true;
  // Timers and the video thread start only on the first accepted hello; after a reconnect they are
  // already running and only the steps below repeat.
  if (!startNanoseconds_) {
    startNanoseconds_ = monotonicNanoseconds();
    heartbeatTimer_.start(kHeartbeatPeriod, [this] { sendHeartbeat(); });
    if (options_.sendCursor) cursorTimer_.start(kCursorPeriod, [this] { sendCursorSample(); });
    if (options_.sendAudio) audioTimer_.start(kAudioPeriod, [this] { sendAudioFrame(); });
    if (options_.reconnectEverySeconds) {
      // Converts seconds to integer nanoseconds: 2.5 s becomes 2,500,000,000 ns.
      reconnectTimer_.start(std::chrono::nanoseconds(static_cast<std::int64_t>(*options_.reconnectEverySeconds * 1e9)),
                            [this] { reconnect(); });
    }
    if (options_.durationSeconds > 0) {
      durationTimer_.expires_after(std::chrono::nanoseconds(static_cast<std::int64_t>(options_.durationSeconds * 1e9)));
      durationTimer_.async_wait([this](std::error_code error) {
        if (!error) finish(std::nullopt, SenderExitCode::completed);
      });
    }
    videoThread_ = std::thread([this] { videoLoop(); });
  }
  // Bumping the generation makes deliverVideo drop frames coded for the previous connection. The
  // key frame request below gives the new connection a fresh start for decoding.
  ++connectionGeneration_;
  videoMayFlow_ = true;
  requestKeyFrame();
}

void SenderSession::onConnectionLost(const std::string& reason) {
  finish("connection lost: " + reason, SenderExitCode::connectionFailed);
}

void SenderSession::reconnect() {
  // A connection still waiting for its acknowledgement is left to finish first.
  if (!streaming_ || finished_) return;
  // Clearing streaming_ pauses heartbeats, pointer samples and sound, and lets a later helloAck be
  // accepted on the new connection; video stops flowing until then.
  streaming_ = false;
  videoMayFlow_ = false;
  // connect() replaces connection_ right after this, so any loss report the closed connection
  // makes from then on no longer matches and is ignored.
  connection_->close();
  ++counters_.reconnects;
  logLine(kTag, "closing the connection to connect again");
  connect();
}

void SenderSession::finish(std::optional<std::string> failure, SenderExitCode exitCode) {
  // Only the first call takes effect; a later failure, the duration timer or a signal changes
  // nothing.
  if (finished_) return;
  finished_ = true;
  endNanoseconds_ = monotonicNanoseconds();
  if (failure) logLine(kTag, *failure);
  failure_ = std::move(failure);
  exitCode_ = exitCode;
  streaming_ = false;
  videoMayFlow_ = false;
  {
    std::lock_guard lock(videoMutex_);
    videoStop_ = true;
  }
  videoWake_.notify_all();
  ackTimer_.cancel();
  durationTimer_.cancel();
  heartbeatTimer_.cancel();
  cursorTimer_.cancel();
  audioTimer_.cancel();
  reconnectTimer_.cancel();
  if (signals_) signals_->cancel();
  if (connection_) connection_->close();
  std::error_code ignored;
  datagramSocket_.close(ignored);
  context_.stop();
}

bool SenderSession::sendEnvelope(MessageType type, const std::string& payloadJson) {
  const std::string envelope = NetworkProtocol::makeEnvelope(type, payloadJson);
  // Returns false when there is no connection as well as when the connection refuses the data.
  return connection_ && connection_->send({reinterpret_cast<const std::uint8_t*>(envelope.data()), envelope.size()});
}

void SenderSession::sendHeartbeat() {
  if (!streaming_) return;
  HeartbeatPayload heartbeat;
  heartbeat.transmitTimestampNanoseconds = monotonicNanoseconds();
  const auto payloadJson = encodeJson(heartbeat);
  if (!payloadJson) return;
  ++counters_.heartbeatsSent;
  // heartbeatsSent is raised first, so with --bad-version-every 4 the 4th, 8th and 12th heartbeats
  // go out in a version-3 envelope. That envelope is built directly rather than through
  // makeEnvelope, and those heartbeats still count as sent.
  if (options_.badVersionEvery && counters_.heartbeatsSent % *options_.badVersionEvery == 0) {
    const auto envelope = encodeJson(NetworkEnvelope{3, MessageType::heartbeat, 0, Bytes::copyOf(*payloadJson)});
    if (envelope &&
        connection_->send({reinterpret_cast<const std::uint8_t*>(envelope->data()), envelope->size()})) {
      ++counters_.badVersionHeartbeatsSent;
    }
    return;
  }
  sendEnvelope(MessageType::heartbeat, *payloadJson);
}

void SenderSession::sendCursorSample() {
  if (!streaming_) return;
  const std::uint64_t now = monotonicNanoseconds();
  if (options_.cursorAsJson) {
    // The image rides on the first sample after each connection and then after 120 samples without
    // one, about once a second at 120 Hz. The counters advance only on a successful send.
    const bool withAppearance = sendAppearanceNext_ || cursorSamplesSinceAppearance_ >= kCursorSamplesPerAppearance;
    // startNanoseconds_ is set before streaming_ first becomes true, so it holds a value whenever
    // this line is reached.
    const auto payloadJson = encodeJson(cursor_.sample(*startNanoseconds_, now, withAppearance));
    if (payloadJson && sendEnvelope(MessageType::cursorState, *payloadJson)) {
      ++counters_.cursorSamplesSent;
      if (withAppearance) {
        sendAppearanceNext_ = false;
        cursorSamplesSinceAppearance_ = 0;
      } else {
        ++cursorSamplesSinceAppearance_;
      }
    }
    return;
  }
  const Bytes datagram = BinaryCursorWire::serialize(cursor_.sample(*startNanoseconds_, now, false));
  std::error_code error;
  datagramSocket_.send_to(asio::buffer(datagram.data(), datagram.size()), datagramEndpoint_, 0, error);
  if (!error) ++counters_.cursorSamplesSent;
}

void SenderSession::sendAudioFrame() {
  if (!streaming_) return;
  const Bytes message = tone_.nextMessage(monotonicNanoseconds());
  if (connection_->send(message.span())) ++counters_.audioFramesSent;
}

void SenderSession::deliverVideo(std::vector<Bytes> messages, std::uint64_t frameIndex, bool isKeyFrame, bool corrupted,
                                 std::uint64_t generation) {
  // Decremented before any check, so a dropped frame still frees its place under
  // kMaxVideoFramesInFlight.
  --videoFramesInFlight_;
  // A frame coded for an earlier connection, or arriving while paused or closed, is counted as not
  // sent and never reaches the socket.
  if (!streaming_ || !connection_ || !connection_->isOpen() || generation != connectionGeneration_.load()) {
    ++counters_.framesNotSent;
    return;
  }
  // The frame log records the moment just before the send, including frames whose chunks are then
  // all dropped.
  if (records_.frameLog) records_.frameLog->frameSent(frameIndex, monotonicNanoseconds());
  if (options_.carrier == VideoCarrier::udp) {
    // Each chunk is dropped independently: with P = 0.1 about one chunk in ten is withheld, and
    // the frame still counts as sent.
    std::bernoulli_distribution drop(options_.dropChunkProbability);
    std::vector<const Bytes*> kept;
    kept.reserve(messages.size());
    for (const Bytes& datagram : messages) {
      if (options_.dropChunkProbability > 0 && drop(chunkDropRandom_)) {
        ++counters_.chunksDropped;
        continue;
      }
      kept.push_back(&datagram);
    }
    counters_.chunksSent += sendDatagramBurst(datagramSocket_, datagramEndpoint_, kept);
  } else if (messages.empty() || !connection_->send(messages.front().span())) {
    ++counters_.framesNotSent;
    requestKeyFrame();
    return;
  }
  ++counters_.framesSent;
  if (isKeyFrame) ++counters_.keyFramesSent;
  if (corrupted) ++counters_.framesCorrupted;
}

void SenderSession::requestKeyFrame() {
  {
    std::lock_guard lock(videoMutex_);
    keyFrameWanted_ = true;
  }
  videoWake_.notify_all();
}

void SenderSession::videoLoop() {
  using Clock = std::chrono::steady_clock;
  // The period is an integer: 60 fps gives 16,666,666 ns.
  const auto period = std::chrono::nanoseconds(1'000'000'000 / options_.framesPerSecond);
  auto next = Clock::now();
  std::uint64_t frameIndex = 0;
  std::uint64_t framesProduced = 0;
  bool keyFrameOwed = false;
  bool reportedFailure = false;
  while (true) {
    bool forceKeyFrame = false;
    {
      std::unique_lock lock(videoMutex_);
      // Wakes at the deadline, on stop, or early when a key frame is wanted and video may flow; a
      // request made while paused waits until flow resumes.
      videoWake_.wait_until(lock, next, [this] { return videoStop_ || (keyFrameWanted_ && videoMayFlow_); });
      if (videoStop_) return;
      // Between connections the loop idles one period at a time without coding, and frameIndex
      // does not advance.
      if (!videoMayFlow_) {
        next = Clock::now() + period;
        continue;
      }
      forceKeyFrame = keyFrameWanted_ || keyFrameOwed;
      keyFrameWanted_ = false;
    }
    keyFrameOwed = false;
    // Read before coding so each frame carries the connection it was coded for, and deliverVideo
    // can drop it if a reconnect happened meanwhile.
    const std::uint64_t generation = connectionGeneration_.load();
    const auto woke = Clock::now();
    // An early wake means a key frame request cut the wait short.
    const bool early = woke < next;

    bool sentAll = true;
    bool coded = false;
    // At the cap no frame is coded, the tick counts as not sent and frameIndex stays put.
    if (videoFramesInFlight_.load() < kMaxVideoFramesInFlight) {
      coded = true;
      auto frames = producer_->produce(frameIndex++, forceKeyFrame);
      if (frames.empty() && !reportedFailure) {
        reportedFailure = true;
        logLine(kTag, "the video source or encoder gave no frame; such frames are skipped");
      }
      for (auto& frame : frames) {
        ++framesProduced;
        // Counts frames out of the producer, not ticks: with --corrupt-every 30 the 30th, 60th and
        // later multiples of the frames produced are damaged.
        const bool corrupted = options_.corruptEvery && framesProduced % *options_.corruptEvery == 0;
        if (corrupted) frame.payload = corruptedPayload(frame.payload, frame.codec);
        std::optional<std::vector<Bytes>> messages;
        if (options_.carrier == VideoCarrier::json) {
          if (auto message = videoEnvelopeMessage(frame)) messages = std::vector<Bytes>{std::move(*message)};
        } else if (auto message = binaryVideoMessage(frame)) {
          messages = options_.carrier == VideoCarrier::udp
                         ? videoDatagrams(*message, frame.metadata.frameIndex, options_.chunkSize)
                         : std::optional(std::vector<Bytes>{std::move(*message)});
        }
        // No message means the frame does not fit its carrier; it is skipped and a key frame is
        // owed on the next tick.
        if (!messages) {
          sentAll = false;
          ++framesSkippedByProducer_;
          if (!reportedFailure) {
            reportedFailure = true;
            logLine(kTag, "a video frame does not fit its carrier; such frames are skipped");
          }
          continue;
        }
        // Written before posting, so the saved stream also holds frames that deliverVideo may
        // still drop.
        if (records_.codedStream) records_.codedStream->write(frame);
        ++videoFramesInFlight_;
        asio::post(context_, [this, messages = std::move(*messages), frameIndex = frame.metadata.frameIndex,
                              isKeyFrame = frame.metadata.isKeyFrame, corrupted, generation]() mutable {
          deliverVideo(std::move(messages), frameIndex, isKeyFrame, corrupted, generation);
        });
      }
    } else {
      ++framesSkippedByProducer_;
    }
    // A frame that was coded but never left breaks the receiver's reference chain; one that was
    // never coded does not, but a key frame asked for is still owed.
    keyFrameOwed = !sentAll || (forceKeyFrame && !coded);

    if (early) {
      // After an early key frame the next regular frame comes a full period later, not at the old
      // deadline.
      next = woke + period;
    } else {
      next += period;
      // When the loop falls more than one period behind, the schedule restarts from now. At 60 fps
      // a 40 ms stall leaves next about 23 ms behind, so the next frame is coded at once instead
      // of several in a row.
      if (Clock::now() - next > period) next = Clock::now();
    }
  }
}

}  // namespace halvane::sender
