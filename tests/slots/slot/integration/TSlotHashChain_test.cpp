// The tamper evidence of a real slot: files recorded by the engine enter the hash chain when
// they close, and the verifier names every kind of damage by file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "SlotFixture.h"
#include "slots/HashChain.h"
#include "slots/HashChainVerify.h"

namespace velloran::slots::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOneMinuteWav =
    "Source=Soundcard\nDevice=GEN:ramp\nFormat=wav16\nSamplerate=8000\nFlatFilenames=on\n"
    "TimeSlotLength=1\nCleanupSpaceEnabled=off\n";

class SlotHashChainTest : public SlotFixture {
 protected:
  // Records until `closed` files are closed and in the chain (one more is open).
  void Record(int closed) {
    ScopedTimeZone utc("UTC0");
    SetLocalTime(2026, 12, 11, 10, 0, 0);
    MakeSlot(std::string(kOneMinuteWav) + "CleanupDaysEnabled=off\n");
    Run(static_cast<uint64_t>(closed) * 60000 + 30000);
    ASSERT_TRUE(slot_->WaitForHashChain(30000));
    ASSERT_EQ(Rows().size(), static_cast<size_t>(closed + 1));
  }

  VerifyReport Verify() const {
    VerifyRequest request;
    request.slotFolder = Folder();
    return VerifyRecordings(request);
  }

  // The status of every named file (chain findings under "CHAIN:" + name).
  static std::map<std::string, std::string> Statuses(const VerifyReport& report) {
    std::map<std::string, std::string> statuses;
    for (const VerifyFinding& f : report.findings) {
      const std::string key = f.status == VerifyStatus::kChain ? "CHAIN:" + f.name : f.name;
      statuses[key] = VerifyStatusWord(f.status);
    }
    return statuses;
  }

  void Sql(const std::string& statement) const {
    auto connection = OpenRecordingsDatabase(Folder() + "/Velloran.db");
    connection->PrepareStatement(statement)->ExecuteUpdatePrepared();
  }

  std::string Name(size_t row) const { return Rows().at(row).filename; }
};

TEST_F(SlotHashChainTest, ClosedFilesAreChainedAndEveryKindOfDamageIsNamed) {
  Record(7);
  {
    const VerifyReport report = Verify();
    EXPECT_TRUE(report.Intact()) << FormatVerifySummary(report);
    EXPECT_EQ(report.chainEntries, 7);
    EXPECT_EQ(report.Count(VerifyStatus::kOk), 7);
    EXPECT_EQ(report.Count(VerifyStatus::kOpen), 1);  // the file being written
    // The day's manifest holds the entries and the head.
    const auto manifests = ReadManifests(Folder());
    ASSERT_EQ(manifests.size(), 1u);
    EXPECT_EQ(fs::path(manifests[0].path).filename(), "2026-12-11.manifest");
    EXPECT_EQ(manifests[0].entries.size(), 7u);
    EXPECT_EQ(manifests[0].headSeq, 7);
  }

  // One kind of damage per file.
  {
    std::fstream changed(Folder() + "/" + Name(0), std::ios::in | std::ios::out | std::ios::binary);
    changed.seekp(1000);
    changed.put('\x7f');
  }
  fs::remove(Folder() + "/" + Name(1));
  Sql("UPDATE recordings SET starttime='2026-12-11 09:00:00.000' WHERE id=3");
  Sql("DELETE FROM hashchain WHERE fileid=4");
  // The chain rewritten from a changed entry on: consistent in itself, but not with the
  // manifest.
  {
    auto connection = OpenRecordingsDatabase(Folder() + "/Velloran.db");
    std::vector<HashChainEntry> chain = ReadHashChain(*connection);
    std::string prev;
    for (HashChainEntry& e : chain) {
      if (e.fileId < 7) {
        continue;
      }
      if (e.fileId == 7) {
        e.sha256 = std::string(64, 'a');
        prev = e.prev;
      }
      e.prev = prev;
      e.chain = ComputeChainHash(e);
      prev = e.chain;
      auto update = connection->PrepareStatement(
          "UPDATE hashchain SET sha256=:sha, prev=:prev, chain=:chain WHERE seq=:seq");
      update->SetStringByName("sha", e.sha256);
      update->SetStringByName("prev", e.prev);
      update->SetStringByName("chain", e.chain);
      update->SetIntByName("seq", e.seq);
      update->ExecuteUpdatePrepared();
    }
  }

  const VerifyReport report = Verify();
  EXPECT_FALSE(report.Intact());
  EXPECT_FALSE(report.chainIntact);
  const auto statuses = Statuses(report);
  EXPECT_EQ(statuses.at(Name(0)), "CHANGED");   // a changed byte
  EXPECT_EQ(statuses.at(Name(1)), "MISSING");   // a removed file
  EXPECT_EQ(statuses.at(Name(2)), "CHANGED");   // an edited database row
  EXPECT_EQ(statuses.at(Name(3)), "UNLISTED");  // a removed chain entry
  EXPECT_EQ(statuses.at(Name(4)), "OK");
  EXPECT_EQ(statuses.at(Name(5)), "OK");
  EXPECT_EQ(statuses.at(Name(6)), "CHANGED");           // a rewritten chain, caught by the manifest
  EXPECT_EQ(statuses.at("CHAIN:" + Name(4)), "CHAIN");  // the entry after the gap
  for (const VerifyFinding& f : report.findings) {
    if (f.name == Name(6) && f.status == VerifyStatus::kChanged) {
      EXPECT_EQ(f.detail, "its hash chain entry differs from manifest 2026-12-11.manifest");
    }
  }
}

// Clean-up removes rows but explains each deletion in the chain; a file the chain never saw
// (dropped into the folder) is unlisted.
TEST_F(SlotHashChainTest, CleanupDeletionsVerifyAsExplained) {
  Record(3);
  slot_.reset();  // the open file closes and is chained too
  ScopedTimeZone utc("UTC0");
  clock_->Advance(3LL * 24 * 3600 * 1000);
  TSlotInfo& slot =
      MakeSlot(std::string(kOneMinuteWav) + "Enabled=off\nCleanupDaysEnabled=on\nCleanupDays=1\n");
  ASSERT_TRUE(slot.CleanUpByAge());
  ASSERT_TRUE(slot.WaitForHashChain(30000));
  EXPECT_TRUE(Rows().empty());

  VerifyReport report = Verify();
  EXPECT_TRUE(report.Intact()) << FormatVerifySummary(report);
  EXPECT_EQ(report.chainEntries, 8);  // four files, four deletions
  ASSERT_EQ(report.Count(VerifyStatus::kDeleted), 4);
  EXPECT_EQ(report.findings.front().detail, "deleted by clean-up: older than 1 days");
  // Today's manifest follows the deletions.
  int64_t head = 0;
  for (const Manifest& m : ReadManifests(Folder())) {
    head = std::max(head, m.headSeq);
  }
  EXPECT_EQ(head, 8);

  std::ofstream(Folder() + "/dropped-in.wav") << "RIFF";
  report = Verify();
  EXPECT_FALSE(report.Intact());
  EXPECT_EQ(Statuses(report).at("dropped-in.wav"), "UNLISTED");
}

// A file left unfinished by a crash is repaired at the next start and then chained; the
// database gone, the manifests alone still check the files.
TEST_F(SlotHashChainTest, CrashRepairedFilesAreChainedAndManifestsStandInForTheDatabase) {
  Record(1);
  slot_.reset();
  ASSERT_EQ(Rows().size(), 2u);
  // As after a crash: the last file's row without duration, and so without its entry.
  Sql("UPDATE recordings SET duration=NULL WHERE id=2");
  Sql("DELETE FROM hashchain WHERE fileid=2");
  fs::remove_all(Folder() + "/hashchain");  // rewritten from the chain below
  MakeSlot(std::string(kOneMinuteWav) + "Enabled=off\n");
  ASSERT_TRUE(slot_->WaitForHashChain(30000));
  EXPECT_TRUE(Rows()[1].hasDuration);
  VerifyReport report = Verify();
  EXPECT_TRUE(report.Intact()) << FormatVerifySummary(report);
  EXPECT_EQ(report.Count(VerifyStatus::kOk), 2);
  slot_.reset();

  fs::remove(Folder() + "/Velloran.db");
  report = Verify();
  EXPECT_TRUE(report.usedManifestsOnly);
  EXPECT_TRUE(report.Intact()) << FormatVerifySummary(report);
  EXPECT_EQ(report.Count(VerifyStatus::kOk), 2);
  fs::remove_all(Folder() + "/hashchain");
  EXPECT_FALSE(Verify().error.empty());
}

}  // namespace
}  // namespace velloran::slots::test
