/*
 * Turns per-slot storage sources into per-volume figures and publishes them to StorageFigures.
 * Each Update measures how much each slot's current file grew since the last call and groups the
 * slots by the mount point of their folder. For each volume it keeps a running total of bytes
 * written, with tick-stamped samples. Once the samples span kMinSpanMs, the write rate comes from
 * them; until then it comes from the formats' expected rates. From that rate come the hours until
 * clean-up and until the volume is full, and SetLow keeps the alarm state that later updates carry
 * forward.
 */
#include "slots/StorageMeter.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/DiskSpace.h"
#include "slots/TSlotSettings.h"

namespace velloran::slots {

namespace {

int64_t FileSize(const std::string& path) {
  if (path.empty()) {
    return -1;
  }
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

}  // namespace

// Bytes per hour from the format alone: 0 for a slot that writes nothing, -1 for custom encoders
// whose rate is unknown. A 128 kbit/s MP3 gives 128*1000/8*3600 = 57,600,000; a 16-bit WAV at
// 48000 Hz gives 48000*2*2*3600 = 691,200,000.
double ExpectedBytesPerHour(const TSlotSettings& s, bool alarmOnly) {
  if (alarmOnly || !s.fEnabled || s.fStreamingOnly || s.fRecordSource == rsDisabled) {
    return 0;
  }
  constexpr double kSecondsPerHour = 3600;
  // The WAV writer always writes two channels (a single recorded channel is doubled).
  switch (s.fAudioFormat) {
    case sfMP3:
    case sfMP2:
    case sfOggVorbis:
      return s.fBitrate * 1000.0 / 8 * kSecondsPerHour;
    case sfWAV16:
      return s.fSampleRate * 2.0 * 2 * kSecondsPerHour;
    case sfWAV32:
      return s.fSampleRate * 2.0 * 4 * kSecondsPerHour;
    case sfCustomWAV:
    case sfCustomRaw:
      return -1;
    case sfNone:
      break;
  }
  return 0;
}

// Bytes the slot's file gained since the last look, where an unreadable size counts as -1 and is
// clamped to 0. When the file changed, an old file last seen at 100 and now at 150, plus a new
// file of 20, gives 50 + 20 = 70.
int64_t StorageMeter::Growth(const StorageSource& source) {
  const int64_t size = FileSize(source.currentFile);
  const auto seen = files_.find(source.slot);
  if (seen == files_.end()) {
    // First look at this slot: only the starting point.
    files_[source.slot] = FileSeen{source.currentFile, std::max<int64_t>(size, 0)};
    return 0;
  }
  FileSeen& last = seen->second;
  int64_t growth = 0;
  if (source.currentFile == last.path) {
    growth = std::max<int64_t>(size - last.size, 0);
    // The stored size is never lowered, so a file that shrinks or cannot be read is not counted
    // twice when it grows back.
    last.size = std::max(size, last.size);
  } else {
    // The file changed: the rest of the old one (it may already be deleted) and the new one.
    growth = std::max<int64_t>(FileSize(last.path) - last.size, 0) + std::max<int64_t>(size, 0);
    last = FileSeen{source.currentFile, std::max<int64_t>(size, 0)};
  }
  return growth;
}

void StorageMeter::Update(const std::vector<StorageSource>& sources, uint64_t tick, TDateTime now) {
  std::vector<VolumeStorage> volumes;
  std::vector<int64_t> growth;                 // per volume, this update
  std::vector<double> expected;                // per volume
  std::map<std::string, VolumeSpace> folders;  // one statvfs per folder
  std::set<int> present;
  for (const StorageSource& source : sources) {
    present.insert(source.slot);
    const int64_t written = Growth(source);
    auto folder = folders.find(source.folder);
    if (folder == folders.end()) {
      VolumeSpace space;
      if (!VolumeOf(source.folder, space)) {
        space.mountPoint.clear();
      }
      folder = folders.emplace(source.folder, space).first;
    }
    const VolumeSpace& space = folder->second;
    if (space.mountPoint.empty()) {
      continue;  // a network or not yet reachable folder: clean-up by space leaves it too
    }
    auto volume = std::find_if(volumes.begin(), volumes.end(), [&](const VolumeStorage& v) {
      return v.volume == space.mountPoint;
    });
    // Folders on the same mount point share one entry, whose free and total space come from the
    // first folder seen there.
    if (volume == volumes.end()) {
      VolumeStorage v;
      v.volume = space.mountPoint;
      v.freeBytes = space.freeBytes;
      v.totalBytes = space.totalBytes;
      volumes.push_back(v);
      growth.push_back(0);
      expected.push_back(0);
      volume = volumes.end() - 1;
    }
    const size_t at = static_cast<size_t>(volume - volumes.begin());
    volume->slots.push_back(source.slot);
    volume->keepFreeBytes = std::max(volume->keepFreeBytes, source.keepFreeBytes);
    volume->keepDays = std::max(volume->keepDays, source.keepDays);
    if (source.spaceLimited && source.oldestRecording != 0 && now != 0) {
      // TDateTime differences are in days, so this is seconds; the volume keeps the shortest reach
      // among its space-limited slots.
      const double reach = std::max(0.0, (now - source.oldestRecording) * 86400.0);
      volume->retentionSeconds =
          volume->retentionSeconds < 0 ? reach : std::min(volume->retentionSeconds, reach);
    }
    growth[at] += written;
    // Once any slot's expected rate is unknown (-1), the volume's expected rate stays -1.
    if (expected[at] >= 0) {
      expected[at] =
          source.expectedBytesPerHour < 0 ? -1 : expected[at] + source.expectedBytesPerHour;
    }
  }
  // Slots that went away are forgotten.
  for (auto it = files_.begin(); it != files_.end();) {
    it = present.count(it->first) != 0 ? std::next(it) : files_.erase(it);
  }

  // This history is rebuilt on each update, so a volume that no slot lies on any more loses its
  // history and its alarm state.
  std::map<std::string, VolumeHistory> history;
  for (size_t i = 0; i < volumes.size(); ++i) {
    VolumeStorage& v = volumes[i];
    VolumeHistory& h = history[v.volume];
    if (const auto old = history_.find(v.volume); old != history_.end()) {
      h = std::move(old->second);
    }
    h.written += growth[i];
    h.samples.push_back(Sample{tick, h.written});
    // Keep the hour before now: the oldest sample kept is the last one at or before its start.
    while (h.samples.size() > 2 && h.samples[1].tick + kWindowMs <= tick) {
      h.samples.pop_front();
    }
    const uint64_t span = h.samples.back().tick - h.samples.front().tick;
    if (span >= kMinSpanMs) {
      v.bytesPerHour = static_cast<double>(h.samples.back().written - h.samples.front().written) *
                       static_cast<double>(kWindowMs) / static_cast<double>(span);
      v.measured = true;
    } else {
      v.bytesPerHour = expected[i];
    }
    if (v.freeBytes >= 0) {
      if (v.bytesPerHour > 0) {
        // With 10 GB free at 1 GB per hour, this gives 10 hours until full; with 4 GB kept free,
        // it gives 6 hours until clean-up.
        v.hoursUntilFull = static_cast<double>(v.freeBytes) / v.bytesPerHour;
        if (v.keepFreeBytes > 0) {
          v.hoursUntilCleanup =
              static_cast<double>(std::max<int64_t>(v.freeBytes - v.keepFreeBytes, 0)) /
              v.bytesPerHour;
        }
      }
      // Already short of space: clean-up is deleting now, whatever is written.
      if (v.keepFreeBytes > 0 && v.freeBytes < v.keepFreeBytes) {
        v.hoursUntilCleanup = 0;
      }
      if (v.freeBytes == 0) {
        v.hoursUntilFull = 0;
      }
    }
    // The alarm state set by SetLow carries over from the previous update.
    v.low = h.low;
  }
  history_ = std::move(history);
  volumes_ = volumes;
  figures_.Set(std::move(volumes));
}

// Changes only the stored history and the last published list, then publishes that list again, so
// the flag shows before the next Update.
void StorageMeter::SetLow(const std::string& volume, bool low) {
  if (const auto h = history_.find(volume); h != history_.end()) {
    h->second.low = low;
  }
  for (VolumeStorage& v : volumes_) {
    if (v.volume == volume) {
      v.low = low;
    }
  }
  figures_.Set(volumes_);
}

}  // namespace velloran::slots
