// The rows a slot's worker writes when the file's continuity record cannot be written at
// first (another process holds a lock between the two statements, here a trigger that refuses
// the record until the test lifts it): the file keeps exactly one row, and its record follows
// once the database takes it.
#include "slots/RecordingsWriteQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "slots/RecordingsDatabase.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace velloran::slots {
namespace {

int64_t Count(const std::string& database, const std::string& table) {
  const auto result = OpenRecordingsDatabase(database)
                          ->PrepareStatement("SELECT COUNT(*) FROM " + table)
                          ->ExecuteQueryPrepared();
  return result->Next() ? result->GetInt(1) : -1;
}

TEST(RecordingsWriteQueueTest, ARefusedRecordIsWrittenAgainWithoutASecondRow) {
  const velloran::test::TempDir dir;
  const std::string database = dir.File("Velloran.db");
  {
    auto connection = OpenRecordingsDatabase(database);
    for (const char* sql : {"CREATE TABLE refuse (on_ INTEGER)", "INSERT INTO refuse VALUES (1)",
                            "CREATE TRIGGER refuse_record BEFORE INSERT ON continuity WHEN "
                            "(SELECT on_ FROM refuse) = 1 BEGIN SELECT RAISE(ABORT, "
                            "'record refused'); END"}) {
      connection->PrepareStatement(sql)->ExecuteUpdatePrepared();
    }
  }
  RecordingsWriteQueue queue("RecordingsWriteQueueTest");
  ContinuityRecord record;
  record.known = true;
  record.sampleRate = 48000;
  const uint64_t token =
      queue.FileStarted(database, EncodeDateTime(2026, 12, 12, 14, 0, 0, 0), "a.wav", record);
  std::vector<std::string> reports;
  ASSERT_TRUE(velloran::test::WaitUntil([&] {
    for (std::string& line : queue.TakeReports()) {
      reports.push_back(std::move(line));
    }
    return !reports.empty();
  }));
  EXPECT_NE(reports[0].find("record refused"), std::string::npos) << reports[0];
  OpenRecordingsDatabase(database)
      ->PrepareStatement("UPDATE refuse SET on_ = 0")
      ->ExecuteUpdatePrepared();
  record.frames = 48000;
  queue.FileFinished(token, 1.0, record);
  ASSERT_TRUE(queue.WaitUntilWritten(10000));
  EXPECT_EQ(Count(database, "recordings"), 1);
  EXPECT_EQ(Count(database, "continuity"), 1);
}

}  // namespace
}  // namespace velloran::slots
