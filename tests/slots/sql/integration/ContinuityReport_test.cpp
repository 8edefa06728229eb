// Joins between consecutive files in the continuity report, on a real slot database: a join cut
// to the sample reads as continuous although stored times are rounded to the millisecond and a
// first sample's capture time is an estimate; audio missing or doubled between files is named.
#include "slots/ContinuityReport.h"

#include <gtest/gtest.h>

#include "core/DateTime.h"
#include "slots/RecordingsDatabase.h"
#include "slots/sql/TSQLConnection.h"
#include "support/TempDir.h"

namespace velloran::slots {
namespace {

TEST(ContinuityReportTest, JoinsWithinTheStoredResolutionAreContinuous) {
  struct Case {
    double firstEndsEarlyBy;  // seconds between the first file's end and the second's start
    double expectedJoin;      // the report's join: 0 continuous, > 0 gap, < 0 overlap
  };
  const Case cases[] = {
      {0.0, 0.0},     {0.001, 0.0}, {-0.001, 0.0},  {0.002, 0.0},
      {0.004, 0.004}, {0.25, 0.25}, {-0.01, -0.01},
  };
  for (const Case& c : cases) {
    velloran::test::TempDir dir;
    auto connection = OpenRecordingsDatabase(dir.File("Velloran.db"));
    CreateContinuityTable(*connection);
    // The first file's first sample was dated from the capture clock; the second was cut at
    // 14:01:00 exactly. Frames at 44.1 kHz make the first file end firstEndsEarlyBy before it.
    const TDateTime firstStart = EncodeDateTime(2026, 12, 10, 14, 0, 30, 0) + 0.3 / 86400.0;
    const double firstSeconds = 29.7 - c.firstEndsEarlyBy;
    const TDateTime second = EncodeDateTime(2026, 12, 10, 14, 1, 0, 0);
    const int64_t a = InsertRecording(*connection, firstStart, "a.wav");
    const int64_t b = InsertRecording(*connection, second, "b.wav");
    ContinuityRecord record;
    record.known = true;
    record.sampleRate = 44100;
    record.ending = kEndBoundary;
    record.firstSample = firstStart;
    record.frames = static_cast<int64_t>(firstSeconds * 44100 + 0.5);
    WriteContinuityRecord(*connection, a, record);
    record.firstSample = second;
    record.frames = 44100 * 60;
    WriteContinuityRecord(*connection, b, record);

    const ContinuityReport report =
        BuildContinuityReport(*connection, EncodeDateTime(2026, 12, 10, 14, 0, 0, 0),
                              EncodeDateTime(2026, 12, 10, 15, 0, 0, 0));
    ASSERT_EQ(report.joins.size(), 1u) << c.firstEndsEarlyBy;
    EXPECT_NEAR(report.joins[0].seconds, c.expectedJoin, 0.0011) << c.firstEndsEarlyBy;
    EXPECT_EQ(report.joins[0].seconds != 0.0, c.expectedJoin != 0.0) << c.firstEndsEarlyBy;
    EXPECT_EQ(report.HasGap(), c.expectedJoin > 0) << c.firstEndsEarlyBy;
    const std::string table = FormatContinuityTable(report);
    EXPECT_EQ(table.find("No gaps") != std::string::npos, c.expectedJoin <= 0) << table;
  }
}

// A database whose side table was made before the end of a file was kept: read as it is (the
// end not known, the join from the length), and given the column when opened for writing.
TEST(ContinuityReportTest, ATableWithoutTheEndOfEachFileIsReadAndGetsIt) {
  velloran::test::TempDir dir;
  const std::string file = dir.File("Velloran.db");
  {
    auto old = OpenSQLiteConnection(file);
    old->PrepareStatement(
           "CREATE TABLE recordings (id INTEGER PRIMARY KEY AUTOINCREMENT, starttime TIMESTAMP "
           "NOT NULL, duration REAL DEFAULT NULL, filename VARCHAR NOT NULL)")
        ->ExecuteUpdatePrepared();
    old->PrepareStatement(
           "CREATE TABLE continuity (recording INTEGER PRIMARY KEY, firstsample TIMESTAMP, "
           "frames INTEGER, samplerate INTEGER, gaps VARCHAR, ending VARCHAR)")
        ->ExecuteUpdatePrepared();
    old->PrepareStatement(
           "INSERT INTO recordings (starttime, duration, filename) VALUES "
           "('2026-12-10 14:00:00.000', 60, 'a.wav'), ('2026-12-10 14:01:00.000', 60, 'b.wav')")
        ->ExecuteUpdatePrepared();
    old->PrepareStatement(
           "INSERT INTO continuity VALUES (1, '2026-12-10 14:00:00.000', 2646000, 44100, '', "
           "'boundary'), (2, '2026-12-10 14:01:00.000', 2646000, 44100, '', 'stop')")
        ->ExecuteUpdatePrepared();
    const auto records = ReadContinuityRecords(*old, {1, 2});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.at(1).endSample, 0);
    const ContinuityReport report = BuildContinuityReport(
        *old, EncodeDateTime(2026, 12, 10, 0, 0, 0, 0), EncodeDateTime(2026, 12, 11, 0, 0, 0, 0));
    ASSERT_EQ(report.joins.size(), 1u);
    EXPECT_EQ(report.joins[0].seconds, 0.0);
  }
  auto connection = OpenRecordingsDatabase(file);
  ContinuityRecord record = ReadContinuityRecords(*connection, {1}).at(1);
  record.endSample = EncodeDateTime(2026, 12, 10, 14, 1, 0, 0);
  WriteContinuityRecord(*connection, 1, record);
  EXPECT_EQ(ReadContinuityRecords(*connection, {1}).at(1).endSample, record.endSample);
}

}  // namespace
}  // namespace velloran::slots
