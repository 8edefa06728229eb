/*
 * Runs one loudness pass over the slots. Each enabled slot that has a meter is checked for two
 * separate alarms, out-of-range loudness and true peak. Each alarm's state is kept in its own flag
 * on the slot, so the alarm fires through RaiseAlarm only when that flag changes.
 */
#include "alarms/LoudnessMonitor.h"

#include <algorithm>
#include <cstdio>

#include "core/Clock.h"
#include "slots/LoudnessMeter.h"

namespace velloran::alarms {

namespace {

// Formats with one decimal for the alarm text, e.g. -23.456 becomes "-23.5".
std::string Decibels(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

void CheckLoudness(const std::vector<std::unique_ptr<slots::TSlotInfo>>& slots,
                   const SilenceAlarmActions& actions) {
  // Read once, so every slot in this pass is compared against the same millisecond tick.
  const auto now = static_cast<int64_t>(TickCount64());
  for (const auto& slot : slots) {
    if (!slot || !slot->Enabled() || slot->Loudness() == nullptr) {
      continue;
    }
    const slots::TSlotSettings& settings = slot->Settings();
    const slots::LoudnessMeter& meter = *slot->Loudness();
    const std::string name = "Slot \"" + slot->Name() + "\" ";
    if (settings.fLoudnessAlarmDuration > 0) {
      const int64_t since = meter.OutOfBandSince();
      // A negative since means the loudness is within the band. Example: duration 5, since 1000,
      // now 6000 gives 5000 >= 5000, so out. A stretch shorter than the duration neither raises
      // nor clears, because clearing needs since < 0.
      const bool out = since >= 0 && now - since >= int64_t{settings.fLoudnessAlarmDuration} * 1000;
      if (out && !slot->LoudnessAlarmRaised()) {
        RaiseAlarm(actions,
                   name + "LOUDNESS OUT OF RANGE (short-term " + Decibels(meter.ShortTerm()) +
                       " LUFS, target " + std::to_string(settings.fLoudnessTarget) + " LUFS)",
                   settings.fHTTPAlarmLoudness, settings.fSendEmailLoudness);
        slot->SetLoudnessAlarmRaised(true);
      } else if (since < 0 && slot->LoudnessAlarmRaised()) {
        RaiseAlarm(actions, name + "LOUDNESS OK", settings.fHTTPAlarmLoudnessOK,
                   settings.fSendEmailLoudnessOK);
        slot->SetLoudnessAlarmRaised(false);
      }
    }
    if (settings.fTruePeakAlarm) {
      const int64_t over = meter.LastTruePeakOver();
      // Duration 0 gives a 10000 ms window; duration 30 gives 30000 ms.
      const int64_t quietMs =
          int64_t{std::max(settings.fLoudnessAlarmDuration, kTruePeakQuietSeconds)} * 1000;
      if (over >= 0 && now - over < quietMs && !slot->TruePeakAlarmRaised()) {
        RaiseAlarm(actions,
                   name + "TRUE PEAK OVER LIMIT (limit " + std::to_string(settings.fTruePeakLimit) +
                       " dBTP)",
                   settings.fHTTPAlarmLoudness, settings.fSendEmailLoudness);
        slot->SetTruePeakAlarmRaised(true);
      } else if ((over < 0 || now - over >= quietMs) && slot->TruePeakAlarmRaised()) {
        RaiseAlarm(actions, name + "TRUE PEAK OK", settings.fHTTPAlarmLoudnessOK,
                   settings.fSendEmailLoudnessOK);
        slot->SetTruePeakAlarmRaised(false);
      }
    }
  }
}

}  // namespace velloran::alarms
