// The kept beginnings of a scrape's sample lines: the same text as written from their pieces,
// and made again when a slot is renamed, added or removed.
#include "web/MetricsLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "web/MetricsText.h"

namespace velloran::web {
namespace {

TEST(MetricsLinesTest, LinesAreTheSamplesBeginningsKeptForTheSameSlots) {
  const std::vector<TMetricsLines::Slot> slots = {{0, "Studio \"A\""}, {3, "Night\\line"}};
  auto lines = std::make_shared<TMetricsLines>(slots);
  const std::vector<std::string>& recording = lines->Add("velloran_slot_recording");
  ASSERT_EQ(recording.size(), 2u);
  for (size_t k = 0; k < slots.size(); ++k) {
    std::string fromPieces;
    TMetricsText::AppendSample(fromPieces, "velloran_slot_recording",
                               TMetricsText::LabelText({{"slot", std::to_string(slots[k].number)},
                                                        {"name", slots[k].name}}),
                               1);
    std::string fromLine;
    TMetricsText::AppendLine(fromLine, recording[k], 1);
    EXPECT_EQ(fromLine, fromPieces);
  }
  EXPECT_EQ(lines->Add("velloran_state", "state=\"error\"")[1],
            "velloran_state{slot=\"3\",name=\"Night\\\\line\",state=\"error\"} ");
  EXPECT_EQ(&lines->Add("velloran_slot_recording"), &recording);  // made once
  EXPECT_EQ(lines->Find("velloran_state"), nullptr);              // other labels, other lines
  EXPECT_NE(lines->Find("velloran_state", "state=\"error\""), nullptr);

  TMetricsLinesKept kept;
  EXPECT_EQ(kept.For(slots), nullptr);
  kept.Keep(lines);
  EXPECT_EQ(kept.For(slots), lines);
  std::vector<TMetricsLines::Slot> renamed = slots;
  renamed[1].name = "Day";
  EXPECT_EQ(kept.For(renamed), nullptr);
  EXPECT_EQ(kept.For({slots[0]}), nullptr);
}

}  // namespace
}  // namespace velloran::web
