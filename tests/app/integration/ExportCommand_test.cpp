// Range exports through the real web server on loopback and through the command line, on the
// same slot's recordings (the generator's ramp into 1-minute WAV files, manual clock): the
// two give the same bytes, bad ranges are refused with their reason.
#include "app/ExportCommand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/integration/OneSlotWebService.h"
#include "slots/slot/integration/SlotFixture.h"
#include "support/RawHttp.h"

namespace velloran::app {
namespace {

class ExportCommandTest : public slots::test::SlotFixture {
 protected:
  std::string RunCommand(const std::vector<std::string>& args, int& status, std::string& errText) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    status = RunExportCommand(args, out, err);
    const auto read = [](std::FILE* f) {
      std::rewind(f);
      std::string text;
      char buffer[512];
      for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
        text.append(buffer, got);
      }
      std::fclose(f);
      return text;
    };
    errText = read(err);
    return read(out);
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
};

TEST_F(ExportCommandTest, WebAndCommandLineGiveTheSameFile) {
  velloran::test::ScopedTimeZone zone("Europe/Berlin");
  SetLocalTime(2026, 12, 10, 14, 0, 30);
  MakeSlot(
      "Name=Ramp\nSource=Soundcard\nDevice=GEN:ramp\nFormat=wav16\nTimeSlotLength=1\n"
      "EncoderQueueLength=300000\n");
  Run(100'000);  // files from 14:00:30, 14:01 and 14:02, the last still being recorded
  // Both exports read the file being recorded to its end: let its writer catch up first, that
  // is, until the file holds nearly all that was pulled and has not grown for half a second
  // (a writer still holding its last block would make the two exports differ).
  const std::string current = Folder() + "/" + Files().back();
  const auto recorded =
      static_cast<uintmax_t>(80 + (slot_->CurrentRecordingDuration() - 0.1) * 44100 * 4);
  uintmax_t lastSize = 0;
  bool settled = false;
  for (int look = 0; look < 60 && !settled; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(current, ec);
    settled = !ec && size >= recorded && size == lastSize;
    lastSize = ec ? 0 : size;
  }
  ASSERT_TRUE(settled) << current << " holds " << lastSize << " bytes, expected " << recorded;

  test::OneSlotWebService server(slot_.get());

  // Past the end of what was recorded: silence there, listed as a gap.
  const std::string query = "start=2026-12-10T14:00:50&end=2026-12-10T14:03:00";
  const auto reply = velloran::test::HttpGet(server.Port(), "/ws/slot/0/export?" + query);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.Header("content-type"), "audio/wav");
  EXPECT_EQ(reply.body.size(), 44u + 130u * 44100 * 4);
  EXPECT_EQ(reply.Header("content-length"), std::to_string(reply.body.size()));
  EXPECT_EQ(
      reply.Header("content-disposition")
          .rfind("attachment; filename=\"Ramp_2026-12-10_14-00-50_2026-12-10_14-03-00.wav\"", 0),
      0u)
      << reply.Header("content-disposition");
  EXPECT_EQ(reply.Header("x-velloran-gaps").substr(0, 17), "2026-12-10T14:02:")
      << reply.Header("x-velloran-gaps");
  EXPECT_EQ(reply.Header("x-velloran-gaps").substr(23), "+01:00/2026-12-10T14:03:00.000+01:00");

  // The command line reads the same configuration file while the slot still records.
  const std::string file = dir_.File("range.wav");
  const std::vector<std::string> args = {
      "velloran", "-rootfolder",         dir_.Path().string(),  "-export",
      "Ramp",     "2026-12-10T14:00:50", "2026-12-10T14:03:00", file};
  int status = -1;
  std::string errText;
  const std::string outText = RunCommand(args, status, errText);
  EXPECT_EQ(status, 0) << errText;
  EXPECT_NE(outText.find("Silence where no recording was: 2026-12-10T14:02:"), std::string::npos)
      << outText;
  EXPECT_TRUE(ReadFile(file) == reply.body);
  // The file is never replaced; a failure leaves nothing behind.
  RunCommand(args, status, errText);
  EXPECT_EQ(status, 1);
  EXPECT_NE(errText.find("Cannot create"), std::string::npos) << errText;
  RunCommand({"velloran", "-rootfolder", dir_.Path().string(), "-export", "0",
              "2026-12-10T15:00:00", "2026-12-10T14:00:00", dir_.File("back.wav")},
             status, errText);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(errText, "Export failed: The end must lie after the start\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("back.wav")));
  RunCommand({"velloran", "-rootfolder", dir_.Path().string(), "-export", "Nobody",
              "2026-12-10T14:00:00", "2026-12-10T14:01:00", dir_.File("x.wav")},
             status, errText);
  EXPECT_EQ(status, 1);
  EXPECT_NE(errText.find("No slot \"Nobody\""), std::string::npos) << errText;

  // Bad ranges over the web: 400 with the reason.
  struct Case {
    const char* query;
    const char* reason;
  };
  const Case cases[] = {
      {"start=2026-12-10T14:00:00", "Both start and end are needed"},
      {"start=2026-12-10T14:00:00&end=2026-12-10T14:00:00", "The end must lie after the start"},
      {"start=2026-12-10T14:00:00&end=2026-12-11T14:00:01", "The range is longer than 24 hours"},
      {"start=noon&end=2026-12-11T14:00:00", "Invalid start"},
      {"start=2026-12-10T14:00:00&end=2026-12-10T14:01:00&format=flac", "Unknown format"},
  };
  for (const Case& c : cases) {
    const auto bad =
        velloran::test::HttpGet(server.Port(), std::string("/ws/slots/0/export?") + c.query);
    EXPECT_EQ(bad.status, 400) << c.query;
    EXPECT_EQ(bad.body.rfind(c.reason, 0), 0u) << c.query << ": " << bad.body;
  }
  EXPECT_EQ(velloran::test::HttpGet(server.Port(), "/ws/slots/7/export?" + query).status, 404);
}

}  // namespace
}  // namespace velloran::app
