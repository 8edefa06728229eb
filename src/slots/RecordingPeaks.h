#pragma once
// Waveform peaks of a recording: the lowest and highest sample of each block of 100 ms, per
// channel (at most two), so a player draws an hour across a wide screen without the audio
// (36000 blocks an hour, 288 KB for stereo).
//
// File "<recording>.peaks" beside the recording, little-endian:
//   "VPK1", u32 sample rate, u32 frames per block, u16 channels, u16 0, u64 frames,
//   then per block and channel: s16 min, s16 max.
// A peaks file is written to a temporary name and renamed into place, so a reader sees a whole
// file or none. The clean-up deletes it with its recording.
//
// Thread contract: ComputePeaks and the path helper are pure functions over files, any thread;
// TPeaksJobs may be shared by any threads (its own lock).
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/encode/PcmTap.h"

namespace velloran::slots {

inline constexpr const char* kPeaksExtension = ".peaks";

std::string PeaksPathFor(const std::string& recordingPath);

// Decodes the recording and returns the peaks file's bytes. Raises velloran::Error when the
// recording cannot be read as audio.
std::string ComputePeaks(const std::string& recordingPath);

// Builds a peaks file from interleaved 16-bit frames (the first two channels of any count).
class TPeaksBuilder {
 public:
  TPeaksBuilder(uint32_t sampleRate, uint16_t channels);
  void Add(const int16_t* frames, size_t count);
  // The whole file, the last block short when the frames end inside it.
  std::string Bytes() const;

 private:
  void EndBlock();
  uint32_t rate_;
  uint16_t channels_;  // of the input
  uint16_t kept_;      // in the file
  uint32_t block_;
  uint64_t frames_ = 0;
  uint32_t inBlock_ = 0;
  int16_t low_[2] = {0, 0};
  int16_t high_[2] = {0, 0};
  std::string body_;
};

// The peaks of a file as it is recorded, fed from the file's encoder (its writer thread) and
// written beside the file when the encoder has finished it. Audio the encoder wrote before the
// tap was attached counts as silence, so the blocks keep their place in time.
class TPeaksRecorder : public audio::PcmTap {
 public:
  TPeaksRecorder(std::string recordingPath, uint32_t sampleRate, uint16_t channels)
      : path_(std::move(recordingPath)), channels_(channels), builder_(sampleRate, channels) {}
  void Add(const uint8_t* data, size_t size, uint64_t offset) override;
  void Finish() override;

 private:
  void AddBytes(const uint8_t* data, size_t size);
  std::string path_;
  uint16_t channels_;
  TPeaksBuilder builder_;
  uint64_t seen_ = 0;             // bytes taken so far
  std::vector<uint8_t> partial_;  // the start of a frame that the last write cut
  std::vector<int16_t> frames_;
};

// The peaks of a recording for a request: the cached file when it is not older than the
// recording (by more than a few seconds); otherwise computed (decoding the whole file) and, for a
// finished recording, cached. At most one computation per file runs at a time (a second request for
// the same file waits for the first one's result) and at most `limit` at once; a request that finds
// every place taken for waitMs gets "busy".
class TPeaksJobs {
 public:
  explicit TPeaksJobs(int limit = 2, int waitMs = 60000) : limit_(limit), waitMs_(waitMs) {}

  struct Result {
    bool busy = false;  // no place within the wait
    std::string bytes;  // the peaks file's content
  };
  // finished: the recording is closed (its peaks may be cached). Raises velloran::Error when
  // the recording cannot be read.
  Result Get(const std::string& recordingPath, bool finished);

 private:
  struct Job {
    bool done = false;
    std::string bytes;
    std::string error;
  };
  int limit_;
  int waitMs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  std::map<std::string, std::shared_ptr<Job>> jobs_;  // by recording path, while running
};

}  // namespace velloran::slots
