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
  ~State() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
  }
};

Mp3FrameEncoder::Mp3FrameEncoder(uint32_t sampleRate, uint16_t channels, uint32_t kbps)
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
