#pragma once
// The storage meter: per volume that holds slot folders, how fast the slots fill it and so how
// long until clean-up by space starts deleting recordings (or the volume is full). Each update
// looks at the size of every slot's current file: what it grew by since the last update (a
// file that changed in between counts the rest of the old one and all of the new one) is what
// the slots wrote. The rate is that growth over the last hour, once ten minutes of it have been
// seen; until then the rate the slots' formats give (bit rate, or sample rate for WAV). Files
// deleted by clean-up or by hand do not count, so the rate is what is written, not the net
// change of free space. The meter only reads sizes and free space: clean-up is unchanged.
// Thread contract: Update on the main thread (a stat per slot and a statvfs per folder, all
// local: network volumes are left out as clean-up by space leaves them); Figures() may be read
// from any thread.
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "slots/SlotTypes.h"
#include "slots/StorageFigures.h"

namespace velloran::slots {

struct TSlotSettings;

// One slot as the meter sees it.
struct StorageSource {
  int slot = 0;
  std::string folder;         // absolute slot folder
  std::string currentFile;    // the file being written; empty for none
  int64_t keepFreeBytes = 0;  // CleanupSpace in bytes while CleanupSpaceEnabled, else 0
  // What the slot's format writes per hour while it records; 0 when it writes no files (no
  // input, stopped, streaming only, no format), -1 when not known (custom encoders).
  double expectedBytesPerHour = 0;
  // The days its clean-up by age keeps (CleanupDays while on, else 0): what it asks to keep.
  int32_t keepDays = 0;
  // The last recordings its clean-up deleted went for space (the volume limits how far back
  // they reach, not its clean-up by age), and the start of its oldest recording then (local
  // time; 0 not known).
  bool spaceLimited = false;
  TDateTime oldestRecording = 0;
};

// The bytes per hour a slot's settings write (see StorageSource::expectedBytesPerHour).
double ExpectedBytesPerHour(const TSlotSettings& settings, bool alarmOnly);

class StorageMeter {
 public:
  static constexpr uint64_t kWindowMs = 3600 * 1000;  // the rate is measured over an hour
  static constexpr uint64_t kMinSpanMs = 600 * 1000;  // and trusted after ten minutes

  // Measures once at tick (TickCount64) and local time now; the figures keep each volume's
  // alarm flag.
  void Update(const std::vector<StorageSource>& sources, uint64_t tick, TDateTime now = 0);
  // Marks a volume's alarm state in the figures (the storage monitor).
  void SetLow(const std::string& volume, bool low);

  const StorageFigures& Figures() const { return figures_; }
  std::vector<VolumeStorage> Volumes() const { return volumes_; }

 private:
  struct FileSeen {
    std::string path;
    int64_t size = 0;
  };
  struct Sample {
    uint64_t tick = 0;
    int64_t written = 0;  // bytes written on the volume since the meter started
  };
  struct VolumeHistory {
    int64_t written = 0;
    std::deque<Sample> samples;
    bool low = false;
  };

  // What the slot wrote since its last update.
  int64_t Growth(const StorageSource& source);

  std::map<int, FileSeen> files_;                 // by slot
  std::map<std::string, VolumeHistory> history_;  // by mount point
  std::vector<VolumeStorage> volumes_;
  StorageFigures figures_;
};

}  // namespace velloran::slots
