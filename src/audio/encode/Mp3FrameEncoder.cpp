#include "audio/encode/Mp3FrameEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <vector>

#include "core/Error.h"

namespace velloran::audio {

struct Mp3FrameEncoder::State {
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  uint16_t channels = 0;
  std::vector<int16_t> buffered;  // interleaved, less than one frame
  std::string info;               // the info frame, until it has gone out first
  ~State() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
  }
};

namespace {

void PutBE(std::string& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

// An MPEG-1 Layer III frame of the stream's format that carries no audio but the "Info" tag:
// the number of audio frames, and in LAME's extension the encoder delay and the end padding
// (12 bits each). Empty when the format has no MPEG-1 frame (other rates or bit rates).
std::string InfoFrame(uint32_t rate, uint16_t channels, uint32_t kbps, uint32_t frames,
                      uint32_t delay, uint32_t padding) {
  static constexpr uint32_t kRates[] = {44100, 48000, 32000};
  static constexpr uint32_t kBitrates[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                           112, 128, 160, 192, 224, 256, 320};
  int rateIndex = -1;
  for (int i = 0; i < 3; ++i) {
    rateIndex = kRates[i] == rate ? i : rateIndex;
  }
  int bitrateIndex = -1;
  for (int i = 1; i < 15; ++i) {
    bitrateIndex = kBitrates[i] == kbps ? i : bitrateIndex;
  }
  if (rateIndex < 0 || bitrateIndex < 0 || delay > 4095 || padding > 4095) {
    return {};
  }
  const size_t size = 144 * kbps * 1000 / rate;  // without the padding slot
  std::string frame;
  frame.push_back(static_cast<char>(0xFF));
  frame.push_back(static_cast<char>(0xFB));  // MPEG-1, Layer III, no CRC
  frame.push_back(static_cast<char>((bitrateIndex << 4) | (rateIndex << 2)));
  frame.push_back(static_cast<char>(channels == 1 ? 0xC4 : 0x44));  // mono / joint stereo, original
  frame.append(channels == 1 ? 17 : 32, '\0');                      // side information
  frame += "Info";
  PutBE(frame, 0x1, 4);  // flags: the frame count follows
  PutBE(frame, frames, 4);
  frame += "LAME3.100";
  frame.append(1 + 1 + 4 + 2 + 2 + 1 + 1, '\0');  // revision, lowpass, peak, gains, flags, rate
  PutBE(frame, (delay << 12) | padding, 3);
  frame.resize(size, '\0');
  return frame;
}

}  // namespace

Mp3FrameEncoder::Mp3FrameEncoder(uint32_t sampleRate, uint16_t channels, uint32_t kbps,
                                 int64_t totalFrames)
    : s_(std::make_unique<State>()) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
  if (codec == nullptr) {
    throw Error("No MP3 encoder (libmp3lame) in the FFmpeg libraries");
  }
  s_->channels = channels;
  s_->codec = avcodec_alloc_context3(codec);
  s_->codec->sample_rate = static_cast<int>(sampleRate);
  av_channel_layout_default(&s_->codec->ch_layout, channels);
  s_->codec->sample_fmt = AV_SAMPLE_FMT_S16P;
  s_->codec->bit_rate = static_cast<int64_t>(kbps) * 1000;
  const int rc = avcodec_open2(s_->codec, codec, nullptr);
  if (rc < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof text);
    throw Error(std::string("MP3 encoder: ") + text);
  }
  s_->frame = av_frame_alloc();
  s_->packet = av_packet_alloc();
  // LAME's delay as the decoder sees it includes the decoder's own 529 samples; the info
  // frame carries the encoder's part. The frames it emits are the fewest that hold the delay
  // and the samples; the rest of the last one is padding.
  if (totalFrames >= 0 && s_->codec->initial_padding > 529 && s_->codec->frame_size > 0) {
    const int64_t spf = s_->codec->frame_size;
    const int64_t delay = s_->codec->initial_padding - 529;
    const int64_t frames = (totalFrames + delay + 529 + spf - 1) / spf;
    const int64_t padding = frames * spf - delay - totalFrames;
    if (frames <= 0xFFFFFFFFLL && padding >= 0) {
      s_->info = InfoFrame(sampleRate, channels, kbps, static_cast<uint32_t>(frames),
                           static_cast<uint32_t>(delay), static_cast<uint32_t>(padding));
    }
  }
}

Mp3FrameEncoder::~Mp3FrameEncoder() = default;

void Mp3FrameEncoder::EncodeFrame(bool flush, std::string& out) {
  State& s = *s_;
  if (!flush) {
    // The last frame may be short: the encoder pads it itself, by no more than it needs.
    const size_t have = s.buffered.size() / s.channels;
    const int size =
        static_cast<int>(std::min<size_t>(have, static_cast<size_t>(s.codec->frame_size)));
    av_frame_unref(s.frame);
    s.frame->nb_samples = size;
    s.frame->format = s.codec->sample_fmt;
    av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout);
    if (av_frame_get_buffer(s.frame, 0) < 0) {
      throw Error("MP3 encoder: out of memory");
    }
    for (uint16_t c = 0; c < s.channels; ++c) {
      auto* plane = reinterpret_cast<int16_t*>(s.frame->extended_data[c]);
      for (size_t i = 0; i < static_cast<size_t>(size); ++i) {
        plane[i] = s.buffered[i * s.channels + c];
      }
    }
    s.buffered.erase(
        s.buffered.begin(),
        s.buffered.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(size) * s.channels));
    avcodec_send_frame(s.codec, s.frame);
  } else {
    avcodec_send_frame(s.codec, nullptr);
  }
  while (avcodec_receive_packet(s.codec, s.packet) == 0) {
    if (!s.info.empty()) {
      out += s.info;
      s.info.clear();
    }
    out.append(reinterpret_cast<const char*>(s.packet->data), static_cast<size_t>(s.packet->size));
    av_packet_unref(s.packet);
  }
}

void Mp3FrameEncoder::Encode(const int16_t* frames, size_t count, std::string& out) {
  State& s = *s_;
  s.buffered.insert(s.buffered.end(), frames, frames + count * s.channels);
  while (s.buffered.size() / s.channels >= static_cast<size_t>(s.codec->frame_size)) {
    EncodeFrame(false, out);
  }
}

void Mp3FrameEncoder::Finish(std::string& out) {
  if (!s_->buffered.empty()) {
    EncodeFrame(false, out);
  }
  EncodeFrame(true, out);
}

}  // namespace velloran::audio
