// The storage meter and alarm on real file systems: a small tmpfs filled at a known rate while
// the manual clock drives the minutes, and a plain folder for the measuring rules.
#include "alarms/StorageMonitor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "slots/StorageMeter.h"
#include "slots/TSlotSettings.h"
#include "support/TempDir.h"
#include "support/TmpfsMount.h"

namespace velloran::alarms {
namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;
constexpr uint64_t kMinute = 60'000;

void Append(const std::string& file, int64_t bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  const std::string block(static_cast<size_t>(bytes), 'x');
  out << block;
}

int Count(const std::vector<std::string>& events, const std::string& prefix) {
  int n = 0;
  for (const std::string& e : events) {
    n += e.rfind(prefix, 0) == 0 ? 1 : 0;
  }
  return n;
}

TEST(StorageMonitor, RaisesOnceWhenHoursRunShortAndClearsOnceWhenSpaceReturns) {
  const test::TmpfsMount disk("16m");
  if (!disk.Mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  auto clock = std::make_shared<ManualClock>(1'700'000'000'000, 1000);
  SetClock(clock);
  // An old recording that clean-up by age could delete, and the file being written: 128 KiB a
  // minute (7.5 MiB an hour); clean-up by space would keep 2 MiB free.
  const std::string old = disk.File("old.mp3");
  Append(old, 4 * kMiB);
  slots::StorageSource source;
  source.slot = 0;
  source.folder = disk.File("");
  source.currentFile = disk.File("now.mp3");
  source.keepFreeBytes = 2 * kMiB;
  source.expectedBytesPerHour = 0;  // a custom encoder would be unknown; 0 shows measuring

  StorageAlarmSettings settings;
  settings.warningHours = 1;
  settings.httpLow = "http://alarm/low";
  settings.httpOK = "http://alarm/ok";
  settings.sendEmail = true;
  std::vector<std::string> events;
  SilenceAlarmActions actions;
  actions.log = [&](const std::string& text) { events.push_back("log " + text); };
  actions.queueHTTPAlarm = [&](const std::string& url) {
    if (!url.empty()) {
      events.push_back("url " + url);
    }
  };
  actions.sendEmail = [&](const std::string& subject) { events.push_back("mail " + subject); };

  slots::StorageMeter meter;
  const auto minute = [&] {
    Append(source.currentFile, 128 * kKiB);
    clock->Advance(kMinute);
    meter.Update({source}, TickCount64());
    CheckStorage(meter, settings, actions);
  };
  meter.Update({source}, TickCount64());
  for (int m = 1; m <= 10; ++m) {
    minute();
  }
  // Ten minutes seen: the rate is measured, 1.2 hours left before clean-up would delete.
  std::vector<slots::VolumeStorage> volumes = meter.Figures().Get();
  ASSERT_EQ(volumes.size(), 1U);
  EXPECT_TRUE(volumes[0].measured);
  EXPECT_NEAR(volumes[0].bytesPerHour, 7.5 * kMiB, 0.01 * kMiB);
  EXPECT_EQ(volumes[0].keepFreeBytes, 2 * kMiB);
  EXPECT_NEAR(volumes[0].hoursUntilCleanup,
              static_cast<double>(volumes[0].freeBytes - 2 * kMiB) / (7.5 * kMiB), 1e-6);
  EXPECT_GT(volumes[0].HoursLeft(), 1.0);
  EXPECT_TRUE(events.empty());

  // Below an hour after about 20 minutes: one alarm, however long it stays short.
  for (int m = 11; m <= 30; ++m) {
    minute();
  }
  EXPECT_EQ(Count(events, "log Storage LOW on " + volumes[0].volume + ": "), 1);
  EXPECT_EQ(Count(events, "url http://alarm/low"), 1);
  EXPECT_EQ(Count(events, "mail Storage LOW"), 1);
  EXPECT_TRUE(meter.Figures().Get()[0].low);
  EXPECT_LT(meter.Figures().Get()[0].HoursLeft(), 1.0);

  // The old recording goes: well above the mark again, cleared once.
  std::filesystem::remove(old);
  for (int m = 31; m <= 40; ++m) {
    minute();
  }
  EXPECT_EQ(Count(events, "log Storage OK on "), 1);
  EXPECT_EQ(Count(events, "url http://alarm/ok"), 1);
  EXPECT_EQ(Count(events, "mail Storage OK"), 1);
  EXPECT_EQ(Count(events, "log Storage LOW"), 1);
  EXPECT_FALSE(meter.Figures().Get()[0].low);
  SetClock(nullptr);
}

TEST(StorageMeter, CountsWhatFilesGrewByAcrossAFileChange) {
  test::TempDir dir;
  slots::StorageSource a;
  a.slot = 0;
  a.folder = dir.Path().string();
  a.currentFile = dir.File("a.wav");
  a.keepFreeBytes = 1 * kMiB;
  a.expectedBytesPerHour = 1000;
  slots::StorageSource b = a;
  b.slot = 1;
  b.currentFile.clear();
  b.keepFreeBytes = 3 * kMiB;
  b.expectedBytesPerHour = 500;
  Append(a.currentFile, 1000);  // there before the meter starts: not counted

  slots::StorageMeter meter;
  uint64_t tick = 1000;
  meter.Update({a, b}, tick);
  std::vector<slots::VolumeStorage> v = meter.Figures().Get();
  ASSERT_EQ(v.size(), 1U);
  EXPECT_EQ(v[0].slots, (std::vector<int>{0, 1}));
  EXPECT_EQ(v[0].keepFreeBytes, 3 * kMiB);  // the largest threshold deletes first
  EXPECT_FALSE(v[0].measured);
  EXPECT_EQ(v[0].bytesPerHour, 1500);  // expected from the formats until measured

  // a grows by 2000 and changes to b.wav (500 written); b starts a file of 300.
  Append(a.currentFile, 2000);
  a.currentFile = dir.File("b.wav");
  Append(a.currentFile, 500);
  b.currentFile = dir.File("c.wav");
  Append(b.currentFile, 300);
  tick += slots::StorageMeter::kMinSpanMs;
  meter.Update({a, b}, tick);
  v = meter.Figures().Get();
  EXPECT_TRUE(v[0].measured);
  EXPECT_DOUBLE_EQ(v[0].bytesPerHour, (2000 + 500 + 300) * 6.0);  // ten minutes of an hour

  // A deleted current file (clean-up, by hand) is no negative growth.
  std::filesystem::remove(a.currentFile);
  tick += slots::StorageMeter::kMinSpanMs;
  meter.Update({a, b}, tick);
  EXPECT_DOUBLE_EQ(meter.Figures().Get()[0].bytesPerHour, 2800 * 3.0);

  // An unknown expected rate leaves the hours unknown until measured.
  slots::StorageMeter fresh;
  b.expectedBytesPerHour = -1;
  fresh.Update({a, b}, tick);
  EXPECT_LT(fresh.Figures().Get()[0].bytesPerHour, 0);
  EXPECT_LT(fresh.Figures().Get()[0].HoursLeft(), 0);
}

TEST(StorageMeter, ExpectedRatesOfTheFormats) {
  struct Case {
    slots::TBassStreamingFormat format;
    bool alarmOnly;
    bool enabled;
    slots::TRecordSource source;
    double bytesPerHour;
  };
  const auto card = slots::rsSoundcard;
  const Case cases[] = {
      {slots::sfMP3, false, true, card, 128000 / 8 * 3600.0},  // the bit rate
      {slots::sfOggVorbis, false, true, slots::rsStream, 128000 / 8 * 3600.0},
      {slots::sfWAV16, false, true, card, 44100 * 2 * 2 * 3600.0},  // always two channels
      {slots::sfWAV32, false, true, card, 44100 * 2 * 4 * 3600.0},
      {slots::sfCustomWAV, false, true, card, -1},  // whatever the encoder makes of it
      {slots::sfNone, false, true, card, 0},
      {slots::sfMP3, true, true, card, 0},               // alarm-only slots write nothing
      {slots::sfMP3, false, false, card, 0},             // nor do stopped ones
      {slots::sfMP3, false, true, slots::rsDisabled, 0}  // nor ones without an input
  };
  for (const Case& c : cases) {
    slots::TSlotSettings s;
    s.fAudioFormat = c.format;
    s.fEnabled = c.enabled;
    s.fRecordSource = c.source;
    EXPECT_EQ(slots::ExpectedBytesPerHour(s, c.alarmOnly), c.bytesPerHour)
        << static_cast<int>(c.format) << " alarm-only " << c.alarmOnly;
  }
}

TEST(StorageMonitor, StartLineAndTileText) {
  slots::VolumeStorage v;
  v.volume = "/srv/rec";
  v.slots = {0, 2};
  v.freeBytes = 12LL * 1024 * kMiB;
  v.keepFreeBytes = 5LL * 1024 * kMiB;
  v.bytesPerHour = 0.1 * 1024 * kMiB;
  v.measured = true;
  v.hoursUntilCleanup = 70;
  v.hoursUntilFull = 120;
  EXPECT_EQ(StorageStartLine(v),
            "Storage on /srv/rec (slots 1, 3): 12.0 GiB free, 0.10 GiB per hour measured: 70 "
            "hours left before clean-up by space starts deleting recordings (5.0 GiB kept free), "
            "120 hours before the volume is full");
  EXPECT_EQ(StorageTileText(v), "");
  v.low = true;
  EXPECT_EQ(StorageTileText(v), "Storage low: 70 h left before clean-up deletes");
  v.bytesPerHour = -1;
  v.measured = false;
  EXPECT_EQ(DescribeStorage(v),
            "12.0 GiB free; the hours left are known once the slots' writing has been measured");
}

}  // namespace
}  // namespace velloran::alarms
