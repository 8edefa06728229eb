#include "alarms/StorageMonitor.h"

#include <algorithm>
#include <cstdio>

namespace velloran::alarms {

namespace {

constexpr const char* kGeneral = "General";
constexpr double kBytesPerGiB = 1024.0 * 1024 * 1024;
// The alarm clears a tenth above the mark at which it was raised.
constexpr double kClearFactor = 1.1;

std::string GiB(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", bytes / kBytesPerGiB);
  return text;
}

std::string Hours(double hours) {
  char text[32];
  std::snprintf(text, sizeof text, hours < 10 ? "%.1f" : "%.0f", hours);
  return text;
}

std::string Deadline(const slots::VolumeStorage& v) {
  return v.keepFreeBytes > 0 ? "before clean-up by space starts deleting recordings"
                             : "before the volume is full";
}

}  // namespace

StorageAlarmSettings ReadStorageAlarmSettings(const ConfigFile& config) {
  StorageAlarmSettings s;
  s.warningHours = std::clamp(config.ReadInteger(kGeneral, "StorageWarningHours", 72), 0,
                              StorageAlarmSettings::kMaxWarningHours);
  s.httpLow = config.ReadString(kGeneral, "HTTPAlarmStorageLow", "");
  s.httpOK = config.ReadString(kGeneral, "HTTPAlarmStorageOK", "");
  s.sendEmail = config.ReadString(kGeneral, "SendEmailStorageAlarm", "off") == "on";
  return s;
}

std::string DescribeStorage(const slots::VolumeStorage& v) {
  std::string text = v.freeBytes >= 0 ? GiB(static_cast<double>(v.freeBytes)) + " free"
                                      : std::string("free space unknown");
  if (v.bytesPerHour < 0) {
    return text + "; the hours left are known once the slots' writing has been measured";
  }
  char rate[64];
  std::snprintf(rate, sizeof rate, ", %.2f GiB per hour %s", v.bytesPerHour / kBytesPerGiB,
                v.measured ? "measured" : "expected from the formats");
  text += rate;
  if (v.bytesPerHour == 0) {
    return text + ": nothing is being written there";
  }
  if (v.keepFreeBytes > 0 && v.hoursUntilCleanup >= 0) {
    text += ": " + Hours(v.hoursUntilCleanup) + " hours left " + Deadline(v) + " (" +
            GiB(static_cast<double>(v.keepFreeBytes)) + " kept free), " + Hours(v.hoursUntilFull) +
            " hours before the volume is full";
  } else if (v.hoursUntilFull >= 0) {
    text += ": " + Hours(v.hoursUntilFull) + " hours left before the volume is full";
  }
  return text;
}

std::string StorageStartLine(const slots::VolumeStorage& v) {
  std::string slots;
  for (const int index : v.slots) {
    slots += (slots.empty() ? "" : ", ") + std::to_string(index + 1);
  }
  return "Storage on " + v.volume + " (slot" + (v.slots.size() == 1 ? " " : "s ") + slots +
         "): " + DescribeStorage(v);
}

std::string StorageTileText(const slots::VolumeStorage& v) {
  if (!v.low) {
    return {};
  }
  const double hours = v.HoursLeft();
  return "Storage low: " + (hours >= 0 ? Hours(hours) + " h left " : std::string()) +
         (v.keepFreeBytes > 0 ? "before clean-up deletes" : "before the disk is full");
}

void CheckStorage(slots::StorageMeter& meter, const StorageAlarmSettings& settings,
                  const SilenceAlarmActions& actions) {
  if (settings.warningHours <= 0) {
    return;
  }
  for (const slots::VolumeStorage& v : meter.Volumes()) {
    const double hours = v.HoursLeft();
    const bool raise = !v.low && hours >= 0 && hours < settings.warningHours;
    const bool clear = v.low && (hours < 0 || hours >= settings.warningHours * kClearFactor);
    if (!raise && !clear) {
      continue;
    }
    const std::string text = std::string("Storage ") + (raise ? "LOW" : "OK") + " on " + v.volume +
                             ": " + DescribeStorage(v);
    RaiseAlarm(actions, text, raise ? settings.httpLow : settings.httpOK, settings.sendEmail);
    meter.SetLow(v.volume, raise);
  }
}

}  // namespace velloran::alarms
