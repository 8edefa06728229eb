#pragma once
// The loudness monitor: on each tick of the silence timer it turns each slot's live loudness
// (see slots/LoudnessMeter.h) into alarms through the same actions as the silence alarms (log,
// HTTP call, e-mail), with their own texts and keys:
// - LoudnessAlarmDuration > 0: the short-term loudness more than LoudnessTolerance LU away from
//   LoudnessTarget LUFS for that many seconds raises "LOUDNESS OUT OF RANGE" once; back within
//   the tolerance, "LOUDNESS OK" once. Silence has no loudness: it is the silence alarm's
//   business and neither raises nor holds this alarm.
// - TruePeakAlarm=on: a true peak above TruePeakLimit dBTP raises "TRUE PEAK OVER LIMIT" once;
//   "TRUE PEAK OK" follows once no peak was over the limit for LoudnessAlarmDuration seconds
//   (at least kTruePeakQuietSeconds).
// Both use HTTPAlarmLoudness / HTTPAlarmLoudnessOK and SendEmailLoudness / SendEmailLoudnessOK.
// A slot whose alarm is switched off keeps its alarm state; a disabled slot is not watched.
//
// Thread contract: main thread only (reads the slots' settings without a lock and the meters'
// live values, which are atomics).
#include <memory>
#include <vector>

#include "alarms/SilenceMonitor.h"
#include "slots/TSlotInfo.h"

namespace velloran::alarms {

inline constexpr int kTruePeakQuietSeconds = 10;

void CheckLoudness(const std::vector<std::unique_ptr<slots::TSlotInfo>>& slots,
                   const SilenceAlarmActions& actions);

}  // namespace velloran::alarms
