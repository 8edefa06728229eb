#include "audio/decode/RecordingDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/Error.h"

namespace velloran::audio {
namespace {

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

struct RecordingDecoder::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  uint32_t fileRate = 0;
  uint16_t fileChannels = 0;
  uint32_t outRate = 0;
  uint16_t outChannels = 0;
  bool pcm = false;
  int64_t frames = -1;
  bool draining = false;  // the demuxer has ended; the decoder gives what it still holds
  bool ended = false;
  // Converted frames not yet read, and where they start.
  std::vector<int16_t> pending;
  size_t pendingAt = 0;  // in samples
  // After a seek: the output frame wanted next, and whether the decoder's time stamp still has
  // to tell where its first frame lies.
  int64_t wanted = 0;
  bool placing = false;
  int64_t position = 0;  // output frame of the next converted frame

  ~State() {
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  void MakeResampler() {
    swr_free(&swr);
    AVChannelLayout in{};
    if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&in, codec->ch_layout.nb_channels);
    } else {
      av_channel_layout_copy(&in, &codec->ch_layout);
    }
    AVChannelLayout out{};
    av_channel_layout_default(&out, outChannels);
    const int rc = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, static_cast<int>(outRate),
                                       &in, codec->sample_fmt, codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (rc < 0 || swr_init(swr) < 0) {
      throw Error("Cannot convert the audio: " + AvErrorText(rc));
    }
  }
};

RecordingDecoder::RecordingDecoder(const std::string& path, uint32_t outRate, uint16_t outChannels)
    : s_(std::make_unique<State>()) {
  // The libraries' own messages (a short last packet of a file still being written) would go
  // to standard error; failures reach the caller as errors or as an early end instead.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  // A WAV file still being recorded (or left by a writer that was killed) has a header whose
  // sizes lag behind the samples: read it to its end.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "ignore_length", "1", 0);
  int rc = avformat_open_input(&s_->format, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) {
    throw Error(AvErrorText(rc));
  }
  const int64_t dataStart = s_->format->pb != nullptr ? avio_tell(s_->format->pb) : -1;
  rc = avformat_find_stream_info(s_->format, nullptr);
  if (rc < 0) {
    throw Error(AvErrorText(rc));
  }
  const AVCodec* codec = nullptr;
  s_->stream = av_find_best_stream(s_->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (s_->stream < 0 || codec == nullptr) {
    throw Error("No audio in the file");
  }
  AVStream* stream = s_->format->streams[s_->stream];
  s_->codec = avcodec_alloc_context3(codec);
  if (s_->codec == nullptr || avcodec_parameters_to_context(s_->codec, stream->codecpar) < 0 ||
      (rc = avcodec_open2(s_->codec, codec, nullptr)) < 0) {
    throw Error("Cannot decode the audio: " + AvErrorText(rc));
  }
  if (s_->codec->sample_rate <= 0 || s_->codec->ch_layout.nb_channels <= 0) {
    throw Error("No audio format in the file");
  }
  s_->fileRate = static_cast<uint32_t>(s_->codec->sample_rate);
  s_->fileChannels = static_cast<uint16_t>(s_->codec->ch_layout.nb_channels);
  s_->outRate = outRate != 0 ? outRate : s_->fileRate;
  s_->outChannels = outChannels != 0 ? outChannels : s_->fileChannels;
  s_->MakeResampler();
  s_->packet = av_packet_alloc();
  s_->frame = av_frame_alloc();

  const AVCodecParameters* par = stream->codecpar;
  s_->pcm = std::strcmp(s_->format->iformat->name, "wav") == 0 &&
            av_get_bits_per_sample(par->codec_id) > 0 && par->block_align > 0;
  int64_t fileFrames = -1;
  if (s_->pcm && dataStart >= 0) {
    const int64_t size = avio_size(s_->format->pb);
    fileFrames = size > dataStart ? (size - dataStart) / par->block_align : 0;
  } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    fileFrames = av_rescale_q(stream->duration, stream->time_base,
                              AVRational{1, static_cast<int>(s_->fileRate)});
  } else if (s_->format->duration != AV_NOPTS_VALUE && s_->format->duration > 0) {
    fileFrames = av_rescale(s_->format->duration, s_->fileRate, AV_TIME_BASE);
  }
  if (fileFrames >= 0) {
    s_->frames = av_rescale(fileFrames, s_->outRate, s_->fileRate);
  }
}

RecordingDecoder::~RecordingDecoder() = default;

uint32_t RecordingDecoder::FileRate() const {
  return s_->fileRate;
}
uint16_t RecordingDecoder::FileChannels() const {
  return s_->fileChannels;
}
uint32_t RecordingDecoder::OutRate() const {
  return s_->outRate;
}
uint16_t RecordingDecoder::OutChannels() const {
  return s_->outChannels;
}
bool RecordingDecoder::IsPcm() const {
  return s_->pcm;
}
int64_t RecordingDecoder::Frames() const {
  return s_->frames;
}

void RecordingDecoder::Seek(int64_t frame) {
  s_->pending.clear();
  s_->pendingAt = 0;
  s_->draining = false;
  s_->ended = false;
  s_->wanted = std::max<int64_t>(frame, 0);
  s_->placing = true;
  if (s_->wanted == 0 && s_->position == 0) {
    s_->placing = false;  // nothing decoded yet: the file's start is where the next read begins
    return;
  }
  AVStream* stream = s_->format->streams[s_->stream];
  const int64_t fileFrame = av_rescale(s_->wanted, s_->fileRate, s_->outRate);
  const int64_t ts =
      av_rescale_q(fileFrame, AVRational{1, static_cast<int>(s_->fileRate)}, stream->time_base);
  if (avformat_seek_file(s_->format, s_->stream, INT64_MIN, ts, ts, 0) < 0) {
    // Not seekable: read on from where the demuxer is and drop up to the wanted frame.
    s_->placing = false;
  }
  avcodec_flush_buffers(s_->codec);
  s_->MakeResampler();
  if (!s_->placing) {
    s_->position = 0;
    avformat_seek_file(s_->format, s_->stream, INT64_MIN, 0, 0, 0);
  }
}

// Decodes one more frame into pending; false at the end of the file.
bool RecordingDecoder::DecodeMore() {
  State& s = *s_;
  while (!s.ended) {
    int rc = avcodec_receive_frame(s.codec, s.frame);
    if (rc == 0) {
      if (s.placing) {
        const int64_t pts = s.frame->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE) {
          const AVStream* stream = s.format->streams[s.stream];
          s.position =
              av_rescale_q(pts, stream->time_base, AVRational{1, static_cast<int>(s.outRate)});
        } else {
          s.position = s.wanted;
        }
        s.placing = false;
      }
      const int room = swr_get_out_samples(s.swr, s.frame->nb_samples);
      std::vector<int16_t>& out = s.pending;
      out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(s.pendingAt));
      s.pendingAt = 0;
      const size_t before = out.size();
      out.resize(before + static_cast<size_t>(std::max(room, 0)) * s.outChannels);
      uint8_t* target = reinterpret_cast<uint8_t*>(out.data() + before);
      const int got =
          swr_convert(s.swr, &target, room, const_cast<const uint8_t**>(s.frame->extended_data),
                      s.frame->nb_samples);
      av_frame_unref(s.frame);
      out.resize(before + static_cast<size_t>(std::max(got, 0)) * s.outChannels);
      // Frames before the wanted one (a seek lands on a packet's start) are dropped here.
      int64_t start = s.position;
      s.position += std::max(got, 0);
      if (start < s.wanted) {
        const int64_t drop = std::min<int64_t>(s.wanted - start, std::max(got, 0));
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(before),
                  out.begin() + static_cast<std::ptrdiff_t>(before + drop * s.outChannels));
      }
      if (out.size() > before) {
        return true;
      }
      continue;
    }
    if (rc == AVERROR_EOF) {
      s.ended = true;
      break;
    }
    if (rc != AVERROR(EAGAIN)) {
      s.ended = true;  // a decoder that fails for good ends the file here
      break;
    }
    if (s.draining) {
      s.ended = true;
      break;
    }
    rc = av_read_frame(s.format, s.packet);
    if (rc < 0) {
      s.draining = true;
      avcodec_send_packet(s.codec, nullptr);
      continue;
    }
    if (s.packet->stream_index == s.stream) {
      // A damaged packet is passed over; the next one decodes.
      avcodec_send_packet(s.codec, s.packet);
    }
    av_packet_unref(s.packet);
  }
  return false;
}

size_t RecordingDecoder::Read(int16_t* out, size_t maxFrames) {
  State& s = *s_;
  size_t done = 0;
  while (done < maxFrames) {
    const size_t available = (s.pending.size() - s.pendingAt) / s.outChannels;
    if (available == 0) {
      s.pending.clear();
      s.pendingAt = 0;
      if (!DecodeMore()) {
        break;
      }
      continue;
    }
    const size_t take = std::min(available, maxFrames - done);
    std::memcpy(out + done * s.outChannels, s.pending.data() + s.pendingAt,
                take * s.outChannels * sizeof(int16_t));
    s.pendingAt += take * s.outChannels;
    done += take;
  }
  return done;
}

}  // namespace velloran::audio
