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
#include "core/DateTime.h"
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
  // An old recording that someone could delete, and the file being written: 128 KiB a minute
  // (7.5 MiB an hour); no clean-up by space, so the hours left are those before it is full.
  const std::string old = disk.File("old.mp3");
  Append(old, 6 * kMiB);
  slots::StorageSource source;
  source.slot = 0;
  source.folder = disk.File("");
  source.currentFile = disk.File("now.mp3");
  source.keepFreeBytes = 0;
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
  // Ten minutes seen: the rate is measured, more than an hour left before the volume is full.
  std::vector<slots::VolumeStorage> volumes = meter.Figures().Get();
  ASSERT_EQ(volumes.size(), 1U);
  EXPECT_TRUE(volumes[0].measured);
  EXPECT_NEAR(volumes[0].bytesPerHour, 7.5 * kMiB, 0.01 * kMiB);
  EXPECT_NEAR(volumes[0].hoursUntilFull, static_cast<double>(volumes[0].freeBytes) / (7.5 * kMiB),
              1e-6);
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

// Where clean-up by space deletes, a full volume is the normal state of a ring of recordings:
// the alarm watches how far back they reach against what the slots ask (their clean-up by age,
// or the general minimum), never the hours until clean-up deletes.
TEST(StorageMonitor, WhereCleanupBySpaceDeletesTheRetentionIsWatched) {
  test::TempDir dir;
  const TDateTime start = EncodeDateTime(2026, 3, 1, 12, 0, 0, 0);
  slots::StorageSource a;
  a.slot = 0;
  a.folder = dir.Path().string();
  a.keepFreeBytes = 1LL << 50;  // deleting now, whatever this disk holds
  a.keepDays = 31;
  StorageAlarmSettings settings;
  std::vector<std::string> events;
  SilenceAlarmActions actions;
  actions.log = [&](const std::string& text) { events.push_back(text); };
  actions.queueHTTPAlarm = [](const std::string&) {};
  actions.sendEmail = [](const std::string&) {};
  slots::StorageMeter meter;
  uint64_t tick = 1000;
  const auto check = [&](const std::vector<slots::StorageSource>& sources, TDateTime now) {
    tick += kMinute;
    meter.Update(sources, tick, now);
    CheckStorage(meter, settings, actions);
  };

  // Before clean-up by space has deleted anything the recordings reach back as far as they were
  // made: nothing is raised, however few hours are left before clean-up deletes.
  check({a}, start);
  ASSERT_EQ(meter.Figures().Get().size(), 1U);
  const std::string volume = meter.Figures().Get()[0].volume;
  EXPECT_LT(meter.Figures().Get()[0].retentionSeconds, 0);
  EXPECT_EQ(meter.Figures().Get()[0].HoursLeft(), 0);
  // The ring is full and deletes: 40 days kept, 31 asked.
  a.spaceLimited = true;
  a.oldestRecording = start - 40;
  check({a}, start);
  EXPECT_NEAR(meter.Figures().Get()[0].retentionSeconds, 40 * 86400.0, 1e-3);
  EXPECT_TRUE(events.empty());
  // A second slot on the volume halves it: raised once, however long it stays.
  slots::StorageSource b = a;
  b.slot = 1;
  a.oldestRecording = b.oldestRecording = start - 20;
  for (int day = 0; day < 3; ++day) {
    check({a, b}, start + day * 0.01);
  }
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0], "Storage LOW on " + volume +
                           ": recordings reach back 20.0 days, slots 1, 2 ask for 31");
  EXPECT_EQ(StorageTileText(meter.Figures().Get()[0]),
            "Storage low: recordings reach back 20.0 days");
  // The second slot goes; the ring reaches back further day by day: cleared once a tenth
  // beyond 31 days (34.1), so that a ring reaching back about as far as asked does not flap.
  for (int day = 1; day <= 15; ++day) {
    check({a}, start + day);
  }
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[1],
            "Storage OK on " + volume + ": recordings reach back 35.0 days, slot 1 asks for 31");
  // Nothing asked (no clean-up by age, no minimum): a ring of a few days is what was wanted.
  a.keepDays = 0;
  a.oldestRecording = start - 2;
  check({a}, start);
  EXPECT_EQ(events.size(), 2U);
  // The general minimum asks for a week.
  settings.minimumRetentionDays = 7;
  check({a}, start);
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[2],
            "Storage LOW on " + volume + ": recordings reach back 2.0 days, slot 1 asks for 7");
}

TEST(StorageMonitor, SlotsAskingForRetentionAreNamedInRuns) {
  slots::VolumeStorage v;
  v.retentionSeconds = 12.4 * 86400;
  v.slots = {3, 0, 1, 2, 6, 8, 9};
  EXPECT_EQ(DescribeRetention(v, 31),
            "recordings reach back 12.4 days, slots 1\u20134, 7, 9, 10 ask for 31");
  v.retentionSeconds = -1;
  EXPECT_EQ(DescribeRetention(v, 31), "");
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
  v.retentionSeconds = 3.25 * 86400;
  EXPECT_EQ(StorageTileText(v), "Storage low: recordings reach back 3.2 days");
  v.keepFreeBytes = 0;
  EXPECT_EQ(StorageTileText(v), "Storage low: 120 h left before the disk is full");
  v.bytesPerHour = -1;
  v.measured = false;
  EXPECT_EQ(DescribeStorage(v),
            "12.0 GiB free; the hours left are known once the slots' writing has been measured");
}

}  // namespace
}  // namespace velloran::alarms
