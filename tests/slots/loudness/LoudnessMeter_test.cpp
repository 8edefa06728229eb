// The loudness measurement against the EBU test signals (Tech 3341 case 1, Tech 3342 cases 1 to
// 3), generated here and fed as the pull thread feeds them, and against libebur128 measuring the
// same file, with the values read back from the side tables of a real database.
#include "slots/LoudnessMeter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/Clock.h"
#include "slots/RecordingsDatabase.h"
#include "support/TempDir.h"

namespace velloran::slots {
namespace {

constexpr uint32_t kRate = 48000;

// Stereo 1 kHz sine, one level per segment (dBFS, seconds).
std::vector<float> Sine(const std::vector<std::pair<double, double>>& segments) {
  std::vector<float> samples;
  size_t n = 0;
  for (const auto& [dbfs, seconds] : segments) {
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    const auto frames = static_cast<size_t>(seconds * kRate);
    for (size_t i = 0; i < frames; ++i, ++n) {
      const auto v = static_cast<float>(amplitude * std::sin(2 * M_PI * 1000.0 * n / kRate));
      samples.push_back(v);
      samples.push_back(v);
    }
  }
  return samples;
}

class LoudnessMeterTest : public ::testing::Test {
 protected:
  // Feeds samples in 50 ms blocks from frame `from` on, inside one file, never faster than the
  // worker measures (the ring holds ten seconds).
  void Record(LoudnessMeter& meter, const std::vector<float>& samples, int64_t from = 0) {
    meter.FileStarted(from, database_, "test.wav", EncodeDateTime(2026, 12, 11, 10, 0, 0, 0));
    const size_t frames = samples.size() / 2;
    for (size_t at = 0; at < frames; at += kRate / 20) {
      const auto n = static_cast<uint32_t>(std::min<size_t>(kRate / 20, frames - at));
      meter.Feed(samples.data() + 2 * at, n, from + static_cast<int64_t>(at));
      if (at % (4 * kRate) == 0) {
        ASSERT_TRUE(meter.WaitUntilIdle(60000));
      }
    }
    ASSERT_EQ(meter.DroppedFrames(), 0u);
    meter.FileEnded(from + static_cast<int64_t>(frames));
    ASSERT_TRUE(meter.WaitUntilIdle(60000));
  }

  std::shared_ptr<ISQLResultSet> Query(const std::string& sql) const {
    return OpenRecordingsDatabase(database_)->PrepareStatement(sql)->ExecuteQueryPrepared();
  }

  velloran::test::TempDir dir_;
  std::string database_ = dir_.File("Velloran.db");
};

TEST_F(LoudnessMeterTest, EbuTestSignalsGiveTheirLoudnessAndRange) {
  const struct {
    const char* name;
    std::vector<std::pair<double, double>> segments;
    double integrated;  // LUFS, +-0.1 (NAN: not checked)
    double range;       // LU, +-1 (NAN: not checked)
  } cases[] = {
      {"3341 case 1", {{-23, 20}}, -23.0, NAN},
      {"3342 case 1", {{-20, 20}, {-30, 20}}, NAN, 10},
      {"3342 case 2", {{-20, 20}, {-15, 20}}, NAN, 5},
      {"3342 case 3", {{-40, 20}, {-20, 20}}, NAN, 20},
  };
  for (const auto& c : cases) {
    const velloran::test::TempDir dir;
    database_ = dir.File("Velloran.db");
    {
      LoudnessMeter meter(kRate, "LoudnessTest");
      Record(meter, Sine(c.segments), 12345);
    }
    const auto row =
        Query("SELECT integrated, loudness_range, true_peak, seconds FROM loudness_files");
    ASSERT_TRUE(row->Next()) << c.name;
    if (!std::isnan(c.integrated)) {
      EXPECT_NEAR(row->GetFloat(1), c.integrated, 0.1) << c.name;
    }
    if (!std::isnan(c.range)) {
      EXPECT_NEAR(row->GetFloat(2), c.range, 1.0) << c.name;
    }
    EXPECT_NEAR(row->GetFloat(4), 40.0 - (c.segments.size() == 1 ? 20 : 0), 1e-6) << c.name;
  }
}

// A programme of noise changing level every few seconds, with pauses, in a file that starts
// off the meter's first 100 ms grid and ends inside a minute: the file's gated loudness and
// range and each minute's gated loudness are what libebur128 measures on the file's audio alone
// (its exact mode; the meter's histogram places gates and percentiles to 0.02 LU).
TEST_F(LoudnessMeterTest, AgreesWithLibebur128OnAProgrammeInAFileOffTheGrid) {
  const int64_t fileStart = 7777;
  const int64_t fileFrames = 150 * static_cast<int64_t>(kRate) + 1234;
  std::vector<float> samples;
  uint32_t seed = 12345;
  const double levels[] = {-18, -24, -31, -45, -12, -80, -27, -21, -36, -15};
  for (int64_t i = 0; i < fileStart + fileFrames; ++i) {
    const double level = levels[(i / (kRate * 7 / 2)) % 10];
    const double amplitude = std::pow(10.0, level / 20.0);
    for (int c = 0; c < 2; ++c) {
      seed = seed * 1664525u + 1013904223u;
      samples.push_back(
          static_cast<float>(amplitude * (static_cast<double>(seed) / 2147483648.0 - 1.0)));
    }
  }
  {
    LoudnessMeter meter(kRate, "LoudnessTest");
    meter.FileStarted(fileStart, database_, "test.wav", EncodeDateTime(2026, 12, 11, 10, 0, 0, 0));
    const int64_t frames = static_cast<int64_t>(samples.size() / 2);
    for (int64_t at = 0; at < frames; at += 1024) {
      const auto n = static_cast<uint32_t>(std::min<int64_t>(1024, frames - at));
      meter.Feed(samples.data() + 2 * at, n, at);
      if (at % (4 * kRate) < 1024) {
        ASSERT_TRUE(meter.WaitUntilIdle(60000));
      }
    }
    meter.FileEnded(frames);
    ASSERT_TRUE(meter.WaitUntilIdle(60000));
    ASSERT_EQ(meter.DroppedFrames(), 0u);
  }

  const auto measure = [&](int64_t from, int64_t count, double* range) {
    ebur128_state* state = ebur128_init(2, kRate, EBUR128_MODE_I | EBUR128_MODE_LRA);
    ebur128_add_frames_float(state, samples.data() + 2 * (fileStart + from),
                             static_cast<size_t>(count));
    double integrated = 0;
    ebur128_loudness_global(state, &integrated);
    if (range != nullptr) {
      ebur128_loudness_range(state, range);
    }
    ebur128_destroy(&state);
    return integrated;
  };
  double range = 0;
  const double integrated = measure(0, fileFrames, &range);
  const auto file = Query("SELECT integrated, loudness_range FROM loudness_files");
  ASSERT_TRUE(file->Next());
  EXPECT_NEAR(file->GetFloat(1), integrated, 0.02);
  EXPECT_NEAR(file->GetFloat(2), range, 0.05);
  EXPECT_GT(range, 5.0);  // the programme's levels spread, so the range is a real one

  const auto minutes = Query("SELECT minute, integrated FROM loudness_minutes ORDER BY minute");
  const int64_t minute = 60 * static_cast<int64_t>(kRate);
  for (int64_t m = 0; m * minute < fileFrames; ++m) {
    ASSERT_TRUE(minutes->Next()) << m;
    EXPECT_EQ(minutes->GetInt(1), m);
    EXPECT_NEAR(minutes->GetFloat(2),
                measure(m * minute, std::min(minute, fileFrames - m * minute), nullptr), 0.02)
        << m;
  }
  EXPECT_FALSE(minutes->Next());
}

// Minutes are counted from the file's start: a 150 s file has two whole minutes and a half
// one, each with its own start time; the true peak of a sine is its level.
TEST_F(LoudnessMeterTest, MinutesOfAFileAndTheirTimes) {
  {
    LoudnessMeter meter(kRate, "LoudnessTest");
    Record(meter, Sine({{-33, 60}, {-23, 60}, {-13, 30}}));
  }
  const auto rows = Query(
      "SELECT starttime, minute, integrated, shortterm_max, true_peak FROM loudness_minutes "
      "ORDER BY minute");
  const struct {
    const char* start;
    double integrated;
  } expected[] = {{"2026-12-11 10:00:00.000", -33},
                  {"2026-12-11 10:01:00.000", -23},
                  {"2026-12-11 10:02:00.000", -13}};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(rows->Next()) << i;
    EXPECT_EQ(rows->GetString(1), expected[i].start);
    EXPECT_EQ(rows->GetInt(2), i);
    EXPECT_NEAR(rows->GetFloat(3), expected[i].integrated, 0.1) << i;
    EXPECT_NEAR(rows->GetFloat(5), expected[i].integrated, 0.2) << i;  // dBTP = dBFS
  }
  EXPECT_FALSE(rows->Next());
}

// A block that does not fit the ring is left out of the measurement and counted; the file's
// row keeps its length and says how much of it was not measured, and the log says it once.
TEST_F(LoudnessMeterTest, AFullRingDropsMeasurementAndCountsIt) {
  const std::vector<float> tooLong =
      Sine({{-23, LoudnessMeter::kRingSeconds + 1}});  // one block, larger than the ring
  {
    LoudnessMeter meter(kRate, "LoudnessTest");
    meter.FileStarted(0, database_, "test.wav", EncodeDateTime(2026, 12, 11, 10, 0, 0, 0));
    meter.Feed(tooLong.data(), static_cast<uint32_t>(tooLong.size() / 2), 0);
    EXPECT_EQ(meter.DroppedFrames(), tooLong.size() / 2);
    const std::vector<float> more = Sine({{-23, 5}});
    meter.Feed(more.data(), static_cast<uint32_t>(more.size() / 2),
               static_cast<int64_t>(tooLong.size() / 2));
    meter.FileEnded(static_cast<int64_t>((tooLong.size() + more.size()) / 2));
    ASSERT_TRUE(meter.WaitUntilIdle(60000));
    EXPECT_EQ(meter.TakeReports(),
              std::vector<std::string>{
                  "Loudness of test.wav: 11.0 s not measured (the measurement fell behind; the "
                  "recording is whole)"});
  }
  const auto row = Query("SELECT integrated, seconds, dropped_seconds FROM loudness_files");
  ASSERT_TRUE(row->Next());
  EXPECT_NEAR(row->GetFloat(1), -23.0, 0.1);
  EXPECT_NEAR(row->GetFloat(2), LoudnessMeter::kRingSeconds + 1 + 5, 1e-6);
  EXPECT_NEAR(row->GetFloat(3), LoudnessMeter::kRingSeconds + 1, 1e-6);
}

}  // namespace
}  // namespace velloran::slots
