// The loudness of a real slot's recording: the generator's -18 dBFS tone through the engine
// into a WAV file, measured beside the pull thread, compared with FFmpeg's ebur128 filter on the
// file that was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <vector>

#include "SlotFixture.h"
#include "audio/generator/SignalGenerator.h"
#include "slots/LoudnessMeter.h"
#include "support/WavFile.h"

namespace velloran::slots::test {
namespace {

std::string CommandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
      output += buffer.data();
    }
    ::pclose(pipe);
  }
  return output;
}

// What FFmpeg's ebur128 filter measures on a file, read from the metadata it puts on each
// 100 ms frame (three decimals; its summary rounds to one): the short-term loudness of the 3 s
// ending with each frame, and the integrated loudness and loudness range after the last.
struct FfmpegLoudness {
  std::vector<double> shortTerm;  // one per 100 ms frame, in order
  double integrated = NAN;
  double range = NAN;
};

FfmpegLoudness MeasureWithFfmpeg(const std::string& path) {
  const std::string output =
      CommandOutput("ffmpeg -nostdin -hide_banner -nostats -i '" + path +
                    "' -af ebur128=metadata=1,ametadata=mode=print -f null - 2>&1");
  FfmpegLoudness result;
  const std::regex line(R"(lavfi\.r128\.(S|I|LRA)=(-?[0-9.]+))");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
       it != std::sregex_iterator(); ++it) {
    const std::string key = (*it)[1];
    const double value = std::stod((*it)[2]);
    if (key == "S") {
      result.shortTerm.push_back(value);
    } else if (key == "I") {
      result.integrated = value;
    } else {
      result.range = value;
    }
  }
  return result;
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
  const double ffmpeg = MeasureWithFfmpeg(Folder() + "/" + file->GetString(1)).integrated;
  ASSERT_FALSE(std::isnan(ffmpeg));
  EXPECT_NEAR(file->GetFloat(2), ffmpeg, 0.1);
  EXPECT_FALSE(file->Next());  // the second file is still open

  const auto minutes =
      connection->PrepareStatement("SELECT COUNT(*) FROM loudness_minutes")->ExecuteQueryPrepared();
  ASSERT_TRUE(minutes->Next());
  EXPECT_GE(minutes->GetInt(1), 1);
}

// The broadcasters' loudness test signals: stereo 1 kHz sines (the same on both channels) whose
// peak level steps through a sequence, with the integrated loudness (within 0.1 LU) or the
// loudness range (within 1 LU) a conforming meter reads from them. The first five test the
// integrated loudness and its gates (the -72 dBFS stretches lie below the absolute gate, the
// -36 dBFS ones below the relative gate), the last four the loudness range.
struct LoudnessCase {
  const char* name;
  std::vector<audio::generator::ToneStep> steps;
  double integrated;  // LUFS; NAN where none is given
  double range;       // LU; NAN where none is given
};

const std::vector<LoudnessCase>& LoudnessCases() {
  static const std::vector<LoudnessCase> cases = {
      {"integrated 1", {{-23, 20}}, -23, NAN},
      {"integrated 2", {{-33, 20}}, -33, NAN},
      {"integrated 3", {{-36, 10}, {-23, 60}, {-36, 10}}, -23, NAN},
      {"integrated 4", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23, NAN},
      {"integrated 5", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23, NAN},
      {"range 1", {{-20, 20}, {-30, 20}}, NAN, 10},
      {"range 2", {{-20, 20}, {-15, 20}}, NAN, 5},
      {"range 3", {{-40, 20}, {-20, 20}}, NAN, 20},
      {"range 4", {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, NAN, 15},
  };
  return cases;
}

// Each signal through a real slot at 44.1 kHz into a 16-bit WAV file, and what the slot's
// meter wrote for that file held to the values above and to FFmpeg's ebur128 filter on the
// file written. The file also holds the input's priming silence before the signal and
// silence after it; both meters measure the same file, so they see the same.
TEST_F(SlotLoudnessTest, TheLoudnessTestSignalsMeasureAsExpectedAndAgreeWithFfmpeg) {
  using audio::generator::SignalGenerator;
  struct Restore {
    ~Restore() { SignalGenerator::SetToneProgram({}); }
  } restore;
  ScopedTimeZone utc("UTC0");
  for (const LoudnessCase& c : LoudnessCases()) {
    SCOPED_TRACE(c.name);
    slot_.reset();
    std::filesystem::remove_all(Folder());
    double seconds = 0;
    double loudest = -HUGE_VAL;
    for (const auto& step : c.steps) {
      seconds += step.seconds;
      loudest = std::max(loudest, step.levelDb);
    }
    // The first file ends at the next two-minute boundary: the slot starts so that it holds
    // the signal and a few seconds after it.
    const int fileSeconds = static_cast<int>(std::ceil(seconds)) + 5;
    SetLocalTime(2026, 12, 11, 10, (120 - fileSeconds) / 60, (120 - fileSeconds) % 60);
    SignalGenerator::SetToneProgram(c.steps);
    TSlotInfo& slot = MakeSlot(
        "Source=Soundcard\nDevice=GEN:tone\nFormat=wav16\nSamplerate=44100\nFlatFilenames=on\n"
        "TimeSlotLength=2\n");
    // Never faster than the meter's worker (its ring holds ten seconds).
    for (int second = 0; second < fileSeconds + 3; second += 3) {
      Run(3000);
      ASSERT_TRUE(slot.WaitForLoudness(30000));
    }
    ASSERT_EQ(slot.Loudness()->DroppedFrames(), 0u);

    auto connection = OpenRecordingsDatabase(Folder() + "/Velloran.db");
    const auto file = connection
                          ->PrepareStatement(
                              "SELECT filename, integrated, loudness_range, true_peak, seconds "
                              "FROM loudness_files")
                          ->ExecuteQueryPrepared();
    ASSERT_TRUE(file->Next());
    const std::string path = Folder() + "/" + file->GetString(1);
    const double integrated = file->GetFloat(2);
    const double range = file->GetFloat(3);
    const double truePeak = file->GetFloat(4);
    EXPECT_NEAR(file->GetFloat(5), fileSeconds, 0.5);

    // Where the signal begins in the file: its first sample that is not silent.
    const auto wav = velloran::test::ReadWav(path);
    ASSERT_TRUE(wav.ok);
    ASSERT_EQ(wav.sampleRate, 44100u);
    const auto first =
        std::find_if(wav.samples.begin(), wav.samples.end(), [](int16_t v) { return v != 0; });
    ASSERT_NE(first, wav.samples.end());
    const double signalStart =
        static_cast<double>((first - wav.samples.begin()) / 2) / wav.sampleRate;

    const FfmpegLoudness ffmpeg = MeasureWithFfmpeg(path);
    ASSERT_FALSE(ffmpeg.shortTerm.empty());
    EXPECT_NEAR(integrated, ffmpeg.integrated, 0.1);
    if (!std::isnan(c.integrated)) {
      EXPECT_NEAR(integrated, c.integrated, 0.1);
    }
    // The range of a single level comes only from the 3 s windows reaching over the signal's
    // edges into the silence around it. Ours takes a window every second, FFmpeg's filter one
    // every 100 ms, so those few edge windows weigh differently in the percentiles (1.55 and
    // 1.76 LU on a 20 s tone), and these signals come with no expected range. Where the signal
    // has levels of its own, both read them alike (within 0.01 LU).
    if (c.steps.size() > 1) {
      EXPECT_NEAR(range, ffmpeg.range, 0.1);
    }
    if (!std::isnan(c.range)) {
      EXPECT_NEAR(range, c.range, 1.0);
    }
    // A 1 kHz sine at 44.1 kHz has its true peak at its sample peak, within a few thousandths
    // of a dB.
    EXPECT_NEAR(truePeak, loudest, 0.05);

    // The short-term maximum of each minute of the file. The rows count minutes from the
    // file's first frame; FFmpeg's frames are 100 ms from the same frame, and its value on
    // frame n is of the 3 s ending with it, so frames 600 k to 600 k + 599 end in minute k.
    // Only minutes holding at least 10 s of the signal are compared: their maximum then lies on
    // a level held longer than 3 s, the same whichever 100 ms steps measure it (ours are counted
    // from the first frame measured, FFmpeg's from the file's first).
    int compared = 0;
    auto statement = connection->PrepareStatement(
        "SELECT minute, shortterm_max FROM loudness_minutes WHERE filename = :f ORDER BY minute");
    statement->SetStringByName("f", file->GetString(1));
    const auto rows = statement->ExecuteQueryPrepared();
    while (rows->Next()) {
      const auto minute = static_cast<size_t>(rows->GetInt(1));
      const double from = std::max(signalStart, 60.0 * static_cast<double>(minute));
      const double to = std::min(signalStart + seconds, 60.0 * static_cast<double>(minute + 1));
      if (to - from < 10) {
        continue;
      }
      ASSERT_FALSE(rows->IsNull(2)) << "minute " << minute;
      const auto begin = ffmpeg.shortTerm.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                        minute * 600, ffmpeg.shortTerm.size()));
      const auto end = ffmpeg.shortTerm.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                      minute * 600 + 600, ffmpeg.shortTerm.size()));
      ASSERT_NE(begin, end);
      const double ffmpegMax = *std::max_element(begin, end);
      EXPECT_NEAR(rows->GetFloat(2), ffmpegMax, 0.2) << "minute " << minute;
      ++compared;
    }
    EXPECT_GE(compared, 1);
  }
}

}  // namespace
}  // namespace velloran::slots::test
