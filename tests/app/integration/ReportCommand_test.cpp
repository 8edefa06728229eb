// The continuity report through the web service and through the command line, on the same
// slot's recordings (the generator's ramp into 1-minute WAV files, manual clock), across a
// recorder that ended without closing its file and started again.
#include "app/ReportCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/integration/OneSlotWebService.h"
#include "slots/RecordingsDatabase.h"
#include "slots/slot/integration/SlotFixture.h"
#include "support/RawHttp.h"

namespace velloran::app {
namespace {

using ReportCommandTest = slots::test::SlotFixture;

std::string RunReport(const std::vector<std::string>& args, int& status) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  status = RunReportCommand(args, out, err);
  std::string text;
  for (std::FILE* f : {out, err}) {
    std::rewind(f);
    char buffer[512];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
      text.append(buffer, got);
    }
    std::fclose(f);
  }
  return text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(ReportCommandTest, WebAndCommandLineTellTheSameContinuity) {
  velloran::test::ScopedTimeZone utc("UTC0");
  const std::string section =
      "Name=Ramp\nSource=Soundcard\nDevice=GEN:ramp\nFormat=wav16\nTimeSlotLength=1\n"
      "FlatFilenames=on\nEncoderQueueLength=300000\n";
  SetLocalTime(2026, 12, 10, 14, 0, 30);
  MakeSlot(section);
  Run(40'000);  // 14:00:30 and 14:01:00, the second one open
  slot_.reset();
  // As if the recorder had been killed in the middle of the second file: no duration. It starts
  // again 5 s later and repairs the file.
  {
    auto connection = slots::OpenRecordingsDatabase(Folder() + "/Velloran.db");
    connection->PrepareStatement("UPDATE recordings SET duration=NULL WHERE id=2")
        ->ExecuteUpdatePrepared();
    // What a killed recorder leaves: the record written with the file's row, nothing more.
    connection
        ->PrepareStatement("UPDATE continuity SET frames=0, gaps='', ending='' WHERE recording=2")
        ->ExecuteUpdatePrepared();
  }
  clock_->Advance(5000);
  MakeSlot(section);
  Run(3000);
  ASSERT_EQ(Rows().size(), 3u);

  test::OneSlotWebService server(slot_.get());
  const auto reply = velloran::test::HttpGet(
      server.Port(), "/ws/slot/0/continuity?start=2026-12-10T14:00:00&end=2026-12-10T15:00:00");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string& json = reply.body;

  int status = -1;
  const std::string table = RunReport({"velloran", "-rootfolder", dir_.Path().string(), "-report",
                                       "Ramp", "2026-12-10T14:00:00", "2026-12-10T15:00:00"},
                                      status);
  // The minute file begins with the sample captured at 14:01:00 and joins the first file; the
  // killed file ends at what its repair found, then the restart and the gap before the next.
  EXPECT_EQ(status, 1) << table;
  EXPECT_NE(json.find("\"hasGap\": true"), std::string::npos) << json;
  EXPECT_EQ(Count(table, "FILE "), 3u) << table;
  EXPECT_EQ(Count(json, "\"filename\""), 3u) << json;
  EXPECT_NE(table.find("FILE     2026-12-10 14:01:00.000"), std::string::npos) << table;
  EXPECT_NE(json.find("\"firstSample\": \"2026-12-10T14:01:00.000"), std::string::npos) << json;
  EXPECT_NE(table.find("ended: crash-repaired"), std::string::npos) << table;
  EXPECT_NE(json.find("\"ending\": \"crash-repaired\""), std::string::npos) << json;
  EXPECT_EQ(Count(table, "RESTART"), 1u) << table;
  EXPECT_NE(json.find("\"restarts\": ["), std::string::npos) << json;
  EXPECT_EQ(json.find("\"restarts\": []"), std::string::npos) << json;
  EXPECT_EQ(Count(table, "\nGAP "), 1u) << table;
  EXPECT_EQ(Count(json, "\"kind\": \"gap\""), 1u) << json;
  EXPECT_EQ(Count(table, "OVERLAP"), 0u) << table;
  EXPECT_EQ(Count(json, "\"overlap\""), 0u) << json;

  // Nothing in the range: no gap; a bad time or slot: status 2 with the reason.
  EXPECT_EQ(RunReport({"velloran", "-rootfolder", dir_.Path().string(), "-report", "0",
                       "2026-12-11T00:00:00", "2026-12-11T01:00:00"},
                      status),
            "No gaps\n");
  EXPECT_EQ(status, 0);
  EXPECT_NE(RunReport({"velloran", "-rootfolder", dir_.Path().string(), "-report", "Nobody",
                       "2026-12-10T14:00:00", "2026-12-10T15:00:00"},
                      status)
                .find("No slot \"Nobody\""),
            std::string::npos);
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace velloran::app
