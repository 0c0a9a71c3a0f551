/*
 * Tests the wire encodings the sender produces: binary and JSON-envelope video frames, splitting
 * into UDP datagrams, and the payload corruption helper. It also covers the tone generator's audio
 * packets and the cursor's appearance and samples. Each test builds a value, serializes it with a
 * sender-side function and parses it back with the matching deserializer, comparing field by
 * field. The cursor image test decodes the PNG with libavcodec to check size, pixel format and
 * transparency.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cursor_source.h"
#include "frame_messages.h"
#include "protocol/binary_wire.h"
#include "protocol/control_messages.h"
#include "tone_generator.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvane::sender {
namespace {

OutgoingVideoFrame sampleFrame() {
  OutgoingVideoFrame frame;
  // Metadata fields in aggregate order. The parsed checks confirm index 42, timestamps of
  // 1,000,000 and 1,500,000 ns, and the key flag.
  frame.metadata = {42, 1'000'000, 1'500'000, 64, 32, true};
  frame.codec = VideoCodec::hevcAVCC;
  // Distinct contents (a four-byte SPS, three-byte VPS and PPS) make any swapped parameter set
  // show in the comparisons.
  frame.parameterSets = {Bytes::copyOf("vps"), Bytes::copyOf("sps!"), Bytes::copyOf("pps")};
  frame.payload = Bytes::copyOf("\x00\x00\x00\x05slice");
  frame.targetBitrateKbps = 2000;
  frame.targetFramesPerSecond = 60;
  return frame;
}

TEST(FrameMessages, BinaryMessageParsesBack) {
  const auto message = binaryVideoMessage(sampleFrame());
  ASSERT_TRUE(message);
  const auto parsed = BinaryFrameWire::deserialize(*message);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->header.frameIndex, 42u);
  EXPECT_EQ(parsed->header.timestampNanoseconds, 1'000'000u);
  EXPECT_EQ(parsed->header.encodeCompleteTimestampNanoseconds, 1'500'000u);
  EXPECT_EQ(parsed->header.codec, VideoCodec::hevcAVCC);
  EXPECT_TRUE(parsed->header.isKeyFrame);
  EXPECT_EQ(parsed->vps, Bytes::copyOf("vps"));
  EXPECT_EQ(parsed->sps, Bytes::copyOf("sps!"));
  EXPECT_EQ(parsed->pps, Bytes::copyOf("pps"));
  EXPECT_EQ(parsed->payload, sampleFrame().payload);
}

TEST(FrameMessages, EnvelopeCarriesAnEncodedFrameInsideAVideoPacket) {
  const auto message = videoEnvelopeMessage(sampleFrame());
  ASSERT_TRUE(message);
  const auto accepted = NetworkProtocol::acceptEnvelope(message->text());
  ASSERT_TRUE(std::holds_alternative<NetworkEnvelope>(accepted));
  const auto& envelope = std::get<NetworkEnvelope>(accepted);
  EXPECT_EQ(envelope.type, MessageType::videoFrame);
  // The frame is nested twice: the envelope payload is JSON for a VideoPacket, whose own payload
  // is JSON for the EncodedFrame.
  const auto packet = decodeJson<VideoPacket>(envelope.payload.text());
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->metadata, sampleFrame().metadata);
  const auto encoded = decodeJson<EncodedFrame>(packet->payload.text());
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->codec, VideoCodec::hevcAVCC);
  EXPECT_EQ(encoded->payload, sampleFrame().payload);
  // HEVC parameter sets travel in fields named hevcVPS, h264SPS and h264PPS, so the SPS and PPS
  // fields serve both codecs.
  EXPECT_EQ(encoded->hevcVPS, Bytes::copyOf("vps"));
  EXPECT_EQ(encoded->h264SPS, Bytes::copyOf("sps!"));
  EXPECT_EQ(encoded->h264PPS, Bytes::copyOf("pps"));
  EXPECT_EQ(encoded->targetFramesPerSecond, 60);
  EXPECT_EQ(encoded->targetBitrateKbps, 2000);
}

TEST(FrameMessages, DatagramsReassembleToTheMessage) {
  const auto message = binaryVideoMessage(sampleFrame());
  ASSERT_TRUE(message);
  // Sizes cover one byte, an odd size, one short of the message (two datagrams), exactly the
  // message and larger than it (one datagram each).
  for (const std::size_t chunkSize : {std::size_t{1}, std::size_t{7}, message->size() - 1, message->size(), message->size() + 100}) {
    const auto datagrams = videoDatagrams(*message, 42, chunkSize);
    ASSERT_TRUE(datagrams);
    // Ceiling division: a message of n bytes in chunks of 7 gives (n + 6) / 7 datagrams.
    EXPECT_EQ(datagrams->size(), (message->size() + chunkSize - 1) / chunkSize);
    std::string joined;
    for (std::size_t index = 0; index < datagrams->size(); ++index) {
      const auto chunk = VideoDatagramWire::deserialize((*datagrams)[index]);
      ASSERT_TRUE(chunk);
      EXPECT_EQ(chunk->frameIndex, 42u);
      EXPECT_EQ(chunk->chunkIndex, static_cast<std::int64_t>(index));
      EXPECT_EQ(chunk->chunkCount, static_cast<std::int64_t>(datagrams->size()));
      EXPECT_LE(chunk->payload.size(), chunkSize);
      // Joining chunk payloads in index order must reproduce the message byte for byte.
      joined += chunk->payload.text();
    }
    EXPECT_EQ(joined, message->text());
  }
}

TEST(FrameMessages, MessageNeedingMoreThan65535ChunksIsRefused) {
  const Bytes message = Bytes::copyOf(std::string(65'536, 'x'));
  EXPECT_TRUE(videoDatagrams(message, 1, 2));
  // 65,536 bytes in chunks of 2 is 32,768 datagrams and allowed. In chunks of 1 it is 65,536, one
  // over the limit the test names, so no datagrams come back.
  EXPECT_FALSE(videoDatagrams(message, 1, 1));
}

TEST(FrameMessages, CorruptionClaimsMoreThanThePayloadHolds) {
  // Twelve bytes: two length-prefixed units holding "abc" and "d". The explicit length keeps the
  // leading zero bytes in the string.
  const Bytes payload = Bytes::copyOf(std::string("\x00\x00\x00\x03" "abc" "\x00\x00\x00\x01" "d", 12));
  const Bytes damaged = corruptedPayload(payload, VideoCodec::h264AVCC);
  ASSERT_EQ(damaged.size(), payload.size());
  const auto claimed = NetworkProtocol::readUInt32BigEndian(damaged.span(), 0);
  ASSERT_TRUE(claimed);
  // The damaged first prefix must claim more than the 8 bytes after it, while every byte past the
  // prefix stays unchanged. The last check shows the input still holds its original length 3.
  EXPECT_GT(*claimed, damaged.size() - 4);
  EXPECT_EQ(damaged.slice(4).text(), payload.slice(4).text());
  EXPECT_EQ(payload.slice(0, 4).text(), std::string("\x00\x00\x00\x03", 4));
}

TEST(ToneGenerator, TenMillisecondStereoFramesOfA440HzSine) {
  ToneGenerator tone;
  // The argument becomes the packet timestamp, and packetIndex advances by one per call.
  const Bytes first = tone.nextMessage(1000);
  const Bytes second = tone.nextMessage(2000);
  const auto parsedFirst = BinaryAudioWire::deserialize(first);
  const auto parsedSecond = BinaryAudioWire::deserialize(second);
  ASSERT_TRUE(parsedFirst && parsedSecond);
  EXPECT_EQ(parsedFirst->header.packetIndex, 0u);
  EXPECT_EQ(parsedSecond->header.packetIndex, 1u);
  EXPECT_EQ(parsedFirst->header.timestampNanoseconds, 1000u);
  EXPECT_EQ(parsedFirst->header.sampleRateHz, 48000);
  EXPECT_EQ(parsedFirst->header.channelCount, 2);
  EXPECT_EQ(parsedFirst->header.frameCount, 480);
  // 480 frames × 2 channels × 2 bytes = 1920 bytes of 16-bit PCM; 480 frames at 48 kHz is 10 ms.
  ASSERT_EQ(parsedFirst->payload.size(), 480u * 2 * 2);

  std::vector<int> left;
  for (const auto* packet : {&*parsedFirst, &*parsedSecond}) {
    for (std::size_t frame = 0; frame < 480; ++frame) {
      const auto sample = [&](std::size_t channel) {
        const std::size_t offset = (frame * 2 + channel) * 2;
        // Samples are little-endian signed 16-bit, interleaved left then right; the int16 cast
        // restores the sign.
        return static_cast<int>(static_cast<std::int16_t>(packet->payload[offset] | (packet->payload[offset + 1] << 8)));
      };
      EXPECT_EQ(sample(0), sample(1));
      left.push_back(sample(0));
    }
  }
  // Continuous across packets, and 440 Hz: 8.8 cycles in 20 ms, so 8 or 9 upward zero crossings.
  int upward = 0;
  for (std::size_t index = 1; index < left.size(); ++index) {
    if (left[index - 1] < 0 && left[index] >= 0) ++upward;
    // Checked at every index, including 480, where the second packet's first sample follows the
    // first packet's last.
    EXPECT_LT(std::abs(left[index] - left[index - 1]), 600) << index;
  }
  EXPECT_GE(upward, 8);
  EXPECT_LE(upward, 9);
}

TEST(CursorSource, AppearanceIsAPngOfTheDeclaredSize) {
  CursorSource cursor;
  ASSERT_TRUE(cursor.appearance());
  const auto& appearance = *cursor.appearance();
  EXPECT_EQ(appearance.widthPoints, CursorSource::kImageSize);
  const Bytes& png = appearance.pngData;
  ASSERT_GT(png.size(), 8u);
  // The first eight bytes must be the standard PNG signature.
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);

  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_PNG);
  AVCodecContext* context = avcodec_alloc_context3(decoder);
  ASSERT_EQ(avcodec_open2(context, decoder, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // The packet is sized to the PNG, and the image is copied in whole.
  av_new_packet(packet, static_cast<int>(png.size()));
  std::memcpy(packet->data, png.data(), png.size());
  EXPECT_EQ(avcodec_send_packet(context, packet), 0);
  // A single PNG image is one packet in and one frame out.
  EXPECT_EQ(avcodec_receive_frame(context, frame), 0);
  EXPECT_EQ(frame->width, CursorSource::kImageSize);
  EXPECT_EQ(frame->height, CursorSource::kImageSize);
  EXPECT_EQ(frame->format, AV_PIX_FMT_RGBA);
  // The tip of the arrow is opaque, the far corner transparent.
  EXPECT_EQ(frame->data[0][3], 255);
  // Alpha byte of the bottom-right pixel: row offset (kImageSize − 1) × linesize, plus column
  // (kImageSize − 1) × 4 bytes, plus 3 for alpha in RGBA. linesize is used because it can exceed
  // width × 4.
  EXPECT_EQ(frame->data[0][(CursorSource::kImageSize - 1) * frame->linesize[0] + (CursorSource::kImageSize - 1) * 4 + 3], 0);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}

TEST(CursorSource, SamplesMoveInsideThePictureAndSurviveBothWireForms) {
  CursorSource cursor;
  const auto early = cursor.sample(0, 100'000'000, false);
  // Times of 100 ms and 600 ms must give different positions. The third argument decides whether
  // an appearance is attached: early has none, while later's survives the JSON round trip.
  const auto later = cursor.sample(0, 600'000'000, true);
  EXPECT_NE(early.normalizedX, later.normalizedX);
  for (const auto& sample : {early, later}) {
    EXPECT_GE(sample.normalizedX, 0);
    EXPECT_LE(sample.normalizedX, 1);
    EXPECT_GE(sample.normalizedY, 0);
    EXPECT_LE(sample.normalizedY, 1);
  }
  const auto binary = BinaryCursorWire::deserialize(BinaryCursorWire::serialize(early));
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->timestampNanoseconds, early.timestampNanoseconds);
  // The binary form keeps position only to within 1e-6, so it is compared approximately, while the
  // JSON round trip must be exactly equal.
  EXPECT_NEAR(binary->normalizedX, early.normalizedX, 1e-6);
  EXPECT_TRUE(binary->isVisible);
  EXPECT_FALSE(early.appearance);

  const auto json = encodeJson(later);
  ASSERT_TRUE(json);
  const auto decoded = decodeJson<CursorStatePayload>(*json);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, later);
  ASSERT_TRUE(decoded->appearance);
}

}  // namespace
}  // namespace halvane::sender
