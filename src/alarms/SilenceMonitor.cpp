/*
 * Turns each watched slot's silence into one alarm when it begins and one when it ends. The alarm
 * is sent through RaiseAlarm, which LoudnessMonitor.cpp also uses.
 */
#include "alarms/SilenceMonitor.h"

namespace velloran::alarms {

void RaiseAlarm(const SilenceAlarmActions& actions, const std::string& text, const std::string& url,
                bool sendEmail) {
  // Each action is optional; an empty std::function is skipped.
  if (actions.log) {
    actions.log(text);
  }
  if (actions.queueHTTPAlarm) {
    actions.queueHTTPAlarm(url);
  }
  if (sendEmail && actions.sendEmail) {
    actions.sendEmail(text);
  }
}

void CheckSilence(const std::vector<std::unique_ptr<slots::TSlotInfo>>& slots,
                  const SilenceAlarmActions& actions) {
  for (const auto& slot : slots) {
    if (!slot) {
      continue;
    }
    const slots::TSlotSettings& settings = slot->Settings();
    if (!(settings.fEnabled || settings.fSilenceDetectionIfInactive) ||
        settings.fSilenceDection <= 0) {
      continue;
    }
    // Integer division truncates: 2999 ms gives 2 s, so a 3 s delay is reached only at 3000 ms.
    const int64_t secs = slot->GetCurrentSilenceDurationMilliseconds() / 1000;
    const bool silent = secs >= settings.fSilenceDection;
    // The SilenceDetected flag limits each change to a single alarm, however many ticks it lasts.
    if (silent && !slot->SilenceDetected()) {
      RaiseAlarm(
          actions,
          "Slot \"" + slot->Name() + "\" SILENCE DETECTED (" + std::to_string(secs) + " seconds)",
          settings.fHTTPAlarmSilenceDetected, settings.fSendEmailSilenceDetected);
      slot->SetSilenceDetected(true);
    } else if (!silent && slot->SilenceDetected()) {
      RaiseAlarm(actions, "Slot \"" + slot->Name() + "\" SILENCE OK", settings.fHTTPAlarmSilenceOK,
                 settings.fSendEmailSilenceOK);
      slot->SetSilenceDetected(false);
    }
  }
}

}  // namespace velloran::alarms
