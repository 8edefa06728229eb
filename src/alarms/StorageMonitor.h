#pragma once
// The storage alarm, per volume of the slot folders ("StorageWarningHours" in section General,
// default 72; 0 switches it off):
// - where no slot deletes by space, it is raised once when the volume has fewer hours left
//   than that before it is full, and cleared once when it has a tenth more than that again (so
//   that a rate that wavers around the mark does not raise it over and over) or nothing is
//   written there any more;
// - where clean-up by space deletes, a full volume is its normal state (the oldest recordings
//   make room for the new ones): the alarm watches how far back the recordings reach against
//   what is asked of them, the most days a slot there keeps by age ("CleanupDays") or
//   "MinimumRetentionDays" (section General, default 0 = nothing asked). It is raised once when
//   they reach back less, and cleared once when they reach back a tenth further or nothing is
//   asked any more; before clean-up by space has deleted anything they reach back as far as
//   the recording goes, and once clean-up by age deletes they reach back further than its
//   days: in both cases nothing is raised.
// Like the silence
// alarms, each is logged, then its URL ("HTTPAlarmStorageLow" / "HTTPAlarmStorageOK") is queued
// for the alarm worker, then an e-mail is queued when "SendEmailStorageAlarm" is on. Clean-up
// itself is not changed.
// Thread contract: main thread only (the storage meter's thread).
#include <cstdint>
#include <string>
#include <vector>

#include "alarms/SilenceMonitor.h"
#include "core/ConfigFile.h"
#include "slots/StorageMeter.h"

namespace velloran::alarms {

struct StorageAlarmSettings {
  static constexpr int32_t kMaxWarningHours = 100000;
  static constexpr int32_t kMaxRetentionDays = 100000;
  int32_t warningHours = 72;  // 0: no storage alarm
  int32_t minimumRetentionDays = 0;
  std::string httpLow;
  std::string httpOK;
  bool sendEmail = false;
};

// The keys of section General (the warning hours clamped to 0 .. kMaxWarningHours).
StorageAlarmSettings ReadStorageAlarmSettings(const ConfigFile& config);

// "12.0 GiB free, 0.20 GiB per hour measured: 60 hours left before clean-up by space starts
// deleting (5.0 GiB kept free), 63 hours before the volume is full".
std::string DescribeStorage(const slots::VolumeStorage& volume);
// Where clean-up by space deletes: "recordings reach back 12.4 days, slots 1–4 ask for 31"
// (asked: the days asked of the volume); empty while it is not known how far they reach.
std::string DescribeRetention(const slots::VolumeStorage& volume, int32_t asked);
// The start-up line of one volume: "Storage on <volume> (slots 1, 2): " + DescribeStorage.
std::string StorageStartLine(const slots::VolumeStorage& volume);
// The tile's status text of a slot on a volume with the alarm raised; empty otherwise.
std::string StorageTileText(const slots::VolumeStorage& volume);
// The days asked of a volume's recordings: the most a slot there keeps by age, or the
// settings' minimum; 0 when nothing is asked.
int32_t AskedRetentionDays(const slots::VolumeStorage& volume,
                           const StorageAlarmSettings& settings);

// One check of every measured volume: raises and clears the alarm (see above) and keeps the
// state in the meter's figures.
void CheckStorage(slots::StorageMeter& meter, const StorageAlarmSettings& settings,
                  const SilenceAlarmActions& actions);

}  // namespace velloran::alarms
