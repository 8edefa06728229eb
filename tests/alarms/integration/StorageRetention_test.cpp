// The storage alarm where clean-up by space deletes, on real parts: two slots of a slot list
// record WAV from the generator onto a real small volume (a tmpfs), their clean-up by space
// really deletes, and the storage check runs as the application runs it (the slot list's
// storage update, then the storage monitor). Days go by as short recordings on simulated days.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "alarms/StorageMonitor.h"
#include "slots/RecordingsDatabase.h"
#include "slots/TSlotList.h"
#include "slots/slot/integration/SlotFixture.h"
#include "support/TmpfsMount.h"
#include "support/WaitUntil.h"

namespace velloran::alarms {
namespace {

namespace fs = std::filesystem;

constexpr int kSampleRate = 16000;
// One recording a day: 16 s of 16-bit stereo, about 1 MB.
constexpr int kRecordSeconds = 16;
constexpr int64_t kRecordingBytes = int64_t{kSampleRate} * 4 * kRecordSeconds;
constexpr int kAskedDays = 5;
constexpr int64_t kDayMs = 86400 * 1000;
// Clean-up by space keeps 1 GiB free: 8 MiB above that is the room for the recordings, about
// seven of them.
constexpr const char* kVolumeSize = "1032m";

struct Recording {
  int day = 0;  // of the simulation, from its start time
  std::string path;
};

class StorageRetentionTest : public slots::test::SlotFixture {
 protected:
  void SetUp() override {
    SlotFixture::SetUp();
    actions_.log = [this](const std::string& text) { alarms_.push_back(text); };
    actions_.queueHTTPAlarm = [](const std::string&) {};
    actions_.sendEmail = [](const std::string&) {};
  }
  void TearDown() override {
    list_.reset();
    SlotFixture::TearDown();
  }

  std::string SlotFolder(int index) const {
    return mount_->File("slot" + std::to_string(index + 1));
  }

  // Two slots with their folders on the volume, both stopped. What is asked of the recordings
  // comes from the slots' clean-up by age or from the general minimum.
  void MakeSlots(bool askedByCleanupDays) {
    {
      std::ofstream ini(dir_.File("Velloran.ini"));
      if (!askedByCleanupDays) {
        ini << "[General]\nMinimumRetentionDays=" << kAskedDays << "\n";
      }
      for (int i = 0; i < 2; ++i) {
        ini << "[Slot" << i << "]\nFolder=" << SlotFolder(i)
            << "\nEnabled=off\nSource=Soundcard\nDevice=GEN:tone\nFormat=wav16\nSamplerate="
            << kSampleRate << "\nCleanupSpaceEnabled=on\nCleanupSpace=1\nCleanupDaysEnabled="
            << (askedByCleanupDays ? "on" : "off") << "\nCleanupDays=" << kAskedDays << "\n";
      }
    }
    config_ = std::make_unique<ConfigFile>(dir_.File("Velloran.ini"));
    settings_ = ReadStorageAlarmSettings(*config_);
    list_ = std::make_unique<slots::TSlotList>(*config_, catalogue_, nullptr);
    for (int i = 0; i < 2; ++i) {
      list_->CreateSlot(i, false, [this](const void*, const std::string& line) {
        std::lock_guard<std::mutex> hold(linesMutex_);
        lines_.push_back(line);
      });
    }
    pullStart_ = TickCount64();
    start_ = NowLocal();
    CheckStorage();
  }

  // The storage timer's work, as the application's slot host does it.
  // Keeps the figures each alarm line was logged with.
  void CheckStorage() {
    list_->UpdateStorage(TickCount64());
    alarms::CheckStorage(list_->Storage(), settings_, actions_);
    while (figuresAtAlarm_.size() < alarms_.size()) {
      figuresAtAlarm_.push_back(Volume());
    }
  }

  // The clean-up timer's work: passes until one finds nothing more to do.
  void Cleanup() {
    const auto log = [this](const void*, const std::string& line) {
      std::lock_guard<std::mutex> hold(linesMutex_);
      lines_.push_back(line);
    };
    for (bool more = true; more;) {
      more = list_->Cleanup(log);
      ASSERT_TRUE(list_->WaitForCleanup(30000));
    }
  }

  // One simulated day: the wall clock goes to noon of the next day while every slot is stopped
  // (the tick count stays, so no slot renders the night), the rotation and storage checks see
  // the night gone by, the recording slots record kRecordSeconds into a file of their own and stop,
  // the clean-up runs, and the storage check looks again.
  void Day(const std::vector<int>& recording) {
    ++day_;
    clock_->SetUnixMillis(LocalToUnixMillis(start_) + day_ * kDayMs);
    list_->CheckRotation();  // the main timer runs while the slots are stopped too
    CheckStorage();
    for (const int i : recording) {
      list_->SetEnabled(i, true);
    }
    for (int s = 0; s < kRecordSeconds; s += 2) {
      clock_->Advance(2000);
      PumpGenerators();
      list_->CheckRotation();
      // The pull threads take what the clock allows on their own.
      const int64_t due = static_cast<int64_t>(TickCount64() - pullStart_) * kSampleRate / 1000 * 8;
      ASSERT_TRUE(velloran::test::WaitUntil([&] {
        return list_->Slot(0)->StreamPosition() >= due && list_->Slot(1)->StreamPosition() >= due;
      }));
    }
    for (const int i : recording) {
      list_->SetEnabled(i, false);
      ASSERT_TRUE(list_->Slot(i)->WaitForClosedEncoders(30000));
      ASSERT_TRUE(list_->Slot(i)->WaitForDatabaseWrites(30000));
      ASSERT_TRUE(list_->Slot(i)->WaitForHashChain(30000));
    }
    Cleanup();
    CheckStorage();
  }

  // The recordings of a slot as its database lists them, oldest first; each file is there
  // and whole.
  std::vector<Recording> Recordings(int index) const {
    std::vector<Recording> recordings;
    if (!fs::exists(SlotFolder(index))) {
      return recordings;
    }
    auto connection = slots::OpenRecordingsDatabase(SlotFolder(index) + "/Velloran.db");
    auto rows =
        connection->PrepareStatement("SELECT starttime, filename FROM recordings ORDER BY id")
            ->ExecuteQueryPrepared();
    while (rows->Next()) {
      Recording r;
      r.day = static_cast<int>(std::lround(rows->GetTimestamp(1) - start_));
      r.path = SlotFolder(index) + "/" + rows->GetString(2);
      std::error_code error;
      EXPECT_GE(static_cast<int64_t>(fs::file_size(r.path, error)), kRecordingBytes) << r.path;
      EXPECT_FALSE(error) << r.path;
      recordings.push_back(r);
    }
    return recordings;
  }
  // The WAV files in a slot's folder.
  std::set<std::string> WavFiles(int index) const {
    std::set<std::string> files;
    if (fs::exists(SlotFolder(index))) {
      for (const auto& e : fs::recursive_directory_iterator(SlotFolder(index))) {
        if (e.is_regular_file() && e.path().extension() == ".wav") {
          files.insert(e.path().string());
        }
      }
    }
    return files;
  }
  // Nothing that clean-up should have kept is lost: a slot's files are its rows, and they are
  // the recordings of its last days in a row, up to today's.
  void ExpectNewestDaysKept(int index, int lastDay) const {
    const std::vector<Recording> recordings = Recordings(index);
    std::set<std::string> listed;
    for (size_t i = 0; i < recordings.size(); ++i) {
      listed.insert(recordings[i].path);
      EXPECT_EQ(recordings[i].day, lastDay - static_cast<int>(recordings.size() - 1 - i))
          << "slot " << index + 1 << " on day " << day_;
    }
    EXPECT_EQ(WavFiles(index), listed) << "slot " << index + 1 << " on day " << day_;
  }

  slots::VolumeStorage Volume() const {
    const std::vector<slots::VolumeStorage> volumes = list_->StorageFiguresOf().Get();
    EXPECT_EQ(volumes.size(), 1U);
    return volumes.empty() ? slots::VolumeStorage{} : volumes[0];
  }
  // The days the recordings on the volume reach back now, from the rows: the least of the
  // slots whose last deletion was by space (-1: none).
  double ReachFromRows() const {
    double reach = -1;
    for (int i = 0; i < 2; ++i) {
      const std::vector<Recording> recordings = Recordings(i);
      if (list_->Slot(i)->SpaceCleanupHasDeleted() && !recordings.empty()) {
        const double days = NowLocal() - start_ - recordings.front().day;
        reach = reach < 0 ? days : std::min(reach, days);
      }
    }
    return reach;
  }
  // The alarm line the figures give.
  static std::string Line(const std::string& state, const slots::VolumeStorage& v) {
    char reach[32];
    std::snprintf(reach, sizeof reach, "%.1f", v.retentionSeconds / 86400);
    return "Storage " + state + " on " + v.volume + ": recordings reach back " + reach +
           " days, slots 1, 2 ask for " + std::to_string(kAskedDays);
  }

  std::unique_ptr<velloran::test::TmpfsMount> mount_ =
      std::make_unique<velloran::test::TmpfsMount>(kVolumeSize);
  velloran::test::ScopedTimeZone utc_{"UTC0"};  // the age rule compares local start times with UTC
  std::unique_ptr<slots::TSlotList> list_;
  StorageAlarmSettings settings_;
  SilenceAlarmActions actions_;
  std::vector<std::string> alarms_;
  std::vector<slots::VolumeStorage> figuresAtAlarm_;
  std::mutex linesMutex_;
  std::vector<std::string> lines_;
  void RunScenario(bool askedByCleanupDays);

  size_t keptAlone_ = 0;  // slot 1's recordings at the end of its first days alone
  int clearedOn_ = 0;     // the day the alarm was cleared
  uint64_t pullStart_ = 0;
  TDateTime start_ = 0;
  int day_ = 0;
};

// The three acts of both tests: slot 1 alone for eleven days, both slots for eight, then slot
// 1 alone again for eight. Fills the alarm lines and the figures they were logged with.
void StorageRetentionTest::RunScenario(bool askedByCleanupDays) {
  SetLocalTime(2026, 3, 1, 12, 0, 0);
  MakeSlots(askedByCleanupDays);

  // Slot 1 alone: nothing is raised.
  for (int d = 1; d <= 11; ++d) {
    Day({0});
    ExpectNewestDaysKept(0, day_);
    const slots::VolumeStorage v = Volume();
    EXPECT_EQ(v.keepDays, askedByCleanupDays ? kAskedDays : 0);
    EXPECT_EQ(v.keepFreeBytes, int64_t{1} << 30);
    if (list_->Slot(0)->SpaceCleanupHasDeleted()) {
      // The ring is full and clean-up by space deletes its oldest recording every day; the
      // figure is what the rows left give.
      EXPECT_NEAR(v.retentionSeconds / 86400, ReachFromRows(), 0.001) << "day " << day_;
      EXPECT_GT(v.retentionSeconds, kAskedDays * 86400.0) << "day " << day_;
    } else {
      EXPECT_LT(v.retentionSeconds, 0) << "day " << day_;
    }
  }
  EXPECT_TRUE(alarms_.empty()) << alarms_.front();
  keptAlone_ = Recordings(0).size();

  // Slot 2 starts recording on the same volume. The oldest recordings there go first,
  // whichever slot made them, so the two come to share the ring, which reaches back about
  // half as far: raised once, however long it stays so.
  for (int d = 1; d <= 8; ++d) {
    Day({0, 1});
    ExpectNewestDaysKept(0, day_);
    ExpectNewestDaysKept(1, day_);
    if (list_->Slot(0)->SpaceCleanupHasDeleted() || list_->Slot(1)->SpaceCleanupHasDeleted()) {
      EXPECT_NEAR(Volume().retentionSeconds / 86400, ReachFromRows(), 0.001) << "day " << day_;
    }
  }
  // Both keep their last days: the recordings of slot 2 are not given up for older ones of
  // slot 1.
  EXPECT_LE(
      std::abs(static_cast<int>(Recordings(0).size()) - static_cast<int>(Recordings(1).size())), 1);
  ASSERT_EQ(alarms_.size(), 1U);
  EXPECT_EQ(alarms_[0], Line("LOW", figuresAtAlarm_[0]));
  EXPECT_TRUE(figuresAtAlarm_[0].low);
  EXPECT_LT(figuresAtAlarm_[0].retentionSeconds, kAskedDays * 86400.0);
  EXPECT_TRUE(Volume().low);
  EXPECT_LT(Volume().retentionSeconds, kAskedDays * 86400.0);

  // Slot 2 stops for good; its recordings, the oldest on the volume now, go first as slot 1
  // records on. The alarm stays until the recordings really reach back a tenth further than
  // asked: the storage monitor clears it on the reach, not when a slot stops writing there.
  list_->SetEnabled(1, false);
  const int stopped = day_;
  for (int d = 1; d <= 8; ++d) {
    Day({0});
    ExpectNewestDaysKept(0, day_);
    ExpectNewestDaysKept(1, stopped);
    if (clearedOn_ == 0 && !Volume().low) {
      clearedOn_ = day_;
    }
  }
  ASSERT_NE(clearedOn_, 0);
  EXPECT_GE(clearedOn_ - stopped, 2);
  ASSERT_EQ(alarms_.size(), 2U) << alarms_.back();
  EXPECT_FALSE(figuresAtAlarm_[1].low);
  EXPECT_FALSE(Volume().low);
}

// Asked by the general minimum, with clean-up by age off: the volume is a ring of eight days
// for one slot, and the recordings reach back further than asked though clean-up deletes.
TEST_F(StorageRetentionTest, ARingReachingBackFurtherThanAskedRaisesNothingASharedOneDoes) {
  if (!mount_->Mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  RunScenario(false);
  EXPECT_GT(static_cast<int>(keptAlone_), kAskedDays + 1);
  // Cleared a tenth beyond the five days asked: the first check to see six.
  EXPECT_EQ(alarms_[1], Line("OK", figuresAtAlarm_[1]));
  EXPECT_NEAR(figuresAtAlarm_[1].retentionSeconds, 6 * 86400.0, 1);
  EXPECT_GE(Volume().retentionSeconds, kAskedDays * 86400.0);
}

// Asked by the slots' clean-up by age: alone, slot 1 keeps its five days by age and clean-up
// by space has nothing to do. Once the age rule deletes again (the recordings reached back
// further than five days), the volume no longer limits them: cleared once, and not raised
// again by the reach dropping at each deletion by age.
TEST_F(StorageRetentionTest, WhereTheAgeRuleLimitsTheRecordingsTheAlarmStaysClear) {
  if (!mount_->Mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  RunScenario(true);
  EXPECT_EQ(static_cast<int>(keptAlone_), kAskedDays);
  EXPECT_EQ(alarms_[1], "Storage OK on " + figuresAtAlarm_[1].volume +
                            ": clean-up by space no longer limits how far back its recordings "
                            "reach");
  EXPECT_LT(Volume().retentionSeconds, 0);
  EXPECT_EQ(Volume().keepDays, kAskedDays);
  EXPECT_EQ(Recordings(0).size(), static_cast<size_t>(kAskedDays));
}

}  // namespace
}  // namespace velloran::alarms
