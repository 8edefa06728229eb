/*
 * Checks how one slot's state becomes the text rows and status of its tile, and how the tile is
 * painted. Each case starts from the slot that Recording() builds and changes a field or two. It
 * then passes the state to ComposeTile with a fixed current tick. LinesOf flattens the resulting
 * texts into comparable rows while checking their column and weight. The painting test draws a
 * composed tile with PaintTile and compares the status square cut from the canvas with the same
 * picture scaled alone onto white.
 */
#include "ui/TileComposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include <QImage>
#include <QPainter>
#include <string>
#include <vector>

#include "ui/TPNGStore.h"
#include "ui/TilePainter.h"

namespace velloran::ui::test {
namespace {

// Ticks are milliseconds: 60 * 60 * 1000 = 3,600,000 per hour.
constexpr uint64_t kHour = 3'600'000;
constexpr uint64_t kDay = 24 * kHour;

// The time of day wraps at each kDay, while the online form counts whole days in front. So 2 *
// kDay + 3 * kHour reads 03:00:00 and [2d 03:00:00], and below one day the day part is left out.
TEST(TileTimeTest, TimeOfDayAndOnlineFormats) {
  struct Case {
    uint64_t ms;
    const char* timeOfDay;
    const char* online;
  };
  const Case cases[] = {
      {0, "00:00:00", "[00:00:00]"},
      {kDay + 5000, "00:00:05", "[1d 00:00:05]"},  // 24 h 0 min 5 s
      {23 * kHour + 59 * 60'000, "23:59:00", "[23:59:00]"},
      {kDay, "00:00:00", "[1d 00:00:00]"},
      {2 * kDay + 3 * kHour, "03:00:00", "[2d 03:00:00]"},
      {25 * kHour + 999, "01:00:00", "[1d 01:00:00]"},  // milliseconds are cut, not rounded
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTimeOfDay(c.ms), c.timeOfDay) << c.ms;
    EXPECT_EQ(FormatOnlineTime(c.ms), c.online) << c.ms;
  }
}

// The base slot of most cases: a soundcard input with a device, a running encoder and a file,
// started at tick 9 * kDay, with the silence watch on.
TileState Recording() {
  TileState s;
  s.name = "Studio";
  s.source = slots::rsSoundcard;
  s.enabled = true;
  s.hasDevice = true;
  s.deviceName = "Generator: tone";
  s.hasEncoder = true;
  s.currentFilename = "/rec/2024/03/05/10.mp3";
  s.recordStartTick = 9 * kDay;
  s.silenceThreshold = -30;
  s.silenceMs = 4000;
  return s;
}

// One drawn text reduced to what the cases compare; the defaulted == lets EXPECT_EQ compare whole
// vectors of rows.
struct Line {
  int y;
  int pointSize;
  TileColour colour;
  std::string text;
  bool operator==(const Line&) const = default;
};

// Column and weight are checked here for every text instead of in each case: the loudness sits at
// x 200 and all else at x 60, and bold goes only with the name row at y 4.
std::vector<Line> LinesOf(const TileComposition& tile) {
  std::vector<Line> lines;
  for (const TileText& t : tile.texts) {
    EXPECT_EQ(t.x, t.text.ends_with(" LUFS") ? 200 : 60);  // the loudness beside the times
    EXPECT_EQ(t.bold, t.y == 4);                           // only the name is bold
    lines.push_back({t.y, t.pointSize, t.colour, t.text});
  }
  return lines;
}

void PrintTo(const Line& l, std::ostream* os) {
  *os << "{" << l.y << ", " << l.pointSize << "pt, " << static_cast<int>(l.colour) << ", \""
      << l.text << "\"}";
}

// Rows sit at fixed heights: 4 name, 20 device or input, 38 file or encoder, 50 elapsed time and
// loudness, 68 stream, 80 storage.
TEST(TileCompositionTest, LinesAndStatusOfEachSlotState) {
  using enum TileColour;
  using enum TileStatus;
  // Against the start at 9 * kDay the slot has run kDay + 5000 ms. The time row shows this as
  // 00:00:05 because the day wraps away, followed by the 4000 ms of silence as (00:00:04).
  const uint64_t now = 10 * kDay + 5000;  // recording for 24 h 0 min 5 s
  const Line name{4, 10, tcBlack, "Studio"};
  const Line device{20, 10, tcGrey, "Generator: tone"};
  const Line file{38, 7, tcGrey, "/rec/2024/03/05/10.mp3"};
  const Line time{50, 10, tcBlack, "00:00:05 (00:00:04)"};
  struct Case {
    const char* what;
    TileState state;
    TileStatus status;
    std::vector<Line> lines;
  };
  std::vector<Case> cases;
  cases.push_back({"recording", Recording(), tsOK, {name, device, file, time}});
  {
    TileState s = Recording();
    s.silenceThreshold = 0;  // silence watch off: no silence time
    cases.push_back({"recording, no silence watch",
                     s,
                     tsOK,
                     {name, device, file, {50, 10, tcBlack, "00:00:05"}}});
  }
  {
    TileState s = Recording();
    s.source = slots::rsDisabled;
    // A disabled input shows only the name and Disabled, even though the device and encoder fields
    // are still set.
    cases.push_back({"no input", s, tsDisabled, {name, {20, 10, tcGrey, "Disabled"}}});
  }
  {
    TileState s = Recording();
    s.hasDevice = false;
    s.errorMessage = "Invalid device";
    // An input error replaces the device row with its message in red and leaves no encoder row.
    cases.push_back({"input failed", s, tsError, {name, {20, 10, tcRed, "Error: Invalid device"}}});
  }
  {
    TileState s = Recording();
    s.hasEncoder = false;
    s.enabled = false;
    // With the slot switched off, a missing encoder reads Encoder stopped in full-size grey and
    // the status is disabled, not an error.
    cases.push_back(
        {"stopped", s, tsDisabled, {name, device, {38, 10, tcGrey, "Encoder stopped"}}});
  }
  {
    TileState s = Recording();
    s.hasEncoder = false;
    s.format = slots::sfNone;
    cases.push_back({"alarm only", s, tsOK, {name, device, {38, 10, tcBlack, "No recording"}}});
  }
  {
    TileState s = Recording();
    s.hasEncoder = false;
    s.errorMessage = "File not found";
    cases.push_back({"encoder failed",
                     s,
                     tsError,
                     {name, device, {38, 10, tcRed, "Encoder error: File not found"}}});
  }
  {
    TileState s = Recording();
    s.streamingEnabled = true;
    s.streamingStatus = slots::ssConnecting;
    // A stream that is not yet up turns the whole tile to error, though the recording rows are
    // unchanged.
    cases.push_back({"recording fine, stream connecting",
                     s,
                     tsError,
                     {name, device, file, time, {68, 10, tcBlack, "Stream connecting..."}}});
  }
  {
    TileState s = Recording();
    s.streamingEnabled = true;
    s.streamingStatus = slots::ssConnected;
    s.streamingMessage = "icecast";
    // Back-dated so that now minus this start is 2 * kDay + 3 * kHour, giving the [2d 03:00:00]
    // after the server message.
    s.streamingActiveSince = static_cast<int64_t>(now - 2 * kDay - 3 * kHour);
    cases.push_back(
        {"stream online for two days",
         s,
         tsOK,
         {name, device, file, time, {68, 10, tcBlack, "Stream online - icecast [2d 03:00:00]"}}});
  }
  {
    TileState s = Recording();
    s.hasEncoder = false;
    s.errorMessage = "Disk full";
    s.streamingEnabled = true;
    s.streamingStatus = slots::ssError;
    cases.push_back({"stream error after an encoder error keeps the red",
                     s,
                     tsError,
                     {name,
                      device,
                      {38, 10, tcRed, "Encoder error: Disk full"},
                      {68, 10, tcRed, "Stream error"}}});
  }
  {
    TileState s = Recording();
    s.storageText = "Storage low: 60 h left before clean-up deletes";
    cases.push_back({"storage running short is a red note, not an error",
                     s,
                     tsOK,
                     {name, device, file, time, {80, 7, tcRed, s.storageText}}});
  }
  {
    TileState s = Recording();
    s.hasLoudness = true;
    s.loudnessTarget = -23;
    s.loudnessTolerance = 6;
    // Target -23 with tolerance 6 gives a band from -29 to -17. So -23.44 shows one decimal in
    // green, -29.0 on the edge is still green, -16.5 is red, and minus infinity reads -inf in
    // grey.
    for (const auto& [loudness, colour, text] :
         {std::tuple{-23.44, tcGreen, "-23.4 LUFS"}, std::tuple{-29.0, tcGreen, "-29.0 LUFS"},
          std::tuple{-16.5, tcRed, "-16.5 LUFS"}, std::tuple{-HUGE_VAL, tcGrey, "-inf LUFS"}}) {
      s.shortTermLoudness = loudness;
      cases.push_back({"short-term loudness against its band",
                       s,
                       tsOK,
                       {name, device, file, time, {50, 10, colour, text}}});
    }
  }
  {
    TileState s = Recording();
    s.streamingEnabled = false;  // a status without streaming switched on draws nothing
    s.streamingStatus = slots::ssError;
    cases.push_back({"streaming off", s, tsOK, {name, device, file, time}});
  }
  {
    TileState s = Recording();
    s.source = slots::rsStream;
    s.hasStreamChannel = true;
    s.streamURL = "http://radio/stream";
    s.hasEncoder = false;
    s.format = slots::sfNone;
    cases.push_back(
        {"stream input without a title shows its URL",
         s,
         tsOK,
         {name, {20, 10, tcGrey, "http://radio/stream"}, {38, 10, tcBlack, "No recording"}}});
    s.streamTitle = "Artist - Song";
    cases.push_back({"stream input with a title",
                     s,
                     tsOK,
                     {name, {20, 10, tcGrey, "Artist - Song"}, {38, 10, tcBlack, "No recording"}}});
    // Without a channel the input row shows the status text in red and the rows below are left
    // out.
    s.hasStreamChannel = false;
    s.streamStatusText = "Connecting...";
    cases.push_back(
        {"stream input not connected", s, tsError, {name, {20, 10, tcRed, "Connecting..."}}});
  }
  for (const Case& c : cases) {
    const TileComposition tile = ComposeTile(c.state, now);
    EXPECT_EQ(tile.status, c.status) << c.what;
    EXPECT_EQ(LinesOf(tile), c.lines) << c.what;
  }
}

// The status picture in (2, 12) .. (50, 60) of a painted tile.
QImage StatusArea(const TileComposition& tile, const TileImages& images) {
  QImage canvas(300, 100, QImage::Format_ARGB32);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  PaintTile(painter, QRect(0, 0, 300, 99), tile, false, QFont(), images, TileMeters{});
  painter.end();
  // Cuts out the 48 by 48 square at (2, 12) where the status picture is drawn.
  return canvas.copy(2, 12, 48, 48);
}

// The picture scaled alone into 48 by 48 on white, which the painted square must match pixel for
// pixel; a null image leaves plain white.
QImage Expected(const QImage& picture) {
  QImage canvas(48, 48, QImage::Format_ARGB32);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  painter.drawImage(QRect(0, 0, 48, 48), picture);
  return canvas;
}

TEST(TilePainterTest, StatusPictureOfTheTile) {
  // The directory does not exist, so the pictures come from the built-in alias text; the
  // assertions stop the test if any failed to load.
  TPNGStore store("/nonexistent/", TPNGStore::BuiltInAliasText());
  const TileImages images{store.GetPNG("status_ok"), store.GetPNG("status_disabled"),
                          store.GetPNG("status_error")};
  ASSERT_FALSE(images.ok.isNull());
  ASSERT_FALSE(images.disabled.isNull());
  ASSERT_FALSE(images.error.isNull());
  TileState s = Recording();
  EXPECT_EQ(StatusArea(ComposeTile(s, 9 * kDay + 2000), images), Expected(images.ok));
  s.streamingEnabled = true;
  s.streamingStatus = slots::ssConnecting;
  EXPECT_EQ(StatusArea(ComposeTile(s, 9 * kDay + 2000), images), Expected(images.error));
  s = Recording();
  s.hasEncoder = false;
  s.enabled = false;
  EXPECT_EQ(StatusArea(ComposeTile(s, 9 * kDay + 2000), images), Expected(images.disabled));
  // A picture that could not be loaded: the tile shows none.
  const TileImages none;
  EXPECT_EQ(StatusArea(ComposeTile(s, 9 * kDay + 2000), none), Expected(QImage()));
}

}  // namespace
}  // namespace velloran::ui::test
