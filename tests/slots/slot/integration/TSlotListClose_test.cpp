// Shutdown of many slots at once: the slots' workers drain side by side, and every slot's last
// file still gets all that a closing file gets (its duration, its continuity record, its
// hash-chain entry, its loudness values).
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "SlotFixture.h"
#include "slots/HashChain.h"
#include "slots/TSlotList.h"
#include "support/WaitUntil.h"

namespace velloran::slots::test {
namespace {

class SlotListCloseTest : public SlotFixture {};

TEST_F(SlotListCloseTest, EverySlotsLastFileIsCompleteAfterClosingAllAtOnce) {
  constexpr int kSlots = 6;
  constexpr int64_t kBytesPerSecond = 8000 * 8;  // the mixer's stereo float output
  ScopedTimeZone utc("UTC0");
  SetLocalTime(2026, 12, 11, 10, 0, 10);
  const auto folder = [this](int i) { return dir_.Path().string() + "/s" + std::to_string(i); };
  {
    std::ofstream ini(dir_.File("Velloran.ini"));
    for (int i = 0; i < kSlots; ++i) {
      ini << "[Slot" << i << "]\nSource=Soundcard\nDevice=GEN:tone\nFormat=wav16\n"
          << "Samplerate=8000\nCleanupDaysEnabled=off\nCleanupSpaceEnabled=off\nFolder="
          << folder(i) << "\n";
    }
  }
  ConfigFile config(dir_.File("Velloran.ini"));
  std::mutex linesMutex;
  std::vector<std::string> lines;
  const auto log = [&](const void*, const std::string& line) {
    std::lock_guard<std::mutex> hold(linesMutex);
    lines.push_back(line);
  };
  {
    TSlotList list(config, catalogue_, nullptr);
    for (int i = 0; i < kSlots; ++i) {
      list.CreateSlot(i, false, log);
    }
    for (int step = 0; step < 40; ++step) {  // four seconds; the first check opens the files
      clock_->Advance(100);
      PumpGenerators();
      list.CheckRotation();
    }
    // The pull threads take what the clock allows on their own.
    ASSERT_TRUE(velloran::test::WaitUntil([&] {
      for (int i = 0; i < kSlots; ++i) {
        if (list.Slot(i)->StreamPosition() < 39 * kBytesPerSecond / 10) {
          return false;
        }
      }
      return true;
    }));
    list.CloseRecordings();
  }  // the slots are freed here
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("Not written"), std::string::npos) << line;
  }
  for (int i = 0; i < kSlots; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    auto connection = OpenRecordingsDatabase(folder(i) + "/Velloran.db");
    auto rows = connection->PrepareStatement("SELECT id, filename, duration FROM recordings")
                    ->ExecuteQueryPrepared();
    ASSERT_TRUE(rows->Next());
    const int64_t id = rows->GetInt(1);
    const std::string filename = rows->GetString(2);
    ASSERT_FALSE(rows->IsNull(3));
    EXPECT_NEAR(rows->GetFloat(3), 3.9, 0.25);
    EXPECT_FALSE(rows->Next());

    const auto records = ReadContinuityRecords(*connection, {id});
    ASSERT_EQ(records.count(id), 1u);
    EXPECT_EQ(records.at(id).ending, kEndStop);
    EXPECT_GT(records.at(id).frames, 0);

    const auto chain = ReadHashChain(*connection);
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].fileId, id);
    EXPECT_FALSE(chain[0].duration.empty());

    auto loudness = connection->PrepareStatement("SELECT filename, seconds FROM loudness_files")
                        ->ExecuteQueryPrepared();
    ASSERT_TRUE(loudness->Next());
    EXPECT_EQ(loudness->GetString(1), filename);
    EXPECT_NEAR(loudness->GetFloat(2), 3.9, 0.25);
  }
}

}  // namespace
}  // namespace velloran::slots::test
