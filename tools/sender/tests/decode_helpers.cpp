/*
 * Decodes sender output with libavcodec to check that it forms a playable stream. There are three
 * entry points, and each builds its packets differently. One puts avcC extradata ahead of
 * unchanged length-prefixed payloads. One rewrites payloads to Annex B with the parameter sets in
 * front of the first. One cuts a raw Annex B stream with libavcodec's parser. All three feed
 * decode, which sends packets in order, drains frames after each one, then flushes and drains once
 * more.
 */
#include "decode_helpers.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace halvane::sender::testing {

namespace {

// Reports the picture count and the size of the last picture. It fails when the decoder will not
// open, a packet is refused, or a frame carries decode error flags.
DecodeResult decode(AVCodecID codecId, const std::vector<std::uint8_t>& extradata,
                    const std::vector<std::vector<std::uint8_t>>& packets) {
  DecodeResult result;
  const AVCodec* codec = avcodec_find_decoder(codecId);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (!extradata.empty()) {
    // libavcodec expects extradata from its own allocator with zeroed padding, and
    // avcodec_free_context frees it along with the context.
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, extradata.data(), extradata.size());
    context->extradata_size = static_cast<int>(extradata.size());
  }
  // AV_EF_EXPLODE makes the decoder stop on bitstream errors instead of concealing them, so
  // damaged streams show up as failures.
  context->err_recognition = AV_EF_EXPLODE;
  // With one thread, frame threading does not hold back output, so each drain sees frames as soon
  // as they are decoded.
  context->thread_count = 1;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    result.failed = true;
  } else {
    // Takes every ready frame until avcodec_receive_frame stops returning 0. Width and height are
    // overwritten each time, so the result holds the last picture's size.
    const auto drain = [&] {
      while (avcodec_receive_frame(context, frame) == 0) {
        ++result.pictures;
        result.width = frame->width;
        result.height = frame->height;
        if (frame->decode_error_flags != 0) result.failed = true;
        av_frame_unref(frame);
      }
    };
    for (const auto& bytes : packets) {
      // av_new_packet allocates with input padding; the packet is unreferenced right after
      // sending, so it can be reused for the next payload.
      av_new_packet(packet, static_cast<int>(bytes.size()));
      std::memcpy(packet->data, bytes.data(), bytes.size());
      if (avcodec_send_packet(context, packet) < 0) result.failed = true;
      av_packet_unref(packet);
      drain();
    }
    // A null packet puts the decoder into draining mode, so the final drain also collects frames
    // it was still holding.
    avcodec_send_packet(context, nullptr);
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return result;
}

std::vector<std::uint8_t> bytesOf(const Bytes& bytes) { return {bytes.data(), bytes.data() + bytes.size()}; }

void appendStartCodeUnit(std::vector<std::uint8_t>& out, const std::uint8_t* unit, std::size_t size) {
  out.insert(out.end(), {0, 0, 0, 1});
  out.insert(out.end(), unit, unit + size);
}

}  // namespace

DecodeResult decodeH264Avcc(const Bytes& sps, const Bytes& pps, const std::vector<Bytes>& payloads) {
  // Builds an avcC record: version 1, then profile, compatibility and level copied from SPS bytes
  // 1 to 3, just after the NAL header. 0xFF selects four-byte length fields and 0xE1 says one SPS
  // follows. The SPS must hold at least four bytes.
  std::vector<std::uint8_t> avcc = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  // The SPS size is written as a two-byte big-endian field before its bytes.
  avcc.push_back(static_cast<std::uint8_t>(sps.size() >> 8));
  avcc.push_back(static_cast<std::uint8_t>(sps.size()));
  avcc.insert(avcc.end(), sps.data(), sps.data() + sps.size());
  // Exactly one PPS, with the same two-byte length layout.
  avcc.push_back(1);
  avcc.push_back(static_cast<std::uint8_t>(pps.size() >> 8));
  avcc.push_back(static_cast<std::uint8_t>(pps.size()));
  avcc.insert(avcc.end(), pps.data(), pps.data() + pps.size());
  std::vector<std::vector<std::uint8_t>> packets;
  // Payloads go out untouched; they must already use the four-byte lengths that 0xFF declared.
  for (const Bytes& payload : payloads) packets.push_back(bytesOf(payload));
  return decode(AV_CODEC_ID_H264, avcc, packets);
}

DecodeResult decodeAsAnnexB(NalFamily family, const ParameterSets& parameterSets, const std::vector<Bytes>& payloads) {
  std::vector<std::vector<std::uint8_t>> packets;
  for (std::size_t index = 0; index < payloads.size(); ++index) {
    std::vector<std::uint8_t> packet;
    // Only the first packet carries parameter sets, in VPS, SPS, PPS order. Absent ones, such as
    // the VPS for H.264, are skipped.
    if (index == 0) {
      for (const auto* set : {&parameterSets.vps, &parameterSets.sps, &parameterSets.pps}) {
        if (*set) appendStartCodeUnit(packet, (*set)->data(), (*set)->size());
      }
    }
    // Each length-prefixed unit is emitted again behind a four-byte start code.
    for (const auto unit : splitLengthPrefixed(payloads[index].span())) {
      appendStartCodeUnit(packet, unit.data(), unit.size());
    }
    packets.push_back(std::move(packet));
  }
  // No extradata here, because the parameter sets travel in-band in the first packet.
  return decode(family == NalFamily::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC, {}, packets);
}

DecodeResult decodeAnnexBStream(NalFamily family, const std::vector<std::uint8_t>& stream) {
  const AVCodecID codecId = family == NalFamily::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
  AVCodecParserContext* parser = av_parser_init(codecId);
  // This context exists only for the parser. decode opens its own, so this one is freed first.
  AVCodecContext* context = avcodec_alloc_context3(avcodec_find_decoder(codecId));
  std::vector<std::vector<std::uint8_t>> packets;
  const std::uint8_t* data = stream.data();
  int remaining = static_cast<int>(stream.size());
  // A null input with no bytes left flushes the parser's last picture.
  while (true) {
    std::uint8_t* picture = nullptr;
    int pictureSize = 0;
    // While bytes remain, the parser consumes `used` of them and may emit a finished picture. Once
    // remaining is 0 it gets a null buffer of size 0, which flushes it.
    const int used = av_parser_parse2(parser, context, &picture, &pictureSize, remaining > 0 ? data : nullptr,
                                      remaining, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (pictureSize > 0) packets.emplace_back(picture, picture + pictureSize);
    // The loop ends only after that flush call, so the last picture is kept. For a 100-byte stream
    // fully consumed without output, the next pass flushes and returns the picture before
    // breaking.
    if (remaining == 0) break;
    data += used;
    remaining -= used;
  }
  avcodec_free_context(&context);
  av_parser_close(parser);
  return decode(codecId, {}, packets);
}

}  // namespace halvane::sender::testing
