// Decoding cost of DecoderService and the frame decode pipeline on 1080p60 streams of 20 Mbit/s.
// Every figure that has a reference is reported as a ratio against it, measured in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "session/decoder_extradata.h"
#include "session/decoder_service.h"
#include "session/frame_decode_pipeline.h"
#include "session/test_video_encoder.h"
#include "support/clock.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvane {
namespace {

using testing::TestVideoStream;

// 20 Mbit/s, the bit rate both test streams are encoded at.
constexpr std::int64_t kBitRate = 20'000'000;

// Each stream is encoded once, on first request, and kept for the process: 120 H.264 frames and 60
// HEVC frames, with a key frame interval of 60.
const TestVideoStream& stream1080p(VideoCodec codec) {
  auto make = [](VideoCodec which, int frameCount) {
    testing::TestVideoSettings settings;
    settings.codec = which;
    settings.width = 1920;
    settings.height = 1080;
    settings.frameCount = frameCount;
    settings.keyFrameInterval = 60;
    settings.bitRate = kBitRate;
    settings.textureAmplitude = 24;
    return testing::encodeTestVideo(settings);
  };
  static const TestVideoStream h264 = make(VideoCodec::h264AVCC, 120);
  static const TestVideoStream hevc = make(VideoCodec::hevcAVCC, 60);
  return codec == VideoCodec::hevcAVCC ? hevc : h264;
}

// Nearest-rank percentile on a sorted copy, where the position is fraction*(n-1) rounded. With 120
// samples, p99 reads index 118 (117.81 + 0.5 truncated). With 15 samples, the median reads index
// 7. No samples gives 0.
double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto position = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
  // min keeps a fraction above 1 inside the vector.
  return samples[std::min(position, samples.size() - 1)];
}

double secondsSince(std::uint64_t start) { return static_cast<double>(monotonicNanoseconds() - start) / 1e9; }

// The reference: libavcodec's own send/receive loop with the same context settings, over packets
// prepared before timing starts.
class BareDecoder {
 public:
  // Builds avcC extradata from the first frame's SPS and PPS, so that frame must carry both.
  explicit BareDecoder(const TestVideoStream& stream) {
    const auto& first = stream.frames.front();
    const auto extradata = makeAvcDecoderConfiguration(*first.sps, *first.pps);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    // Adds AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes past the extradata, as libavcodec requires
    // for its readers. The buffer comes from av_mallocz so that the context frees it.
    context_->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata->size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(extradata->data(), extradata->data() + extradata->size(), context_->extradata);
    context_->extradata_size = static_cast<int>(extradata->size());
    // Low-delay output and slice threading, with a thread count of 0 meaning an automatic count,
    // return each picture for the packet that completes it.
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context_->thread_type = FF_THREAD_SLICE;
    context_->thread_count = 0;
    if (avcodec_open2(context_, codec, nullptr) < 0) throw std::runtime_error("avcodec_open2");
    // All packets are copied in here, so decodeAll times only the send and receive calls.
    for (const auto& frame : stream.frames) {
      AVPacket* packet = av_packet_alloc();
      av_new_packet(packet, static_cast<int>(frame.payload.size()));
      std::copy(frame.payload.data(), frame.payload.data() + frame.payload.size(), packet->data);
      packet->pts = static_cast<std::int64_t>(frame.frameIndex);
      if (frame.isKeyFrame) packet->flags |= AV_PKT_FLAG_KEY;
      packets_.push_back(packet);
    }
    frame_ = av_frame_alloc();
  }
  // Frees the packets, then the frame, then the context.
  ~BareDecoder() {
    for (AVPacket*& packet : packets_) av_packet_free(&packet);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }

  // Sends each packet, then drains every picture ready after it and unreferences it at once. The
  // decoder is never flushed, so each pass carries on from the state the previous one left.
  void decodeAll() {
    for (AVPacket* packet : packets_) {
      if (avcodec_send_packet(context_, packet) < 0) throw std::runtime_error("send");
      while (avcodec_receive_frame(context_, frame_) == 0) av_frame_unref(frame_);
    }
  }

 private:
  AVCodecContext* context_ = nullptr;
  std::vector<AVPacket*> packets_;
  AVFrame* frame_ = nullptr;
};

// A frame without a pixel buffer throws, which stops the benchmark instead of letting a failed
// decode count as a fast one.
void decodeAllWithService(DecoderService& decoder, const TestVideoStream& stream) {
  for (const auto& frame : stream.frames) {
    const DecodedFrame decoded = decoder.decodeEncodedFrame(testing::encodedFrameFor(stream, frame));
    if (!decoded.pixelBuffer) throw std::runtime_error("no picture");
  }
}

// Bare loop and DecoderService take turns over the same 120 frames, so that load from elsewhere on
// the machine falls on both alike.
void BM_DecoderServiceAgainstBareLibavcodec(benchmark::State& state) {
  const TestVideoStream& stream = stream1080p(VideoCodec::h264AVCC);
  BareDecoder bare(stream);
  DecoderService service(HardwareDecodeMode::none);
  // One untimed pass on each side warms both decoders and the caches before any sample is taken.
  bare.decodeAll();
  decodeAllWithService(service, stream);
  std::vector<double> bareSeconds;
  std::vector<double> serviceSeconds;
  for (auto _ : state) {
    std::uint64_t start = monotonicNanoseconds();
    bare.decodeAll();
    bareSeconds.push_back(secondsSince(start));
    start = monotonicNanoseconds();
    decodeAllWithService(service, stream);
    serviceSeconds.push_back(secondsSince(start));
    // The reported iteration time is the sum of both passes. The ratio comes from the two separate
    // medians below.
    state.SetIterationTime(bareSeconds.back() + serviceSeconds.back());
  }
  const double bareMedian = percentile(bareSeconds, 0.5);
  const double serviceMedian = percentile(serviceSeconds, 0.5);
  const double frames = static_cast<double>(stream.frames.size());
  state.counters["bare_ms_per_frame"] = bareMedian / frames * 1e3;
  state.counters["service_ms_per_frame"] = serviceMedian / frames * 1e3;
  // Values above 1 mean the service is slower. For example, medians of 0.60 s and 0.50 s over 120
  // frames give 5 ms and 4.17 ms per frame and a ratio of 1.2.
  state.counters["service_over_bare"] = serviceMedian / bareMedian;
}
// A fixed 15 iterations give 15 samples per side.
BENCHMARK(BM_DecoderServiceAgainstBareLibavcodec)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// Each decode call is timed on its own, across all iterations, so the percentiles mix key frames
// and other frames.
void decodeTimePerFrame(benchmark::State& state, VideoCodec codec) {
  const TestVideoStream& stream = stream1080p(codec);
  DecoderService service(HardwareDecodeMode::none);
  std::vector<double> samples;
  double encodedBytes = 0;
  for (const auto& frame : stream.frames) encodedBytes += static_cast<double>(frame.payload.size());
  for (auto _ : state) {
    for (const auto& frame : stream.frames) {
      const EncodedFrame encoded = testing::encodedFrameFor(stream, frame);
      const std::uint64_t start = monotonicNanoseconds();
      const DecodedFrame decoded = service.decodeEncodedFrame(encoded);
      samples.push_back(secondsSince(start) * 1e3);
      if (!decoded.pixelBuffer) throw std::runtime_error("no picture");
    }
  }
  state.counters["p50_ms"] = percentile(samples, 0.5);
  state.counters["p99_ms"] = percentile(samples, 0.99);
  // The stream lasts frames/60 seconds. For example, 120 frames totalling 5,000,000 bytes give
  // 40,000,000 bits over 2 s, which is 20 Mbit/s.
  state.counters["stream_mbit_per_s"] = encodedBytes * 8 / (static_cast<double>(stream.frames.size()) / 60) / 1e6;
  // Against the 16.7 ms a frame may take at 60 frames per second.
  state.counters["p99_over_frame_period"] = percentile(samples, 0.99) / (1000.0 / 60);
}
void BM_DecodeTimePerFrame1080pH264(benchmark::State& state) { decodeTimePerFrame(state, VideoCodec::h264AVCC); }
void BM_DecodeTimePerFrame1080pHEVC(benchmark::State& state) { decodeTimePerFrame(state, VideoCodec::hevcAVCC); }
BENCHMARK(BM_DecodeTimePerFrame1080pH264)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTimePerFrame1080pHEVC)->Iterations(3)->Unit(benchmark::kMillisecond);

// Measures the decode call on behalf of the pipeline benchmark, behind the same interface.
class TimedDecoder final : public VideoFrameDecoder {
 public:
  // decode passes straight through untimed. Only decodeEncodedFrame records its duration.
  explicit TimedDecoder(std::shared_ptr<DecoderService> inner) : inner_(std::move(inner)) {}
  DecodedFrame decode(const VideoPacket& packet) override { return inner_->decode(packet); }
  DecodedFrame decodeEncodedFrame(const EncodedFrame& frame) override {
    const std::uint64_t start = monotonicNanoseconds();
    DecodedFrame decoded = inner_->decodeEncodedFrame(frame);
    // Written by the decode call and read in onFrameReady. Keeping one frame in flight is what
    // ties this value to the frame being reported.
    lastDecodeNanoseconds = monotonicNanoseconds() - start;
    return decoded;
  }
  std::uint64_t lastDecodeNanoseconds = 0;  // decode queue only

 private:
  std::shared_ptr<DecoderService> inner_;
};

// From enqueueBinaryVideoFrame to onFrameReady, without the decode call itself: the queue hop,
// ordering, the render service and the report. One frame in flight at a time.
void BM_PipelineOverhead1080pH264(benchmark::State& state) {
  const TestVideoStream& stream = stream1080p(VideoCodec::h264AVCC);
  RenderFrameStore store;
  auto renderService = std::make_shared<RenderService>(store);
  renderService->prepare();
  auto decoder = std::make_shared<TimedDecoder>(std::make_shared<DecoderService>(HardwareDecodeMode::none));
  ReceiverFrameDecodePipeline pipeline(decoder, renderService);
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<double> overheadMicroseconds;
  std::vector<double> decodeMicroseconds;
  std::uint64_t reported = 0;
  // The samples and the counter change under the mutex, because the loop below reads reported
  // while waiting on the same mutex.
  pipeline.setOnFrameReady([&](const ReceiverFrameProcessingUpdate& update) {
    const std::uint64_t now = monotonicNanoseconds();
    std::lock_guard lock(mutex);
    // The total runs from the arrival time given to enqueue up to this callback. Subtracting the
    // decode time leaves the overhead.
    const std::uint64_t total = now - update.arrivalNanoseconds;
    overheadMicroseconds.push_back(static_cast<double>(total - decoder->lastDecodeNanoseconds) / 1e3);
    decodeMicroseconds.push_back(static_cast<double>(decoder->lastDecodeNanoseconds) / 1e3);
    ++reported;
    ready.notify_all();
  });

  std::uint64_t nextIndex = 0;
  for (auto _ : state) {
    for (const auto& frame : stream.frames) {
      BinaryFrameHeader header = testing::binaryHeaderFor(stream, frame);
      header.frameIndex = nextIndex++;  // the stream repeats; the pipeline sees increasing indices
      // The arrival timestamp is taken just before enqueueing, which makes it the start of the
      // measured span.
      pipeline.enqueueBinaryVideoFrame(header, frame.vps, frame.sps, frame.pps, frame.payload, monotonicNanoseconds());
      std::unique_lock lock(mutex);
      // Waits up to 10 seconds for this frame's report before sending the next. A timeout skips
      // the remaining work.
      if (!ready.wait_for(lock, std::chrono::seconds(10), [&] { return reported == nextIndex; })) {
        state.SkipWithError("frame not reported");
        return;
      }
    }
  }
  // The first frames build the session and warm the caches.
  overheadMicroseconds.erase(overheadMicroseconds.begin(), overheadMicroseconds.begin() + 2);
  state.counters["overhead_p50_us"] = percentile(overheadMicroseconds, 0.5);
  state.counters["overhead_p99_us"] = percentile(overheadMicroseconds, 0.99);
  state.counters["decode_p50_us"] = percentile(decodeMicroseconds, 0.5);
  // Against the 200 microseconds the overhead may take at the 99th percentile.
  state.counters["overhead_p99_over_200us"] = percentile(overheadMicroseconds, 0.99) / 200.0;
}
BENCHMARK(BM_PipelineOverhead1080pH264)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvane

BENCHMARK_MAIN();
