#pragma once
// TRangeExport: a slot's audio from one instant to another as one file (WAV or MP3), stitched
// from every recording the range touches and produced piece by piece while it is read, so an
// answer can be sent as it is made.
//
// Placing the recordings: each row's local start time is read as the instant it was (in the
// repeated hour of autumn, rows in id order are the recording order, so the second pass takes
// the later instant). A recording that starts where the previous one ended (within a second) is
// joined to it sample to sample, so the cut between two files neither drops nor doubles a
// sample; other recordings lie at their own start time. Where recordings overlap, the later one
// wins from its start. A stretch no recording covers is silence, and is listed in Gaps().
// A WAV export holds exactly round((end - start) x rate) frames, at the rate and channel count
// of the first readable recording in the range (44100 Hz stereo when there is none); recordings
// in another format are converted. An MP3 export is the same audio through LAME.
//
// Thread contract: Open and the readers on any thread; one thread at a time uses an instance.
// It reads the database once when it is opened and the files while it is read, and takes no
// lock of the slot.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "slots/sql/SimpleSQLInterface.h"

namespace velloran::audio {
class RecordingDecoder;
class Mp3FrameEncoder;
}  // namespace velloran::audio

namespace velloran::slots {

enum class TExportFormat { efWav, efMp3 };

// A range in UTC milliseconds since 1970, end exclusive.
struct TExportRange {
  int64_t startMillis = 0;
  int64_t endMillis = 0;
};

struct TExportGap {
  int64_t startMillis = 0;
  int64_t endMillis = 0;
};

inline constexpr int64_t kMaxExportMillis = 24LL * 3600 * 1000;

// The range of two date-time texts "yyyy-mm-ddThh:nn:ss" (a blank may stand for "T"; seconds
// and a fraction are optional), local time unless a "Z" or "+hh:mm"/"-hh:mm" follows. A local
// start in the repeated autumn hour is its first pass and a local end its second, so the range
// covers what the clock showed; a local time skipped in spring is read with the offset before
// the jump (02:30 is 03:30 summer time).
// Raises velloran::Error with the reason: a text that is no date-time, an end at or before the
// start, a range longer than 24 hours.
TExportRange ParseExportRange(const std::string& start, const std::string& end);
// "wav" (also the empty text) or "mp3"; nothing for any other word.
std::optional<TExportFormat> ParseExportFormat(const std::string& text);
// "<slot name>_<start>_<end>.<ext>" with local times "yyyy-mm-dd_hh-nn-ss" (characters that are
// unsafe in a file name replaced by "_").
std::string ExportFileName(const std::string& slotName, const TExportRange& range,
                           TExportFormat format);
// The gaps as "start/end" pairs of local ISO times with their UTC offset, separated by ", ".
std::string FormatExportGaps(const std::vector<TExportGap>& gaps);

class TRangeExport {
 public:
  // Reads the rows of the slot's database that may touch the range and opens their files.
  // Raises velloran::Error for a failing database (unreadable files become gaps).
  TRangeExport(ISQLConnection& connection, const std::string& slotFolder, TExportRange range,
               TExportFormat format);
  ~TRangeExport();
  TRangeExport(const TRangeExport&) = delete;
  TRangeExport& operator=(const TRangeExport&) = delete;

  uint32_t SampleRate() const { return rate_; }
  uint16_t Channels() const { return channels_; }
  int64_t Frames() const { return frames_; }
  // Bytes of the whole export; -1 for MP3 (known only at the end).
  int64_t Size() const;
  const std::vector<TExportGap>& Gaps() const { return gaps_; }
  // Names of recordings that ended sooner than their place in the range (decoding stopped);
  // their rest is silence. Grows while the export is read.
  const std::vector<std::string>& ShortFiles() const { return shortFiles_; }

  // Copies up to max bytes of the export; 0 at its end.
  size_t Read(char* buffer, size_t max);

 private:
  struct Segment {
    int recording = -1;  // index into files_; -1 for silence
    int64_t outStart = 0;
    int64_t count = 0;
    int64_t fileStart = 0;  // first frame taken from the file
  };
  struct File {
    std::string name;
    std::unique_ptr<audio::RecordingDecoder> decoder;
  };
  void Produce();

  TExportFormat format_;
  uint32_t rate_ = 44100;
  uint16_t channels_ = 2;
  int64_t frames_ = 0;
  std::vector<File> files_;
  std::vector<Segment> segments_;
  std::vector<TExportGap> gaps_;
  std::vector<std::string> shortFiles_;
  std::unique_ptr<audio::Mp3FrameEncoder> mp3_;
  // Production state: the bytes made and not yet read, the segment being read and how far.
  std::string pending_;
  size_t pendingAt_ = 0;
  bool headerDone_ = false;
  bool finished_ = false;
  size_t segment_ = 0;
  int64_t segmentDone_ = 0;
  std::vector<int16_t> chunk_;
};

}  // namespace velloran::slots
