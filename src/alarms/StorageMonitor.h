#pragma once
// The storage alarm: raised once when a volume of the slot folders has fewer hours left than
// "StorageWarningHours" (section General, default 72; 0 switches it off) before clean-up by
// space starts deleting recordings (or, where no slot deletes by space, before it is full), and
// cleared once when it has a tenth more than that again (so that a rate that wavers around the
// mark does not raise it over and over) or nothing is written there any more. Like the silence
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
  int32_t warningHours = 72;  // 0: no storage alarm
  std::string httpLow;
  std::string httpOK;
  bool sendEmail = false;
};

// The keys of section General (the warning hours clamped to 0 .. kMaxWarningHours).
StorageAlarmSettings ReadStorageAlarmSettings(const ConfigFile& config);

// "12.0 GiB free, 0.20 GiB per hour measured: 60 hours left before clean-up by space starts
// deleting (5.0 GiB kept free), 63 hours before the volume is full".
std::string DescribeStorage(const slots::VolumeStorage& volume);
// The start-up line of one volume: "Storage on <volume> (slots 1, 2): " + DescribeStorage.
std::string StorageStartLine(const slots::VolumeStorage& volume);
// The tile's status text of a slot on a volume with the alarm raised; empty otherwise.
std::string StorageTileText(const slots::VolumeStorage& volume);

// One check of every measured volume: raises and clears the alarm (see above) and keeps the
// state in the meter's figures.
void CheckStorage(slots::StorageMeter& meter, const StorageAlarmSettings& settings,
                  const SilenceAlarmActions& actions);

}  // namespace velloran::alarms
