// The loudness of a real slot's recording: the generator's -18 dBFS tone through the engine
// into a WAV file, measured beside the pull thread, compared with FFmpeg's ebur128 filter on the
// file that was written.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>

#include "SlotFixture.h"
#include "slots/LoudnessMeter.h"

namespace velloran::slots::test {
namespace {

// FFmpeg's integrated loudness of a file (its ebur128 filter's summary), NAN when not found.
double FfmpegIntegratedLoudness(const std::string& path) {
  const std::string command =
      "ffmpeg -nostdin -hide_banner -nostats -i '" + path + "' -af ebur128 -f null - 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
      output += buffer.data();
    }
    ::pclose(pipe);
  }
  std::smatch match;
  const std::regex summary(R"(Integrated loudness:\s*I:\s*(-?[0-9.]+) LUFS)");
  return std::regex_search(output, match, summary) ? std::stod(match[1]) : NAN;
}

class SlotLoudnessTest : public SlotFixture {};

TEST_F(SlotLoudnessTest, TheToneFileMeasuresItsLevelAndAgreesWithFfmpeg) {
  ScopedTimeZone utc("UTC0");
  SetLocalTime(2026, 12, 11, 10, 0, 0);
  TSlotInfo& slot = MakeSlot(
      "Source=Soundcard\nDevice=GEN:tone\nFormat=wav16\nSamplerate=48000\nFlatFilenames=on\n"
      "TimeSlotLength=1\n");
  // Never faster than the meter's worker (its ring holds ten seconds).
  for (int second = 0; second < 75; second += 3) {
    Run(3000);
    ASSERT_TRUE(slot.WaitForLoudness(30000));
  }
  ASSERT_EQ(slot.Loudness()->DroppedFrames(), 0u);
  EXPECT_NEAR(slot.Loudness()->ShortTerm(), -18.0, 0.1);

  auto connection = OpenRecordingsDatabase(Folder() + "/Velloran.db");
  const auto file = connection
                        ->PrepareStatement(
                            "SELECT filename, integrated, loudness_range, true_peak, seconds "
                            "FROM loudness_files")
                        ->ExecuteQueryPrepared();
  ASSERT_TRUE(file->Next());
  EXPECT_EQ(file->GetString(1), Rows().at(0).filename);
  EXPECT_NEAR(file->GetFloat(2), -18.0, 0.1);
  EXPECT_NEAR(file->GetFloat(3), 0.0, 0.1);
  EXPECT_NEAR(file->GetFloat(4), -18.0, 0.1);
  EXPECT_NEAR(file->GetFloat(5), Rows().at(0).duration, 0.06);
  const double ffmpeg = FfmpegIntegratedLoudness(Folder() + "/" + file->GetString(1));
  ASSERT_FALSE(std::isnan(ffmpeg));
  EXPECT_NEAR(file->GetFloat(2), ffmpeg, 0.1);
  EXPECT_FALSE(file->Next());  // the second file is still open

  const auto minutes =
      connection->PrepareStatement("SELECT COUNT(*) FROM loudness_minutes")->ExecuteQueryPrepared();
  ASSERT_TRUE(minutes->Next());
  EXPECT_GE(minutes->GetInt(1), 1);
}

}  // namespace
}  // namespace velloran::slots::test
