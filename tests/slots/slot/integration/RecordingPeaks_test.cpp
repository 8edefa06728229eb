// Waveform peaks written beside each file as the slot records it (from the encoder's writer
// thread), against the peaks decoded from the finished file.
#include "slots/RecordingPeaks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "slots/slot/integration/SlotFixture.h"
#include "support/WaitUntil.h"

namespace velloran::slots {
namespace {

class RecordingPeaksTest : public test::SlotFixture {};

TEST_F(RecordingPeaksTest, EveryFinishedFileHasThePeaksOfItsSamples) {
  test::ScopedTimeZone zone("Europe/Berlin");
  SetLocalTime(2026, 12, 10, 14, 0, 30);
  // A queue longer than the recording: the manual clock runs far ahead of the writer thread.
  MakeSlot(
      "Source=Soundcard\nDevice=GEN:ramp\nFormat=wav16\nTimeSlotLength=1\n"
      "EncoderQueueLength=300000\n");
  // Files from 14:00:30, 14:01 and 14:02 (the last one starts with the sample captured at
  // 14:02:00, which the mixer renders the input's latency later).
  Run(101'000);
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 3u);
  slot_.reset();  // closes the last one
  for (const std::string& file : files) {
    const std::string path = Folder() + "/" + file;
    ASSERT_TRUE(velloran::test::WaitUntil(
        [&] { return std::filesystem::exists(PeaksPathFor(path)); }, 30000))
        << file;
    std::ifstream in(PeaksPathFor(path), std::ios::binary);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_TRUE(written.str() == ComputePeaks(path)) << file;
    // At least ten seconds of audio (the shortest file): 10 blocks a second of stereo min and
    // max after the 24-byte header.
    EXPECT_GE(written.str().size(), 24u + 100 * 8) << file;
  }
}

}  // namespace
}  // namespace velloran::slots
