// The loudness alarms of a real slot (the generator's tone, -18 LUFS and -18 dBTP) through the
// silence alarms' actions, driven by the manual clock.
#include "alarms/LoudnessMonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "slots/slot/integration/SlotFixture.h"

namespace velloran::alarms {
namespace {

class LoudnessMonitorTest : public slots::test::SlotFixture {
 protected:
  void SetUp() override {
    SlotFixture::SetUp();
    actions_.log = [this](const std::string& text) { events_.push_back("log " + text); };
    actions_.queueHTTPAlarm = [this](const std::string& url) { events_.push_back("url " + url); };
    actions_.sendEmail = [this](const std::string& text) { events_.push_back("mail " + text); };
  }
  // Runs seconds of clock time, one monitor check per 100 ms once the meter has caught up.
  void RunChecked(int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      Run(100);
      ASSERT_TRUE(slot_->WaitForLoudness(30000));
      std::vector<std::unique_ptr<slots::TSlotInfo>> list;
      list.push_back(std::move(slot_));
      CheckLoudness(list, actions_);
      slot_ = std::move(list[0]);
    }
  }
  void Apply(const std::string& key, const std::string& value) {
    slots::TSlotSettings settings = slot_->Settings();
    if (key == "LoudnessTolerance") {
      settings.fLoudnessTolerance = std::stoi(value);
    } else {
      settings.fTruePeakLimit = std::stoi(value);
    }
    slot_->ApplySettings(settings);
  }

  SilenceAlarmActions actions_;
  std::vector<std::string> events_;
};

TEST_F(LoudnessMonitorTest, OutOfRangeAndTruePeakAlarmsAreRaisedAndClearedOnce) {
  settleWrites_ = false;
  MakeSlot(
      "Source=Soundcard\nDevice=GEN:tone\nFormat=none\nSamplerate=8000\n"
      "LoudnessAlarmDuration=5\nLoudnessTarget=-23\nLoudnessTolerance=2\n"
      "TruePeakAlarm=on\nTruePeakLimit=-20\n"
      "HTTPAlarmLoudness=http://alarm/loud\nHTTPAlarmLoudnessOK=http://alarm/ok\n"
      "SendEmailLoudness=on\n");
  // -18 LUFS is 5 LU off the target once the short-term window has filled (1.7 s), but not yet
  // for 5 s.
  RunChecked(4);
  const std::vector<std::string> peak = {
      "log Slot \"Slot 1\" TRUE PEAK OVER LIMIT (limit -20 dBTP)", "url http://alarm/loud",
      "mail Slot \"Slot 1\" TRUE PEAK OVER LIMIT (limit -20 dBTP)"};
  EXPECT_EQ(events_, peak);
  events_.clear();
  RunChecked(3);
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0].rfind("log Slot \"Slot 1\" LOUDNESS OUT OF RANGE (short-term -18.0 LUFS, "
                             "target -23 LUFS)",
                             0),
            0u)
      << events_[0];
  events_.clear();
  RunChecked(3);
  EXPECT_TRUE(events_.empty());  // raised once

  Apply("LoudnessTolerance", "6");
  Apply("TruePeakLimit", "0");
  RunChecked(1);
  EXPECT_EQ(events_, (std::vector<std::string>{"log Slot \"Slot 1\" LOUDNESS OK",
                                               "url http://alarm/ok"}));  // no mail for OK
  events_.clear();
  RunChecked(10);  // ten seconds without a peak over the limit
  EXPECT_EQ(events_,
            (std::vector<std::string>{"log Slot \"Slot 1\" TRUE PEAK OK", "url http://alarm/ok"}));
}

}  // namespace
}  // namespace velloran::alarms
