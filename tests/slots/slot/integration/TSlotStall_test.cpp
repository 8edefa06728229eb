// A real sound server held still under a recording slot, in real time: PulseAudio plays a tone
// into a null sink, the slot records the sink's monitor into 1-minute WAV files, and the server
// is frozen for 0.8 s in the middle of a minute. The slot plays silence while its input is dry;
// the file's record holds that silence as a gap of its length, the time the file covers explains
// its length, and the report finds every join continuous: the clean start's first one, and the
// one after the stall (no phantom overlap from the silence and the server's catch-up).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <thread>

#include "audio/devices/DeviceCatalogue.h"
#include "core/ConfigFile.h"
#include "slots/ContinuityReport.h"
#include "slots/RecordingsDatabase.h"
#include "support/LongSimulation.h"
#include "support/PulseServer.h"
#include "support/RealTimeSlotTest.h"
#include "support/WavFile.h"

namespace velloran::slots {
namespace {

class SlotStallTest : public velloran::test::RealTimeSlotTest {
 protected:
  // The main timer's rotation checks, for ms of real time.
  void RunChecks(TSlotInfo& slot, int ms) {
    for (int t = 0; t < ms; t += 100) {
      slot.CheckRotation();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // Runs the checks until the slot has started a file other than current (at most 65 s).
  bool RunUntilNextFile(TSlotInfo& slot, const std::string& current) {
    for (int t = 0; t < 65'000; t += 100) {
      if (slot.CurrentFilename() != current && !slot.CurrentFilename().empty()) {
        return true;
      }
      RunChecks(slot, 100);
    }
    return false;
  }
  // The longest run of frames that are silent on both channels.
  static size_t LongestSilence(const std::vector<int16_t>& samples) {
    size_t longest = 0;
    size_t run = 0;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
      run = samples[i] == 0 && samples[i + 1] == 0 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    return longest;
  }
};

TEST_F(SlotStallTest, AFrozenSoundServerIsAGapOfItsFileThatExplainsItsLength) {
  VELLORAN_SKIP_LONG_SIMULATION_UNDER_SANITIZERS();  // two minutes of real time
  const std::string tone = dir_.File("tone.wav");
  ASSERT_TRUE(velloran::test::WriteSineWav(tone, 48000, {1000, 1000}, -6, 300));
  velloran::test::PulseServer server("vbsink", "Velloran-test");
  ASSERT_TRUE(server.Running()) << server.LogText();
  const auto player = server.StartPlaying("vbsink", tone);
  ConfigFile empty("/nonexistent/Velloran.ini");
  const auto catalogue = audio::BuildDeviceCatalogue(empty);
  const std::string folder = dir_.File("rec");
  // Started well clear of a minute boundary, so that the first file holds more than the input's
  // priming and the files are the three the test expects.
  while (std::time(nullptr) % 60 >= 57) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  TSlotInfo& slot = StartSlot("[Slot0]\nFolder=" + folder +
                                  "\nSource=Soundcard\nDevice=WASAPI:vbsink.monitor\n"
                                  "Format=wav16\nSampleRate=48000\nFlatFilenames=on\n"
                                  "TimeSlotLength=1\nEncoderQueueLength=600000\n",
                              catalogue.get());
  RunChecks(slot, 500);
  ASSERT_FALSE(slot.CurrentFilename().empty()) << LogText();
  // The first boundary: a clean join.
  ASSERT_TRUE(RunUntilNextFile(slot, slot.CurrentFilename())) << LogText();
  const std::string stalled = slot.CurrentFilename();
  RunChecks(slot, 5000);
  server.Freeze(800);
  ASSERT_TRUE(RunUntilNextFile(slot, stalled)) << LogText();
  RunChecks(slot, 3000);
  slot_.reset();

  auto connection = OpenRecordingsDatabase(folder + "/Velloran.db");
  const ContinuityReport report = BuildContinuityReport(*connection, 0, 1e6);
  const std::string table = FormatContinuityTable(report);
  ASSERT_EQ(report.files.size(), 3u) << table;
  for (const ContinuityReportJoin& join : report.joins) {
    EXPECT_EQ(join.seconds, 0.0) << table;
  }
  EXPECT_TRUE(report.files[0].gaps.empty()) << table;
  EXPECT_TRUE(report.files[2].gaps.empty()) << table;
  const ContinuityReportFile& file = report.files[1];
  ASSERT_EQ(file.gaps.size(), 1u) << table;
  EXPECT_EQ(file.gaps[0].kind, "input ran dry");
  EXPECT_GT(file.gaps[0].seconds, 0.0) << table;
  EXPECT_LT(file.gaps[0].seconds, 1.0) << table;
  // The silence in the file is the gap the record names.
  const auto wav = velloran::test::ReadWav(folder + "/" + file.filename);
  ASSERT_TRUE(wav.ok);
  const double silence = static_cast<double>(LongestSilence(wav.samples)) / 48000;
  EXPECT_NEAR(silence, file.gaps[0].seconds, 0.01) << table;
  // What the file holds beyond the time it covers is no more than that silence.
  EXPECT_GE(file.seconds - file.coveredSeconds, -0.01) << table;
  EXPECT_LE(file.seconds - file.coveredSeconds, file.gaps[0].seconds + 0.01) << table;
  EXPECT_TRUE(report.HasGap());
  EXPECT_NE(table.find("Gaps: 1"), std::string::npos) << table;
}

}  // namespace
}  // namespace velloran::slots
