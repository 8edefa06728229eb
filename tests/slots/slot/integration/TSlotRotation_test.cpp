#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "SlotFixture.h"
#include "audio/generator/SignalGenerator.h"
#include "core/Paths.h"
#include "slots/ContinuityReport.h"
#include "slots/RecordingsDatabase.h"
#include "support/WavFile.h"

namespace velloran::slots::test {
namespace {

using SlotRotationTest = SlotFixture;

// The encoder queue holds ten minutes: the manual clock runs the pull far faster than real time,
// and the writer thread must not drop what it has not written yet.
constexpr const char* kRampWav =
    "Source=Soundcard\nDevice=GEN:ramp\nFormat=wav16\nEncoderQueueLength=600000\n";

// Frames by which file b overlaps the end of file a (0 = seamless), from the ramp values;
// a negative result means samples are missing between them.
int64_t RampOverlap(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  const auto last = static_cast<uint16_t>(a[a.size() - 2]);
  const auto first = static_cast<uint16_t>(b[0]);
  const auto expected = static_cast<uint16_t>(last + 1);
  return static_cast<int16_t>(static_cast<uint16_t>(expected - first));
}

// Breaks of the ramp inside one file (left channel; both channels carry the same ramp). The
// silence before the input's first block (the first file's start) does not count.
int RampBreaks(const std::vector<int16_t>& samples) {
  int breaks = 0;
  size_t start = 0;
  while (start + 2 < samples.size() && samples[start] == 0 && samples[start + 2] == 0) {
    start += 2;
  }
  for (size_t i = start + 2; i + 1 < samples.size(); i += 2) {
    if (static_cast<uint16_t>(samples[i]) != static_cast<uint16_t>(samples[i - 2] + 1) ||
        samples[i] != samples[i + 1]) {
      ++breaks;
    }
  }
  return breaks;
}

TEST_F(SlotRotationTest, MinuteFilesOfTheRampAreCutAtTheirSecond) {
  SetLocalTime(2024, 3, 5, 13, 59, 58);
  MakeSlot(std::string(kRampWav) + "TimeSlotLength=1\n");
  Run(5 * 60'000 + 10'000);
  std::vector<std::string> expected = {"2024/03/05/2024-03-05-13-59-58.wav"};
  for (int minute = 0; minute <= 5; ++minute) {
    expected.push_back("2024/03/05/2024-03-05-14-0" + std::to_string(minute) + "-00.wav");
  }
  slot_.reset();  // closes the last file
  ASSERT_EQ(Files(), expected);
  std::vector<velloran::test::WavInfo> wavs;
  for (const std::string& name : expected) {
    wavs.push_back(velloran::test::ReadWav(Folder() + "/" + name));
    ASSERT_TRUE(wavs.back().ok) << name;
    EXPECT_EQ(wavs.back().sampleRate, 44100u);
    EXPECT_EQ(wavs.back().channels, 2u);
    EXPECT_EQ(wavs.back().bitsPerSample, 16u);
    EXPECT_EQ(RampBreaks(wavs.back().samples), 0) << name;
  }
  // The ramp started with the input at 13:59:58.000: the sample captured at hh:mm:00 has the
  // ramp value of that many frames later. Each file after the first begins with it (1 ms is
  // 44 frames), the previous one ends with the frame before, and a whole minute holds exactly
  // a minute of frames.
  for (size_t i = 1; i < wavs.size(); ++i) {
    const uint64_t capturedAt = (2 + 60 * (i - 1)) * 44100;
    const auto first = static_cast<uint16_t>(wavs[i].samples[0]);
    const auto expectedFirst =
        static_cast<uint16_t>(audio::generator::SignalGenerator::RampValue(capturedAt));
    EXPECT_LE(std::abs(static_cast<int16_t>(static_cast<uint16_t>(first - expectedFirst))), 44)
        << expected[i];
    EXPECT_EQ(RampOverlap(wavs[i - 1].samples, wavs[i].samples), 0) << expected[i];
    if (i + 1 < wavs.size()) {
      EXPECT_EQ(wavs[i].samples.size(), 2u * 60 * 44100) << expected[i];
    }
  }
  // One row per file: its start time, its relative name and the duration written at its end.
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), expected.size());
  EXPECT_EQ(rows[0].starttime, "2024-03-05 13:59:58.100");
  // The row is written once the pull has passed the boundary frame (the input's latency later).
  EXPECT_GE(rows[1].starttime, "2024-03-05 14:00:00.000");
  EXPECT_LE(rows[1].starttime, "2024-03-05 14:00:00.500");
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].filename, expected[i]);
    ASSERT_TRUE(rows[i].hasDuration) << expected[i];
    EXPECT_NEAR(rows[i].duration, static_cast<double>(wavs[i].samples.size()) / 2 / 44100, 1e-6);
  }
  // Each file's record: the capture time of its first sample (its named second after the
  // first), the capture time after its last (where the next one begins), its frames and rate,
  // no gaps, and how it ended.
  const std::vector<ContinuityRecord> records = Records();
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 0; i < records.size(); ++i) {
    ASSERT_TRUE(records[i].known) << expected[i];
    EXPECT_EQ(records[i].frames, static_cast<int64_t>(wavs[i].samples.size() / 2)) << expected[i];
    EXPECT_EQ(records[i].sampleRate, 44100);
    EXPECT_TRUE(records[i].gaps.empty()) << expected[i];
    EXPECT_EQ(records[i].ending, i + 1 < records.size() ? "boundary" : "stop") << expected[i];
    if (i + 1 < records.size()) {
      EXPECT_EQ(records[i].endSample, records[i + 1].firstSample) << expected[i];
    }
    if (i > 0) {
      const TDateTime named = EncodeDateTime(2024, 3, 5, 14, static_cast<int>(i - 1), 0, 0);
      // Measured: the capture clock counts whole milliseconds, and the record keeps them.
      EXPECT_LE(std::abs(records[i].firstSample - named) * 86400.0, 0.0015) << expected[i];
    }
  }
}

// A sound card whose clock runs 0.3 % fast: the slot resamples its input to hold its latency,
// and every file still starts with the sample captured at its named second, within 1 ms (the
// ramp's value tells which card frame that was), and follows the previous one without a gap or
// a repeated frame (each output frame steps the resampled ramp by about 1.003).
TEST_F(SlotRotationTest, MinuteFilesOfADriftingCardAreCutAtTheirSecond) {
  constexpr int32_t kPpm = 3000;
  audio::generator::SignalGenerator::SetClockErrorPpm(kPpm);
  struct Restore {
    ~Restore() { audio::generator::SignalGenerator::SetClockErrorPpm(0); }
  } restore;
  SetLocalTime(2024, 3, 5, 13, 59, 58);
  MakeSlot(std::string(kRampWav) + "TimeSlotLength=1\nFlatFilenames=on\n");
  Run(3 * 60'000 + 10'000);
  slot_.reset();
  std::vector<std::string> expected = {"2024-03-05-13-59-58.wav"};
  for (int minute = 0; minute <= 3; ++minute) {
    expected.push_back("2024-03-05-14-0" + std::to_string(minute) + "-00.wav");
  }
  ASSERT_EQ(Files(), expected);
  const std::vector<ContinuityRecord> records = Records();
  ASSERT_EQ(records.size(), expected.size());
  const double cardRate = 44100.0 * (1.0 + kPpm / 1e6);
  std::vector<int16_t> previous;
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto wav = velloran::test::ReadWav(Folder() + "/" + expected[i]);
    ASSERT_TRUE(wav.ok) << expected[i];
    EXPECT_EQ(records[i].frames, static_cast<int64_t>(wav.samples.size() / 2)) << expected[i];
    if (i > 0) {
      const auto capturedAt = static_cast<uint64_t>(std::llround((2 + 60 * (i - 1)) * cardRate));
      const auto first = static_cast<uint16_t>(wav.samples[0]);
      const auto expectedFirst =
          static_cast<uint16_t>(audio::generator::SignalGenerator::RampValue(capturedAt));
      const auto off = static_cast<int16_t>(static_cast<uint16_t>(first - expectedFirst));
      EXPECT_LE(std::abs(off), 45) << expected[i] << " off " << off;
      const auto step = static_cast<int16_t>(
          static_cast<uint16_t>(first - static_cast<uint16_t>(previous[previous.size() - 2])));
      EXPECT_GE(step, 1) << expected[i];
      EXPECT_LE(step, 2) << expected[i];
      const TDateTime named = EncodeDateTime(2024, 3, 5, 14, static_cast<int>(i - 1), 0, 0);
      // Measured: the capture clock counts whole milliseconds, and the record keeps them.
      EXPECT_LE(std::abs(records[i].firstSample - named) * 86400.0, 0.0015) << expected[i];
    }
    previous = wav.samples;
  }
}

// The input stalls for 300 ms in the middle of a minute, in the two ways a capture stalls: a
// card that loses that time (the ramp jumps over it), and an audio server that is held up and
// then hands over what it owes at once (the ramp goes on whole). Either way the mix plays
// silence while the input is dry; the file's record holds it as a gap of that length at the
// stall, the time the file covers tells how much of its length is audio, and the report
// finds the joins continuous: the silence explains the file, with no phantom overlap.
TEST_F(SlotRotationTest, AStalledInputIsAGapInItsFileThatExplainsItsLength) {
  for (const bool lost : {true, false}) {
    SCOPED_TRACE(lost ? "the card lost the time" : "the server delivered it late");
    std::filesystem::remove_all(Folder());
    SetLocalTime(2024, 3, 5, 13, 59, 58);
    MakeSlot(std::string(kRampWav) + "TimeSlotLength=1\nFlatFilenames=on\n");
    Run(32'000);  // to 14:00:30
    pumpGenerators_ = false;
    Run(300);
    if (lost) {
      for (const auto& generator : catalogue_->GeneratorDevices()) {
        generator->SkipDue();
      }
    }
    pumpGenerators_ = true;
    Run(100'000);  // to 14:02:10
    slot_.reset();
    const std::vector<std::string> expected = {"2024-03-05-13-59-58.wav", "2024-03-05-14-00-00.wav",
                                               "2024-03-05-14-01-00.wav",
                                               "2024-03-05-14-02-00.wav"};
    ASSERT_EQ(Files(), expected);
    const std::vector<ContinuityRecord> records = Records();
    ASSERT_EQ(records.size(), expected.size());
    const ContinuityRecord& stalled = records[1];
    ASSERT_EQ(stalled.gaps.size(), 1u);
    EXPECT_EQ(stalled.gaps[0].kind, "input ran dry");
    const TDateTime stall = EncodeDateTime(2024, 3, 5, 14, 0, 30, 0);
    // The silence begins where the input's audio in hand ran out, a fraction of a second in.
    EXPECT_GE(stalled.gaps[0].at, stall);
    EXPECT_LE((stalled.gaps[0].at - stall) * 86400.0, 0.3);
    const double length = static_cast<double>(stalled.frames) / stalled.sampleRate;
    const double covered = (stalled.endSample - stalled.firstSample) * 86400.0;
    if (lost) {
      // Silence in the lost time's place: the file covers its length.
      EXPECT_NEAR(stalled.gaps[0].seconds, 0.3, 0.01);
      EXPECT_NEAR(length - covered, 0.0, 0.0015);
    } else {
      // All the audio is in the file, the silence on top of it.
      EXPECT_GT(stalled.gaps[0].seconds, 0.0);
      EXPECT_NEAR(length - covered, stalled.gaps[0].seconds, 0.0015);
    }
    for (size_t i = 0; i < records.size(); ++i) {
      if (i != 1) {
        EXPECT_TRUE(records[i].gaps.empty()) << expected[i];
      }
    }
    auto connection = OpenRecordingsDatabase(Folder() + "/Velloran.db");
    const ContinuityReport report =
        BuildContinuityReport(*connection, EncodeDateTime(2024, 3, 5, 0, 0, 0, 0),
                              EncodeDateTime(2024, 3, 6, 0, 0, 0, 0));
    ASSERT_EQ(report.joins.size(), 3u);
    for (const ContinuityReportJoin& join : report.joins) {
      EXPECT_EQ(join.seconds, 0.0) << FormatContinuityTable(report);
    }
    EXPECT_TRUE(report.HasGap());
    const std::string table = FormatContinuityTable(report);
    EXPECT_NE(table.find("input ran dry"), std::string::npos) << table;
    EXPECT_NE(table.find("Gaps: 1"), std::string::npos) << table;
  }
}

// A source that delivers 5 % slower than its nominal rate (a stream whose server cannot keep
// up): the input runs dry again and again, and the mix plays silence each time. Every such
// silence is a gap of the file it is in, named and as long as the silence the file holds; the
// report calls the file gapped, and the log's count of under-runs is the record's.
TEST_F(SlotRotationTest, ASlowInputRunsDryAndEverySilenceIsInTheRecord) {
  audio::generator::SignalGenerator::SetClockErrorPpm(-50'000);
  struct Restore {
    ~Restore() { audio::generator::SignalGenerator::SetClockErrorPpm(0); }
  } restore;
  SetLocalTime(2024, 3, 5, 13, 59, 58);
  MakeSlot(std::string(kRampWav) + "TimeSlotLength=1\nFlatFilenames=on\n");
  Run(2 * 60'000 + 10'000);
  slot_.reset();
  const std::vector<std::string> expected = {"2024-03-05-13-59-58.wav", "2024-03-05-14-00-00.wav",
                                             "2024-03-05-14-01-00.wav", "2024-03-05-14-02-00.wav"};
  ASSERT_EQ(Files(), expected);
  const std::vector<ContinuityRecord> records = Records();
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 1; i + 1 < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    const auto wav = velloran::test::ReadWav(Folder() + "/" + expected[i]);
    ASSERT_TRUE(wav.ok);
    // The silences in the file: runs of frames that are zero on both channels (the ramp itself
    // passes zero once in 65 536 frames, never twice in a row).
    double silence = 0;
    int silences = 0;
    size_t run = 0;
    for (size_t f = 0; f * 2 + 1 < wav.samples.size(); ++f) {
      const bool zero = wav.samples[f * 2] == 0 && wav.samples[f * 2 + 1] == 0;
      const bool last = (f + 1) * 2 + 1 >= wav.samples.size();
      run = zero ? run + 1 : 0;
      if (run > 1 && (last || !(wav.samples[f * 2 + 2] == 0 && wav.samples[f * 2 + 3] == 0))) {
        silence += static_cast<double>(run) / 44100;
        ++silences;
      }
    }
    double gapped = 0;
    for (const ContinuityGap& gap : records[i].gaps) {
      EXPECT_EQ(gap.kind, "input ran dry");
      gapped += gap.seconds;
    }
    EXPECT_GE(silences, 10);
    EXPECT_NEAR(gapped, silence, 0.01);
    // The log's line for the file counts the same under-runs.
    const std::string said = "File " + Folder() + "/" + expected[i] +
                             " has gaps: " + std::to_string(records[i].gaps.size()) +
                             " times the input ran dry";
    EXPECT_NE(std::find(log_.begin(), log_.end(), "Slot 1: " + said), log_.end()) << said;
  }
  // The report (what -report's exit status and the calendar's marks come from) finds them.
  auto connection = OpenRecordingsDatabase(Folder() + "/Velloran.db");
  const ContinuityReport report = BuildContinuityReport(
      *connection, EncodeDateTime(2024, 3, 5, 0, 0, 0, 0), EncodeDateTime(2024, 3, 6, 0, 0, 0, 0));
  EXPECT_TRUE(report.HasGap());
  ASSERT_EQ(report.files.size(), expected.size());
  EXPECT_EQ(report.files[1].gaps.size(), records[1].gaps.size());
  for (const ContinuityReportJoin& join : report.joins) {
    EXPECT_EQ(join.seconds, 0.0) << FormatContinuityTable(report);
  }
}

// The card loses 30 ms just before a boundary, after the cut has been fixed: the frame the next
// file starts with was captured 30 ms after its named second, and its record says so (the
// ramp's value tells which frame it is), while the file before it states the extra 30 ms it
// covers.
TEST_F(SlotRotationTest, AFileThatStartsWithALaterCaptureStatesItsMeasuredFirstSample) {
  SetLocalTime(2024, 3, 5, 13, 59, 58);
  MakeSlot(std::string(kRampWav) + "TimeSlotLength=1\nFlatFilenames=on\n");
  Run(61'900);  // to 14:00:59.900
  pumpGenerators_ = false;
  Run(30, 10);
  for (const auto& generator : catalogue_->GeneratorDevices()) {
    generator->SkipDue();
  }
  pumpGenerators_ = true;
  Run(30'000);
  slot_.reset();
  const std::vector<std::string> expected = {"2024-03-05-13-59-58.wav", "2024-03-05-14-00-00.wav",
                                             "2024-03-05-14-01-00.wav"};
  ASSERT_EQ(Files(), expected);
  const std::vector<ContinuityRecord> records = Records();
  ASSERT_EQ(records.size(), expected.size());
  const auto wav = velloran::test::ReadWav(Folder() + "/" + expected[2]);
  ASSERT_TRUE(wav.ok);
  // The generator started at 13:59:58: its frame captured at 14:01:00.030 is 62.030 s in.
  const auto capturedLate = static_cast<uint64_t>(62.030 * 44100);
  EXPECT_EQ(static_cast<uint16_t>(wav.samples[0]),
            static_cast<uint16_t>(audio::generator::SignalGenerator::RampValue(capturedLate)));
  const TDateTime named = EncodeDateTime(2024, 3, 5, 14, 1, 0, 0);
  EXPECT_NEAR((records[2].firstSample - named) * 86400.0, 0.030, 0.0015);
  EXPECT_EQ(records[1].endSample, records[2].firstSample);
  EXPECT_EQ(records[1].frames, 60 * 44100);
  EXPECT_NEAR((records[1].endSample - records[1].firstSample) * 86400.0, 60.030, 0.0015);
}

TEST_F(SlotRotationTest, OffsetsShiftTheBoundaries) {
  struct Case {
    int offset;
    int h, n, s;  // start
    const char* second;
  };
  const std::vector<Case> cases = {
      {300, 14, 4, 58, "2024-03-05-14-05-00.wav"},
      {-60, 13, 58, 58, "2024-03-05-13-59-00.wav"},
  };
  for (const Case& c : cases) {
    SetLocalTime(2024, 3, 5, c.h, c.n, c.s);
    MakeSlot(std::string(kRampWav) +
             "FlatFilenames=on\nTimeSlotOffset=" + std::to_string(c.offset) + "\n");
    Run(4000);
    slot_.reset();
    const std::vector<std::string> files = Files();
    ASSERT_EQ(files.size(), 2u) << c.offset;
    EXPECT_EQ(files[1], c.second);
    std::filesystem::remove_all(Folder());
  }
}

TEST_F(SlotRotationTest, UnalignedFilesDriftWithTheStart) {
  SetLocalTime(2024, 3, 5, 10, 0, 30);
  MakeSlot(std::string(kRampWav) + "FlatFilenames=on\nTimeSlotAlign=off\nTimeSlotLength=1\n");
  Run(125'000);
  slot_.reset();
  const std::vector<std::string> expected = {"2024-03-05-10-00-30.wav", "2024-03-05-10-01-30.wav",
                                             "2024-03-05-10-02-30.wav"};
  EXPECT_EQ(Files(), expected);
}

// A slot not aligned to the clock, started at an odd moment: each file holds exactly its
// length of frames from the one before, the ramp runs on across every join, and each record's
// capture times meet the next one's.
TEST_F(SlotRotationTest, UnalignedFilesOfTheRampHoldExactlyTheirLength) {
  SetLocalTime(2024, 3, 5, 10, 0, 17, 400);
  MakeSlot(std::string(kRampWav) + "FlatFilenames=on\nTimeSlotAlign=off\nTimeSlotLength=1\n");
  Run(3 * 60'000 + 10'000);
  slot_.reset();
  const std::vector<std::string> expected = {"2024-03-05-10-00-17.wav", "2024-03-05-10-01-17.wav",
                                             "2024-03-05-10-02-17.wav", "2024-03-05-10-03-17.wav"};
  ASSERT_EQ(Files(), expected);
  const std::vector<ContinuityRecord> records = Records();
  ASSERT_EQ(records.size(), expected.size());
  std::vector<int16_t> previous;
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto wav = velloran::test::ReadWav(Folder() + "/" + expected[i]);
    ASSERT_TRUE(wav.ok) << expected[i];
    EXPECT_EQ(RampBreaks(wav.samples), 0) << expected[i];
    if (i + 1 < expected.size()) {
      EXPECT_EQ(wav.samples.size(), 2u * 60 * 44100) << expected[i];
      EXPECT_EQ(records[i].endSample, records[i + 1].firstSample) << expected[i];
    }
    if (i > 0) {
      EXPECT_EQ(RampOverlap(previous, wav.samples), 0) << expected[i];
      EXPECT_NEAR((records[i].firstSample - records[i - 1].firstSample) * 86400.0, 60.0, 0.0015)
          << expected[i];
    }
    previous = wav.samples;
  }
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), expected.size());
  EXPECT_EQ(rows[1].starttime.substr(0, 19), "2024-03-05 10:01:17");
}

// The tick count runs from boot: on a machine up for less than the file length an unaligned
// slot still records from its first check, and the next file follows the length from that start.
TEST_F(SlotRotationTest, UnalignedSlotRecordsAtOnceOnAJustBootedMachine) {
  clock_ = std::make_shared<ManualClock>(0, 5'000);  // up for five seconds
  SetClock(clock_);
  SetLocalTime(2024, 3, 5, 10, 0, 30);
  TSlotInfo& slot =
      MakeSlot(std::string(kRampWav) + "FlatFilenames=on\nTimeSlotAlign=off\nTimeSlotLength=60\n");
  Run(1000);
  EXPECT_EQ(slot.CurrentFilename(), Folder() + "/2024-03-05-10-00-30.wav");
  Run(60 * 60'000);
  slot_.reset();
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"2024-03-05-10-00-30.wav", "2024-03-05-11-00-30.wav"}));
}

TEST_F(SlotRotationTest, TooShortLengthIsOneMinuteAndLoggedOnce) {
  SetLocalTime(2024, 3, 5, 10, 0, 58);
  MakeSlot(std::string(kRampWav) + "FlatFilenames=on\nTimeSlotLength=0\n");
  Run(64'000);
  slot_.reset();
  EXPECT_EQ(Files().size(), 3u);  // 10:00:58, 10:01:00, 10:02:00
  EXPECT_EQ(std::count_if(
                log_.begin(), log_.end(),
                [](const std::string& l) { return l.find("out of range") != std::string::npos; }),
            1);
}

TEST_F(SlotRotationTest, DaylightSavingChanges) {
  ScopedTimeZone berlin("Europe/Berlin");
  // Spring: 02:00 CET becomes 03:00 CEST; the hourly file rotates at 03:00.
  SetLocalTime(2024, 3, 31, 1, 59, 58);
  MakeSlot(std::string(kRampWav) + "FlatFilenames=on\nSamplerate=8000\n");
  Run(4000);
  slot_.reset();
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"2024-03-31-01-59-58.wav", "2024-03-31-03-00-00.wav"}));
  std::filesystem::remove_all(Folder());

  // Autumn: 03:00 CEST becomes 02:00 CET. 15-minute files: the repeated 02:00 starts a new
  // file whose name was used an hour before; it gets a suffix and replaces nothing.
  SetLocalTime(2024, 10, 27, 2, 44, 58);
  clock_->SetUnixMillis(clock_->UnixMillis() - 3600'000);  // 02:44:58 CEST (first pass)
  CreateFolderWithParents(Folder());
  std::ofstream(Folder() + "/2024-10-27-02-00-00.wav") << "earlier recording";
  MakeSlot(std::string(kRampWav) + "FlatFilenames=on\nSamplerate=8000\nTimeSlotLength=15\n");
  Run(15 * 60'000 + 4000);
  slot_.reset();
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"2024-10-27-02-00-00-1.wav", "2024-10-27-02-00-00.wav",
                                      "2024-10-27-02-44-58.wav", "2024-10-27-02-45-00.wav"}));
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].filename, "2024-10-27-02-00-00-1.wav");  // the file actually written
  std::ifstream earlier(Folder() + "/2024-10-27-02-00-00.wav");
  std::string text;
  std::getline(earlier, text);
  EXPECT_EQ(text, "earlier recording");
}

TEST_F(SlotRotationTest, SlotsThatMustNotRecordWriteNoFile) {
  SetLocalTime(2024, 3, 5, 10, 0, 0);
  // Disabled and not aligned: the rotation condition holds on every tick, no file starts.
  TSlotInfo& disabled = MakeSlot(std::string(kRampWav) + "Enabled=off\nTimeSlotAlign=off\n");
  EXPECT_EQ(Run(1000), 10);
  EXPECT_EQ(disabled.CurrentFilename(), "");
  EXPECT_TRUE(Files().empty());

  // Alarm-only: the section's format is not read and nothing is ever written.
  TSlotInfo& alarm = MakeSlot(std::string(kRampWav) + "Format=mp3\n", true);
  EXPECT_EQ(alarm.Settings().fAudioFormat, sfNone);
  Run(2000);
  alarm.SetEnabled(false);
  alarm.SetEnabled(true);
  Run(1000);
  EXPECT_EQ(alarm.Encoder(), 0u);
  EXPECT_TRUE(Files().empty());
}

TEST_F(SlotRotationTest, EnabledSetterStartsAndClosesFiles) {
  SetLocalTime(2024, 3, 5, 10, 0, 0);
  TSlotInfo& slot = MakeSlot(std::string(kRampWav) + "FlatFilenames=on\nEnabled=off\n");
  Run(1000);
  EXPECT_TRUE(Files().empty());
  slot.SetEnabled(true);
  EXPECT_NE(slot.Encoder(), 0u);
  EXPECT_EQ(slot.CurrentFilename(), Folder() + "/2024-03-05-10-00-01.wav");
  Run(2000);
  EXPECT_NEAR(slot.CurrentRecordingDuration(), 2.0f, 0.06f);
  slot.SetEnabled(false);
  EXPECT_EQ(slot.Encoder(), 0u);
  EXPECT_EQ(slot.CurrentFilename(), "");
  ASSERT_TRUE(slot.WaitForClosedEncoders(30000));  // the file is finished in the background
  const auto wav = velloran::test::ReadWav(Folder() + "/2024-03-05-10-00-01.wav");
  ASSERT_TRUE(wav.ok);
  EXPECT_NEAR(static_cast<double>(wav.samples.size()) / 2 / 44100, 2.0, 0.06);
}

TEST_F(SlotRotationTest, RowsLeftUnfinishedAreRepairedAtStart) {
  SetLocalTime(2024, 3, 5, 10, 0, 0);
  MakeSlot(std::string(kRampWav) + "FlatFilenames=on\n");
  Run(2000);
  slot_.reset();
  // As if the program had ended without closing the file.
  OpenRecordingsDatabase(Folder() + "/Velloran.db")
      ->PrepareStatement("UPDATE recordings SET duration=NULL")
      ->ExecuteUpdatePrepared();
  log_.clear();
  MakeSlot(std::string(kRampWav) + "FlatFilenames=on\nEnabled=off\n");
  const std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0].hasDuration);
  EXPECT_NEAR(rows[0].duration, 1.9, 0.1);
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_[0].rfind("Slot 1: Repaired recording 2024-03-05-10-00-00.wav", 0), 0u) << log_[0];
  // Its record says that it was found open; what was known of it before stays.
  const std::vector<ContinuityRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ending, "crash-repaired");
  EXPECT_EQ(records[0].sampleRate, 44100);
}

TEST_F(SlotRotationTest, FailedEncoderStartKeepsTheLibraryError) {
  SetLocalTime(2024, 3, 5, 10, 0, 0);
  TSlotInfo& slot = MakeSlot(
      "Source=Soundcard\nDevice=GEN:ramp\nFormat=customraw\nFileExtension=flac\n"
      "FlatFilenames=on\n");
  Run(1000);
  EXPECT_EQ(slot.Encoder(), 0u);
  EXPECT_EQ(slot.CurrentFilename(), "");
  EXPECT_FALSE(slot.ErrorMessage().empty());
}

TEST_F(SlotRotationTest, StreamTitlesGoToTheCueSheetOfTheOpenFile) {
  SetLocalTime(2024, 3, 5, 10, 0, 0);
  TSlotInfo& slot = MakeSlot(std::string(kRampWav) + "FlatFilenames=on\nCueSheet=on\n");
  Run(100);
  const std::string file = slot.CurrentFilename();
  ASSERT_FALSE(file.empty());
  clock_->Advance(61'500);
  slot.HandleStreamTitle("Artist - Title");
  clock_->Advance(1'000);
  slot.HandleStreamTitle("Next");
  EXPECT_EQ(slot.CurrentStreamTitle(), "Next");
  std::ifstream in(file + ".cue", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "FILE \"2024-03-05-10-00-00.wav\" WAVE\r\n"
            "  TRACK 01 AUDIO\r\n    TITLE \"Artist - Title\"\r\n    INDEX 01 01:01:37\r\n"
            "  TRACK 02 AUDIO\r\n    TITLE \"Next\"\r\n    INDEX 01 01:02:37\r\n");

  // Cue sheets off: no track lines and no cue file.
  std::filesystem::remove_all(Folder());
  TSlotInfo& plain = MakeSlot(std::string(kRampWav) + "FlatFilenames=on\n");
  Run(100);
  plain.HandleStreamTitle("Artist - Title");
  EXPECT_FALSE(std::filesystem::exists(plain.CurrentFilename() + ".cue"));
}

// An encoder program that ends on its own is reported on the main timer with what it said on
// its standard error, and a new file starts 10 s after the dead one started, then 20 s after
// the next, and so on. The dead file's row holds only what its encoder took.
TEST_F(SlotRotationTest, AnEncoderThatEndsOnItsOwnIsReportedAndReplaced) {
  SetLocalTime(2024, 3, 5, 14, 0, 0);
  MakeSlot(
      "Source=Soundcard\nDevice=GEN:tone\nFormat=customraw\nEncoderFilename=sh\n"
      "EncoderOptions=-c \"echo out of luck >&2; exit 3\"\nFlatFilenames=on\n");
  const auto count = [this](const char* text) {
    return std::count_if(log_.begin(), log_.end(), [text](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };
  // Runs the slot in 100 ms steps, giving the program real time to end, until the n-th end is
  // reported.
  const auto awaitEnd = [&](long n) {
    for (int i = 0; i < 200 && count("stopped unexpectedly") < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Run(100);
    }
    ASSERT_EQ(count("stopped unexpectedly"), n);
  };
  const uint64_t start = clock_->TickCount();
  awaitEnd(1);
  EXPECT_EQ(log_.back(),
            "Slot 1: The encoder stopped unexpectedly; this file ends here: out of luck");
  Run(9000 - (clock_->TickCount() - start));
  EXPECT_EQ(count("Encoding to file"), 1);
  Run(1100);
  EXPECT_EQ(count("Encoding to file"), 2);
  const uint64_t second = clock_->TickCount();
  awaitEnd(2);
  Run(19000 - (clock_->TickCount() - second));
  EXPECT_EQ(count("Encoding to file"), 2);
  Run(1100);
  EXPECT_EQ(count("Encoding to file"), 3);
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].hasDuration);
  EXPECT_LT(rows[0].duration, 1.0);  // not the 10 s that passed before the next file
}

}  // namespace
}  // namespace velloran::slots::test
