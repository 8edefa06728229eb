// Range exports from a real slot's recordings (the generator's sample ramp into 1-minute WAV
// files, manual clock) and from hand-made files where the case needs exact start times.
#include "slots/RangeExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/encode/WavWriter.h"
#include "core/Error.h"
#include "slots/slot/integration/SlotFixture.h"
#include "support/AudioDecode.h"
#include "support/WaitUntil.h"

namespace velloran::slots {
namespace {

using test::ScopedTimeZone;

constexpr uint32_t kRate = 44100;

class RangeExportTest : public test::SlotFixture {
 protected:
  // Records the ramp from 14:00:30 local time for ms and closes the slot (files finished).
  void RecordRamp(uint64_t ms) {
    SetLocalTime(2026, 12, 10, 14, 0, 30);
    // A queue longer than the recording: the manual clock runs far ahead of the writer thread.
    MakeSlot(
        "Source=Soundcard\nDevice=GEN:ramp\nFormat=wav16\nTimeSlotLength=1\n"
        "EncoderQueueLength=300000\n");
    Run(ms);
    slot_.reset();
    // The encoders' writer threads finish the files on their own: wait until each file holds
    // the samples its row counts.
    for (const Row& row : Rows()) {
      const std::string path = Folder() + "/" + row.filename;
      const auto bytes = static_cast<uintmax_t>(audio::WavWriter::kHeaderSize +
                                                (std::llround(row.duration * kRate) - 1) * 4);
      EXPECT_TRUE(velloran::test::WaitUntil(
          [&] {
            std::error_code ec;
            return std::filesystem::file_size(path, ec) >= bytes && !ec;
          },
          30000))
          << path;
    }
  }

  struct Result {
    std::string bytes;
    std::vector<TExportGap> gaps;
    int64_t size = 0;
  };
  Result Export(const std::string& start, const std::string& end,
                TExportFormat format = TExportFormat::efWav) {
    const auto connection = OpenRecordingsDatabase(Folder() + "/Velloran.db");
    TRangeExport exporter(*connection, Folder(), ParseExportRange(start, end), format);
    Result result;
    result.gaps = exporter.Gaps();
    result.size = exporter.Size();
    char buffer[10000];
    for (size_t got; (got = exporter.Read(buffer, sizeof buffer)) > 0;) {
      result.bytes.append(buffer, got);
    }
    return result;
  }

  // The samples of a WAV export (16-bit stereo after a 44-byte header).
  static std::vector<int16_t> Samples(const std::string& wav) {
    std::vector<int16_t> samples((wav.size() - 44) / 2);
    std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);
    return samples;
  }

  // Index of the first frame in [from, to) where the ramp does not step by one, or -1.
  static int64_t RampBreak(const std::vector<int16_t>& s, size_t from, size_t to) {
    for (size_t f = from + 1; f < to; ++f) {
      if (s[2 * f] != s[2 * f + 1] || static_cast<uint16_t>(s[2 * f] - s[2 * (f - 1)]) != 1) {
        return static_cast<int64_t>(f);
      }
    }
    return -1;
  }

  // A hand-made WAV file of seconds of one constant value, with its database row.
  void AddConstantFile(const std::string& start, double seconds, int16_t value,
                       const std::string& name) {
    std::filesystem::create_directories(Folder());
    audio::WavWriter writer(kRate, 2, {});
    ASSERT_EQ(writer.Open(Folder() + "/" + name), 0);
    std::vector<int16_t> samples(static_cast<size_t>(seconds * kRate) * 2, value);
    size_t written = 0;
    writer.Write(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2, &written);
    writer.Finish();
    const auto connection = OpenRecordingsDatabase(Folder() + "/Velloran.db");
    connection
        ->PrepareStatement("INSERT INTO recordings (starttime, duration, filename) VALUES ('" +
                           start + "', " + std::to_string(seconds) + ", '" + name + "')")
        ->ExecuteUpdatePrepared();
  }
};

TEST_F(RangeExportTest, RangeAcrossFileBoundariesIsTheRampUnbrokenAndExactlyAsLong) {
  ScopedTimeZone zone("Europe/Berlin");
  RecordRamp(200'000);  // files from 14:00:30, 14:01, 14:02, 14:03
  ASSERT_GE(Files().size(), 4u);
  // Across one boundary, and from inside the first (unaligned) file across two.
  for (const auto& [start, end] : std::vector<std::pair<std::string, std::string>>{
           {"2026-12-10T14:01:30", "2026-12-10T14:02:30"},
           {"2026-12-10T14:00:45", "2026-12-10T14:03:10.5"}}) {
    const Result result = Export(start, end);
    const int64_t frames = std::llround(
        (ParseExportRange(start, end).endMillis - ParseExportRange(start, end).startMillis) * 44.1);
    EXPECT_EQ(result.size, static_cast<int64_t>(result.bytes.size())) << start;
    ASSERT_EQ(result.bytes.size(), 44 + static_cast<size_t>(frames) * 4) << start;
    EXPECT_TRUE(result.gaps.empty()) << start;
    const std::vector<int16_t> s = Samples(result.bytes);
    EXPECT_EQ(RampBreak(s, 0, static_cast<size_t>(frames)), -1) << start;
  }
}

TEST_F(RangeExportTest, MissingRecordingIsSilenceListedAsAGap) {
  ScopedTimeZone zone("Europe/Berlin");
  RecordRamp(200'000);
  const std::vector<std::string> files = Files();
  ASSERT_GE(files.size(), 4u);
  std::filesystem::remove(Folder() + "/" + files[2]);  // the file of 14:02
  const Result result = Export("2026-12-10T14:01:30", "2026-12-10T14:03:30");
  ASSERT_EQ(result.bytes.size(), 44 + 120u * kRate * 4);
  ASSERT_EQ(result.gaps.size(), 1u);
  const int64_t start = ParseExportRange("2026-12-10T14:02:00", "2026-12-10T14:03:00").startMillis;
  EXPECT_NEAR(static_cast<double>(result.gaps[0].startMillis), static_cast<double>(start), 1000);
  EXPECT_NEAR(static_cast<double>(result.gaps[0].endMillis), static_cast<double>(start + 60000),
              1000);
  EXPECT_EQ(FormatExportGaps(result.gaps).substr(0, 20), "2026-12-10T14:02:00.");
  const std::vector<int16_t> s = Samples(result.bytes);
  const size_t gapFrom = 31 * kRate;  // 14:02:01 .. 14:02:59 lies inside the gap
  const size_t gapTo = 89 * kRate;
  EXPECT_EQ(RampBreak(s, 0, 29 * kRate), -1);
  EXPECT_EQ(RampBreak(s, 91 * kRate, 120 * kRate), -1);
  EXPECT_TRUE(std::all_of(s.begin() + 2 * gapFrom, s.begin() + 2 * gapTo,
                          [](int16_t v) { return v == 0; }));
}

TEST_F(RangeExportTest, Mp3ExportDecodesToTheAskedLength) {
  ScopedTimeZone zone("Europe/Berlin");
  RecordRamp(100'000);
  const Result result = Export("2026-12-10T14:00:40", "2026-12-10T14:01:20", TExportFormat::efMp3);
  EXPECT_EQ(result.size, -1);
  const std::string path = dir_.File("range.mp3");
  std::ofstream(path, std::ios::binary) << result.bytes;
  const velloran::test::DecodedAudio audio = velloran::test::DecodeAudio(path);
  ASSERT_EQ(audio.sampleRate, kRate);
  ASSERT_EQ(audio.channels, 2);
  const double frames = static_cast<double>(audio.samples.size()) / 2;
  // The stream's info frame tells decoders LAME's delay and padding: not a frame more or less.
  EXPECT_EQ(frames, 40.0 * kRate);
}

TEST_F(RangeExportTest, RepeatedAutumnHourExportsBothPassesInRecordingOrder) {
  ScopedTimeZone zone("Europe/Berlin");  // 03:00 CEST turns into 02:00 CET on 2026-10-25
  AddConstantFile("2026-10-25 02:59:50.000", 10, 1000, "first-pass.wav");
  AddConstantFile("2026-10-25 02:00:00.000", 10, 2000, "second-pass.wav");
  // A local start in that hour is its first pass, a local end its second.
  const Result result = Export("2026-10-25T02:59:55", "2026-10-25T02:00:05");
  ASSERT_EQ(result.bytes.size(), 44 + 10u * kRate * 4);
  EXPECT_TRUE(result.gaps.empty());
  const std::vector<int16_t> s = Samples(result.bytes);
  const std::vector<int16_t> expected = {1000, 1000, 2000, 2000};
  const std::vector<int16_t> got = {s.at(0), s.at(2 * 5 * kRate - 1), s.at(2 * 5 * kRate),
                                    s.at(s.size() - 1)};
  EXPECT_EQ(got, expected);
}

TEST(ExportRangeTest, TextsAndTheirErrors) {
  ScopedTimeZone zone("Europe/Berlin");
  struct Case {
    const char* start;
    const char* end;
    int64_t seconds;    // the range's length, or -1 for an error
    const char* error;  // part of the message
  };
  const Case cases[] = {
      {"2026-12-10T14:32:00", "2026-12-10T15:00:00", 1680, ""},
      {"2026-12-10 14:32", "2026-12-11T14:32:00", 86400, ""},              // exactly 24 hours
      {"2026-12-10T13:32:00Z", "2026-12-10T14:33:00+01:00", 60, ""},       // offsets, "Z"
      {"2026-12-10T14:32:00 01:00", "2026-12-10T14:33:00+01:00", 60, ""},  // "+" as blank
      {"2026-03-29T01:59:00", "2026-03-29T02:30:00", 1860, ""},  // no 02:30: read as 03:30
      {"2026-12-10T14:32:00", "2026-12-10T14:32:00", -1, "after the start"},
      {"2026-12-10T15:00:00", "2026-12-10T14:00:00", -1, "after the start"},
      {"2026-12-10T14:00:00", "2026-12-11T14:00:01", -1, "longer than 24 hours"},
      {"yesterday", "2026-12-10T14:00:00", -1, "Invalid start"},
      {"2026-12-10T14:00:00", "2026-13-10T14:00:00", -1, "Invalid end"},
      {"2026-12-10T14:00:00", "2026-12-10T15:00:00+1", -1, "Invalid end"},
  };
  for (const Case& c : cases) {
    try {
      const TExportRange range = ParseExportRange(c.start, c.end);
      EXPECT_EQ((range.endMillis - range.startMillis) / 1000, c.seconds) << c.start << " " << c.end;
    } catch (const Error& e) {
      EXPECT_EQ(c.seconds, -1) << c.start << " " << c.end << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(
      ExportFileName("Studio/A", ParseExportRange("2026-12-10T14:32:00", "2026-12-10T15:00:00"),
                     TExportFormat::efMp3),
      "Studio_A_2026-12-10_14-32-00_2026-12-10_15-00-00.mp3");
}

}  // namespace
}  // namespace velloran::slots
