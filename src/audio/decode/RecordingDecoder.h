#pragma once
// RecordingDecoder: a recording file (WAV, MP3, MP2, Ogg, ... anything libavformat reads)
// decoded to interleaved 16-bit samples at a chosen rate and channel count, from the start or
// from a given frame. Range exports and waveform peaks read recordings through it.
//
// Positions are counted in frames of the output rate. For PCM files (WAV, RF64) positions and
// length are exact: the length comes from the file's size (a file still being recorded, or one
// whose header was never finished, is read to its end), and a seek lands on the sample. For
// compressed files the length is the container's estimate and a seek lands within a packet,
// then the decoder's time stamps place the next frame.
//
// Thread contract: one thread at a time uses an instance (no shared state between instances).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velloran::audio {

class RecordingDecoder {
 public:
  // Opens the file; outRate/outChannels 0 keep the file's own. Raises velloran::Error with the
  // reason when the file cannot be opened or holds no audio the libraries decode.
  RecordingDecoder(const std::string& path, uint32_t outRate = 0, uint16_t outChannels = 0);
  ~RecordingDecoder();
  RecordingDecoder(const RecordingDecoder&) = delete;
  RecordingDecoder& operator=(const RecordingDecoder&) = delete;

  uint32_t FileRate() const;
  uint16_t FileChannels() const;
  uint32_t OutRate() const;
  uint16_t OutChannels() const;
  // True for uncompressed PCM, where Frames and Seek are exact.
  bool IsPcm() const;
  // Frames of the file at the output rate; -1 when not even an estimate is known.
  int64_t Frames() const;

  // The next Read starts at this output frame (or as near as the format allows).
  void Seek(int64_t frame);
  // Up to maxFrames frames (interleaved, OutChannels per frame) into out; 0 at the end of the
  // file. A damaged packet is skipped; an unreadable file ends early.
  size_t Read(int16_t* out, size_t maxFrames);

 private:
  struct State;
  bool DecodeMore();
  std::unique_ptr<State> s_;
};

}  // namespace velloran::audio
