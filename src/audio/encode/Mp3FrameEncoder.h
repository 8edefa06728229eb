#pragma once
// Mp3FrameEncoder: interleaved 16-bit frames to an MP3 elementary stream (CBR frames, no
// container), through libavcodec's LAME encoder, for answers that are sent while they are
// produced (range exports). Each call appends the bytes that became ready.
// When the number of frames is known up front (and the rate is one of MPEG-1's), the stream
// starts with an info frame ("Info" with the frame count and LAME's encoder delay and end
// padding), so that decoders drop the encoder's delay and padding and give exactly the frames
// that went in.
// Thread contract: one thread at a time uses an instance.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velloran::audio {

class Mp3FrameEncoder {
 public:
  // Raises velloran::Error when the encoder is missing or refuses the format.
  // totalFrames: the frames that will be encoded, or -1 when unknown (no info frame).
  Mp3FrameEncoder(uint32_t sampleRate, uint16_t channels, uint32_t kbps, int64_t totalFrames = -1);
  ~Mp3FrameEncoder();
  Mp3FrameEncoder(const Mp3FrameEncoder&) = delete;
  Mp3FrameEncoder& operator=(const Mp3FrameEncoder&) = delete;

  void Encode(const int16_t* frames, size_t count, std::string& out);
  // The rest of the samples (the last frame padded) and the encoder's delayed frames.
  void Finish(std::string& out);

 private:
  struct State;
  void EncodeFrame(bool flush, std::string& out);
  std::unique_ptr<State> s_;
};

}  // namespace velloran::audio
