// Joins between consecutive files in the continuity report, on a real slot database: a join cut
// to the sample reads as continuous although stored times are rounded to the millisecond and a
// first sample's capture time is an estimate; audio missing or doubled between files is named.
#include "slots/ContinuityReport.h"

#include <gtest/gtest.h>

#include "core/DateTime.h"
#include "slots/RecordingsDatabase.h"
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

}  // namespace
}  // namespace velloran::slots
