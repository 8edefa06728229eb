#include "alarms/StorageMonitor.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace velloran::alarms {

namespace {

constexpr const char* kGeneral = "General";
constexpr double kBytesPerGiB = 1024.0 * 1024 * 1024;
// The alarm clears a tenth above the mark at which it was raised (hours left, or days reached).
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
  s.minimumRetentionDays = std::clamp(config.ReadInteger(kGeneral, "MinimumRetentionDays", 0), 0,
                                      StorageAlarmSettings::kMaxRetentionDays);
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

int32_t AskedRetentionDays(const slots::VolumeStorage& v, const StorageAlarmSettings& settings) {
  return std::max(v.keepDays, settings.minimumRetentionDays);
}

std::string DescribeRetention(const slots::VolumeStorage& v, int32_t asked) {
  if (v.retentionSeconds < 0) {
    return {};
  }
  char reach[64];
  std::snprintf(reach, sizeof reach, "recordings reach back %.1f days", v.retentionSeconds / 86400);
  if (asked <= 0) {
    return reach;
  }
  // The slots' numbers, runs of three or more as a range: "1–4, 7".
  std::vector<int> numbers;
  for (const int index : v.slots) {
    numbers.push_back(index + 1);
  }
  std::sort(numbers.begin(), numbers.end());
  std::string slots;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) {
      ++j;
    }
    slots += slots.empty() ? "" : ", ";
    if (j >= i + 2) {
      slots += std::to_string(numbers[i]) + "\u2013" + std::to_string(numbers[j]);
    } else {
      for (size_t k = i; k <= j; ++k) {
        slots += (k > i ? ", " : "") + std::to_string(numbers[k]);
      }
    }
    i = j + 1;
  }
  return std::string(reach) + ", slot" + (numbers.size() == 1 ? " " : "s ") + slots + " ask" +
         (numbers.size() == 1 ? "s" : "") + " for " + std::to_string(asked);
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
  if (v.keepFreeBytes > 0) {
    char reach[64];
    std::snprintf(reach, sizeof reach, "Storage low: recordings reach back %.1f days",
                  std::max(v.retentionSeconds, 0.0) / 86400);
    return reach;
  }
  const double hours = v.HoursLeft();
  return "Storage low: " + (hours >= 0 ? Hours(hours) + " h left " : std::string()) +
         "before the disk is full";
}

void CheckStorage(slots::StorageMeter& meter, const StorageAlarmSettings& settings,
                  const SilenceAlarmActions& actions) {
  if (settings.warningHours <= 0) {
    return;
  }
  for (const slots::VolumeStorage& v : meter.Volumes()) {
    bool raise = false;
    bool clear = false;
    std::string description;
    if (v.keepFreeBytes > 0) {
      // Clean-up by space keeps the volume from filling: what matters is what it leaves.
      const int32_t asked = AskedRetentionDays(v, settings);
      const double askedSeconds = asked * 86400.0;
      const bool known = asked > 0 && v.retentionSeconds >= 0;
      raise = !v.low && known && v.retentionSeconds < askedSeconds;
      // Cleared a tenth further back than asked: the reach grows between deletions and drops
      // at each one, so a ring that reaches back about as far as asked would flap otherwise.
      clear = v.low && (!known || v.retentionSeconds >= askedSeconds * kClearFactor);
      description = known ? DescribeRetention(v, asked)
                    : asked > 0
                        ? "clean-up by space no longer limits how far back its recordings reach"
                        : "nothing is asked of how far back its recordings reach";
    } else {
      const double hours = v.HoursLeft();
      raise = !v.low && hours >= 0 && hours < settings.warningHours;
      clear = v.low && (hours < 0 || hours >= settings.warningHours * kClearFactor);
      description = DescribeStorage(v);
    }
    if (!raise && !clear) {
      continue;
    }
    const std::string text =
        std::string("Storage ") + (raise ? "LOW" : "OK") + " on " + v.volume + ": " + description;
    RaiseAlarm(actions, text, raise ? settings.httpLow : settings.httpOK, settings.sendEmail);
    meter.SetLow(v.volume, raise);
  }
}

}  // namespace velloran::alarms
