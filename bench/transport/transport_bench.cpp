// Intake throughput of the two listeners on loopback, each against a bare socket reader measured in
// the same run, and how many payload bytes each copies after the kernel.
//
//   transport_bench            prints every benchmark, then the ratios.
//
// The TCP reference reuses one 2 MiB buffer, which stays in the processor's cache; a receiver that
// keeps whole 8 MB frames cannot, so a second reference walks through as much memory as it does.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "protocol/binary_wire.h"
#include "transport/listener_service.h"
#include "transport/video_datagram_listener_service.h"

namespace halvane {
namespace {

// Each bare TCP read asks for at most 2 MiB.
constexpr std::size_t kReadBytes = 2 * 1024 * 1024;
constexpr int kTcpFramesPerIteration = 10;
constexpr std::size_t kChunkBytes = 1'200;
// Each 1,200-byte datagram sets 16 bytes aside, which leaves 1,184 bytes of message per chunk.
constexpr std::size_t kChunkPayloadBytes = kChunkBytes - 16;
constexpr std::size_t kUdpFramePayloadBytes = 80'000;
constexpr int kUdpFramesPerIteration = 200;
// The sender may run at most 8 frames ahead of what the receiver has completed.
constexpr int kUdpFramesInFlight = 8;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Blocks until `count()` reaches `target`; false after a second without progress.
template <typename Count>
bool awaitCount(Count count, std::uint64_t target) {
  std::uint64_t seen = count();
  auto lastProgress = std::chrono::steady_clock::now();
  while (seen < target) {
    std::this_thread::yield();
    const std::uint64_t now = count();
    if (now != seen) {
      seen = now;
      lastProgress = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(1)) {
      return false;
    }
  }
  return true;
}

// Builds one raw BGRA key frame with a stride of width*4 and every pixel byte 0x5a. At 1920x1080
// that is 8,294,400 pixel bytes.
std::string rawFrameMessage(std::uint64_t frameIndex, std::int64_t width, std::int64_t height) {
  BinaryFrameHeader header;
  header.frameIndex = frameIndex;
  header.width = width;
  header.height = height;
  header.isKeyFrame = true;
  header.codec = VideoCodec::rawBGRA;
  header.pixelFormat = PixelFormat::bgra8;
  header.bytesPerRow = width * 4;
  std::string pixels(static_cast<std::size_t>(width * height * 4), '\x5a');
  auto message = BinaryFrameWire::serialize(header, Bytes(), Bytes(), Bytes(), Bytes::copyOf(pixels));
  return std::string(message->text());
}

// Prefixes a big-endian 32-bit length. A 300-byte message, for example, gets 00 00 01 2C.
std::string framed(const std::string& message) {
  const auto length = static_cast<std::uint32_t>(message.size());
  std::string bytes = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length)};
  return bytes + message;
}

int connectStream(std::uint16_t port) {
  const int descriptor = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port);
  if (connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect failed");
  }
  return descriptor;
}

void writeAll(int descriptor, const std::string& bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A partial send continues
    // from the byte offset it reached.
    const ssize_t sent = send(descriptor, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
    if (sent <= 0) throw std::runtime_error("send failed");
    offset += static_cast<std::size_t>(sent);
  }
}

// --- TCP ---------------------------------------------------------------------------------------

void BM_TcpRawFramesThroughListenerService(benchmark::State& state) {
  ListenerService service("bench");
  std::atomic<std::uint64_t> frames{0};
  std::atomic<bool> listening{false};
  service.onStateChange = [&](bool isListening) { listening = isListening; };
  // Only touches the payload pointer and counts the frame, so the callback adds no copy of its
  // own.
  service.onBinaryVideoFrame = [&](BinaryVideoFrame frame) {
    benchmark::DoNotOptimize(frame.payload.data());
    frames.fetch_add(1);
  };
  service.startListening(0);
  while (!listening) std::this_thread::yield();
  const int client = connectStream(service.listeningPort());
  const std::string message = framed(rawFrameMessage(1, 1920, 1080));

  std::uint64_t sent = 0;
  for (auto _ : state) {
    // Writes 10 frames, then waits until all of them arrive, so each iteration includes the
    // listener catching up.
    for (int frame = 0; frame < kTcpFramesPerIteration; ++frame) writeAll(client, message);
    sent += kTcpFramesPerIteration;
    if (!awaitCount([&] { return frames.load(); }, sent)) {
      state.SkipWithError("listener stalled");
      break;
    }
  }
  close(client);
  state.SetBytesProcessed(static_cast<std::int64_t>(sent * message.size()));
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
  const double payload = static_cast<double>(service.receivedByteCount());
  // Relocated bytes per received byte, or 0 if nothing was received.
  state.counters["copied_per_received_byte"] =
      payload > 0 ? static_cast<double>(service.relocatedByteCount()) / payload : 0;
}

// The reference: reads of the same size into one reused buffer, counting bytes. With `footprint`
// above the read size, successive reads walk through that much memory instead, as a receiver that
// keeps whole frames must.
void runTcpBareReader(benchmark::State& state, std::size_t footprint) {
  // Binds loopback port 0 and reads the assigned port back with getsockname.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(0);
  bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  listen(listener, 1);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  std::atomic<std::uint64_t> received{0};
  std::thread reader([&] {
    const int connection = accept(listener, nullptr, nullptr);
    std::vector<std::uint8_t> buffer(footprint);
    std::size_t at = 0;
    for (;;) {
      // When the next read could pass the end of the footprint, writing restarts at offset 0. With
      // a 2 MiB footprint that happens after every read. With 16 MiB, the offset walks through the
      // whole area first.
      if (at + kReadBytes > buffer.size()) at = 0;
      const ssize_t count = recv(connection, buffer.data() + at, kReadBytes, 0);
      // The loop ends when the client closes the connection (recv returns 0) or when recv fails.
      if (count <= 0) break;
      at += static_cast<std::size_t>(count);
      received.fetch_add(static_cast<std::uint64_t>(count));
    }
    close(connection);
  });
  const int client = connectStream(ntohs(address.sin_port));
  const std::string message = framed(rawFrameMessage(1, 1920, 1080));

  std::uint64_t sent = 0;
  for (auto _ : state) {
    for (int frame = 0; frame < kTcpFramesPerIteration; ++frame) writeAll(client, message);
    sent += kTcpFramesPerIteration;
    // The target is a byte count: frames sent times the length of one framed message.
    if (!awaitCount([&] { return received.load(); }, sent * message.size())) {
      state.SkipWithError("reader stalled");
      break;
    }
  }
  // Closing the client ends the reader's loop, which is what lets join return.
  close(client);
  reader.join();
  close(listener);
  state.SetBytesProcessed(static_cast<std::int64_t>(sent * message.size()));
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
}

void BM_TcpBareSocketReader(benchmark::State& state) { runTcpBareReader(state, kReadBytes); }

void BM_TcpBareSocketReaderTwoFramesOfMemory(benchmark::State& state) {
  // 16 MiB, room for two 8 MiB frames.
  runTcpBareReader(state, 2 * 8 * 1024 * 1024);
}

// --- UDP ---------------------------------------------------------------------------------------

// The chunks of one 80 KB frame, rewritten in place for each new frame index.
class ChunkedFrameSender {
 public:
  // Serializes one 640x360 message with an 80,000-byte payload once. The chunk count is ceiling
  // division: an 80,100-byte message, for example, gives (80,100 + 1,183) / 1,184 = 68 chunks.
  explicit ChunkedFrameSender(std::uint16_t port) : descriptor_(socket(AF_INET, SOCK_DGRAM, 0)), target_(loopback(port)) {
    BinaryFrameHeader header;
    header.width = 640;
    header.height = 360;
    header.codec = VideoCodec::h264AVCC;
    message_ = *BinaryFrameWire::serialize(header, Bytes(), Bytes::copyOf("sps"), Bytes::copyOf("pps"),
                                           Bytes::copyOf(std::string(kUdpFramePayloadBytes, '\x11')));
    chunkCount_ = (message_.size() + kChunkPayloadBytes - 1) / kChunkPayloadBytes;
  }
  ~ChunkedFrameSender() { close(descriptor_); }

  std::size_t chunkCount() const { return chunkCount_; }
  std::size_t messageBytes() const { return message_.size(); }

  // Rebuilds every datagram for the new frame index, then sends them in sendmmsg batches. When the
  // kernel takes fewer than asked, sending resumes from the first unsent datagram.
  void send(std::uint64_t frameIndex) {
    std::vector<std::string> datagrams;
    datagrams.reserve(chunkCount_);
    for (std::size_t index = 0; index < chunkCount_; ++index) {
      const std::size_t offset = index * kChunkPayloadBytes;
      // The last chunk takes whatever remains of the message.
      const auto part = message_.span().subspan(offset, std::min(kChunkPayloadBytes, message_.size() - offset));
      datagrams.emplace_back(VideoDatagramWire::serialize(frameIndex, static_cast<std::uint16_t>(chunkCount_),
                                                          static_cast<std::uint16_t>(index), part)
                                 .text());
    }
    std::vector<iovec> vectors(chunkCount_);
    std::vector<mmsghdr> messages(chunkCount_);
    for (std::size_t index = 0; index < chunkCount_; ++index) {
      // The iovecs point into datagrams, which stays alive until the send loop below ends.
      vectors[index] = {datagrams[index].data(), datagrams[index].size()};
      messages[index].msg_hdr.msg_name = &target_;
      messages[index].msg_hdr.msg_namelen = sizeof target_;
      messages[index].msg_hdr.msg_iov = &vectors[index];
      messages[index].msg_hdr.msg_iovlen = 1;
    }
    std::size_t done = 0;
    while (done < chunkCount_) {
      const int count = sendmmsg(descriptor_, messages.data() + done, static_cast<unsigned>(chunkCount_ - done), 0);
      if (count <= 0) throw std::runtime_error("sendmmsg failed");
      done += static_cast<std::size_t>(count);
    }
  }

 private:
  int descriptor_;
  sockaddr_in target_;
  Bytes message_;
  std::size_t chunkCount_ = 0;
};

// Sends frames with at most kUdpFramesInFlight unfinished, so the receiver sets the pace and
// loopback does not drop; `completedFrames` reports what the receiver finished.
template <typename CompletedFrames>
void runUdpIntake(benchmark::State& state, ChunkedFrameSender& sender, CompletedFrames completedFrames) {
  std::uint64_t frameIndex = 0;
  for (auto _ : state) {
    for (int frame = 0; frame < kUdpFramesPerIteration; ++frame) {
      ++frameIndex;
      // Frame n may start once frame n-8 is complete, so frames 1 to 8 start at once.
      const auto mayStart = frameIndex > kUdpFramesInFlight ? frameIndex - kUdpFramesInFlight : 0;
      if (!awaitCount(completedFrames, mayStart)) {
        state.SkipWithError("receiver stalled (datagrams lost)");
        return;
      }
      sender.send(frameIndex);
    }
    // Each iteration ends only when every frame sent so far is complete.
    if (!awaitCount(completedFrames, frameIndex)) {
      state.SkipWithError("receiver stalled (datagrams lost)");
      return;
    }
  }
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(frameIndex), benchmark::Counter::kIsRate);
}

void BM_UdpChunkedFramesThroughDatagramListener(benchmark::State& state) {
  VideoDatagramListenerService service;
  std::atomic<std::uint64_t> frames{0};
  std::atomic<bool> listening{false};
  service.onStateChange = [&](bool isListening) { listening = isListening; };
  service.onBinaryVideoFrame = [&](BinaryVideoFrame frame) {
    benchmark::DoNotOptimize(frame.payload.data());
    frames.fetch_add(1);
  };
  service.startListening(0);
  while (!listening) std::this_thread::yield();
  ChunkedFrameSender sender(service.listeningPort());
  runUdpIntake(state, sender, [&] { return frames.load(); });
  // The denominator is completed frames times the whole message size.
  const double chunkPayload = static_cast<double>(frames.load() * sender.messageBytes());
  state.counters["copied_per_received_byte"] =
      chunkPayload > 0
          ? static_cast<double>(service.reassembler().copiedByteCount() + service.relocatedByteCount()) / chunkPayload
          : 0;
}

void BM_UdpBareRecvmmsgLoop(benchmark::State& state) {
  const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address = loopback(0);
  bind(receiver, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
  // Asks for the same receive buffer as the listener. SO_RCVBUFFORCE can exceed the system cap
  // when the process has the privilege for it.
  const int bufferBytes = VideoDatagramListenerService::kRequestedReceiveBufferBytes;
  setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  setsockopt(receiver, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes);
  // A 100 ms receive timeout makes recvmmsg return regularly, so the loop notices stopping.
  const timeval timeout{0, 100'000};
  setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  std::atomic<std::uint64_t> datagrams{0};
  std::atomic<bool> stopping{false};
  std::thread reader([&] {
    constexpr std::size_t kBatch = 64;
    std::vector<std::uint8_t> storage(kBatch * 65'536);
    std::array<iovec, kBatch> vectors{};
    std::array<mmsghdr, kBatch> messages{};
    while (!stopping) {
      // The headers are reset before each batch because recvmmsg writes lengths and flags into
      // them.
      for (std::size_t index = 0; index < kBatch; ++index) {
        vectors[index] = {storage.data() + index * 65'536, 65'536};
        messages[index] = {};
        messages[index].msg_hdr.msg_iov = &vectors[index];
        messages[index].msg_hdr.msg_iovlen = 1;
      }
      // MSG_WAITFORONE blocks for the first datagram, then takes whatever is already queued, up to
      // 64.
      const int count = recvmmsg(receiver, messages.data(), kBatch, MSG_WAITFORONE, nullptr);
      if (count > 0) datagrams.fetch_add(static_cast<std::uint64_t>(count));
    }
  });
  ChunkedFrameSender sender(ntohs(address.sin_port));
  const std::uint64_t chunksPerFrame = sender.chunkCount();
  // Counts whole frames as datagrams divided by chunks per frame, without any reassembly.
  runUdpIntake(state, sender, [&] { return datagrams.load() / chunksPerFrame; });
  stopping = true;
  reader.join();
  close(receiver);
}

// Each registration runs for at least 2 s. These options also give the full run names that main
// looks up.
BENCHMARK(BM_TcpBareSocketReader)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TcpBareSocketReaderTwoFramesOfMemory)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TcpRawFramesThroughListenerService)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UdpBareRecvmmsgLoop)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UdpChunkedFramesThroughDatagramListener)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's counters so that the ratios can be printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints the runs as usual, then keeps their counters under the full benchmark name. Failed runs
  // are left out, so their ratios come out as 0.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      for (const auto& [name, counter] : run.counters) values[run.benchmark_name()][name] = counter.value;
    }
  }

  std::map<std::string, std::map<std::string, double>> values;
};

double ratio(const std::map<std::string, double>& measured, const std::map<std::string, double>& reference,
             const std::string& counter) {
  const auto top = measured.find(counter);
  const auto bottom = reference.find(counter);
  // A missing counter on either side, or a zero reference, gives 0 instead of a division.
  if (top == measured.end() || bottom == reference.end() || bottom->second == 0) return 0;
  return top->second / bottom->second;
}

}  // namespace
}  // namespace halvane

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  halvane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& values = reporter.values;
  // Keys must match the full run names. operator[] yields an empty map for a name that never ran,
  // and ratio then returns 0.
  const auto& tcp = values["BM_TcpRawFramesThroughListenerService/min_time:2.000/real_time"];
  const auto& tcpBare = values["BM_TcpBareSocketReader/min_time:2.000/real_time"];
  const auto& tcpBareWide = values["BM_TcpBareSocketReaderTwoFramesOfMemory/min_time:2.000/real_time"];
  const auto& udp = values["BM_UdpChunkedFramesThroughDatagramListener/min_time:2.000/real_time"];
  const auto& udpBare = values["BM_UdpBareRecvmmsgLoop/min_time:2.000/real_time"];
  std::printf("\nTCP 1920x1080 BGRA frames, ListenerService / bare reader: %.3f (target >= 0.9)\n",
              halvane::ratio(tcp, tcpBare, "frames_per_second"));
  std::printf("   the same against a bare reader walking through two frames' worth of memory: %.3f\n",
              halvane::ratio(tcp, tcpBareWide, "frames_per_second"));
  std::printf("UDP 80 KB frames in 1,200-byte chunks, reassembled / bare recvmmsg: %.3f (target >= 0.85)\n",
              halvane::ratio(udp, udpBare, "frames_per_second"));
  const auto tcpCopies = tcp.find("copied_per_received_byte");
  const auto udpCopies = udp.find("copied_per_received_byte");
  // Prints -1 where a run left no copy counter.
  std::printf("Bytes copied after the kernel per received byte: TCP %.4f (target <= 1), UDP %.4f (target 1)\n",
              tcpCopies == tcp.end() ? -1.0 : tcpCopies->second, udpCopies == udp.end() ? -1.0 : udpCopies->second);
  benchmark::Shutdown();
  return 0;
}
