/*
 * Turns one slot's TileState into the positioned, styled text lines of its tile plus a status
 * picture, without drawing. Lines are added top-down: name, source, recording or encoder state,
 * outgoing stream, storage warning. Later steps may overwrite the status set by earlier ones.
 */
#include "ui/TileComposition.h"

#include <cmath>
#include <cstdio>

namespace velloran::ui {

namespace {
constexpr uint64_t kMsPerDay = 86'400'000;
constexpr int kLoudnessX = 200;  // right of the recording and silence times
}  // namespace

std::string FormatTimeOfDay(uint64_t ms) {
  // Whole days are dropped first: 90,061,000 ms keeps 3,661,000 ms, which is 3661 s and prints
  // 01:01:01.
  const uint64_t seconds = (ms % kMsPerDay) / 1000;
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  return text;
}

std::string FormatOnlineTime(uint64_t ms) {
  std::string text = "[";
  // The days dropped by FormatTimeOfDay are shown in front, so 90,061,000 ms gives [1d 01:01:01].
  const uint64_t days = ms / kMsPerDay;
  if (days >= 1) {
    text += std::to_string(days) + "d ";
  }
  return text + FormatTimeOfDay(ms) + "]";
}

TileComposition ComposeTile(const TileState& s, uint64_t now) {
  TileComposition tile;
  tile.status = TileStatus::tsError;
  bool sourceActive = false;
  // The font and colour carry over from one line to the next, as the stream line relies on.
  int size = 10;
  TileColour colour = TileColour::tcBlack;
  auto add = [&](int x, int y, std::string text, bool bold = false) {
    tile.texts.push_back(TileText{x, y, size, bold, colour, std::move(text)});
  };

  add(60, 4, s.name, true);

  size = 10;
  colour = TileColour::tcGrey;
  // Only a sound card with a device or a stream with a channel makes the source active. Disabled
  // and error sources set their status here and get no recording lines.
  switch (s.source) {
    case slots::rsDisabled:
      add(60, 20, "Disabled");
      tile.status = TileStatus::tsDisabled;
      break;
    case slots::rsSoundcard:
      if (s.hasDevice) {
        add(60, 20, s.deviceName);
        sourceActive = true;
      } else {
        colour = TileColour::tcRed;
        add(60, 20, "Error: " + s.errorMessage);
        tile.status = TileStatus::tsError;
      }
      break;
    case slots::rsStream:
      if (s.hasStreamChannel) {
        // An empty stream title falls back to the URL.
        add(60, 20, s.streamTitle.empty() ? s.streamURL : s.streamTitle);
        sourceActive = true;
      } else {
        colour = TileColour::tcRed;
        add(60, 20, s.streamStatusText);
        tile.status = TileStatus::tsError;
      }
      break;
  }

  if (sourceActive) {
    if (s.hasEncoder) {
      size = 7;
      colour = TileColour::tcGrey;
      add(60, 38, s.currentFilename);
      size = 10;
      colour = TileColour::tcBlack;
      // The elapsed milliseconds go through FormatTimeOfDay, so a recording longer than a day
      // wraps back to 00:00:00.
      std::string time = FormatTimeOfDay(now - s.recordStartTick);
      // A negative silence threshold appends the silence duration in brackets.
      if (s.silenceThreshold < 0) {
        time += " (" + FormatTimeOfDay(static_cast<uint64_t>(s.silenceMs)) + ")";
      }
      add(60, 50, time);
      if (s.hasLoudness) {
        // The short-term loudness beside the time, green inside the band the loudness alarm
        // watches and red outside it.
        char text[32];
        if (std::isfinite(s.shortTermLoudness)) {
          std::snprintf(text, sizeof text, "%.1f LUFS", s.shortTermLoudness);
          // With a target of -23 and a tolerance of 1, -22.5 is off by 0.5 and shows green, while
          // -25.0 is off by 2 and shows red.
          colour = std::fabs(s.shortTermLoudness - s.loudnessTarget) <= s.loudnessTolerance
                       ? TileColour::tcGreen
                       : TileColour::tcRed;
        } else {
          std::snprintf(text, sizeof text, "-inf LUFS");
          colour = TileColour::tcGrey;
        }
        add(kLoudnessX, 50, text);
        colour = TileColour::tcBlack;
      }
      tile.status = TileStatus::tsOK;
    } else if (!s.enabled) {
      colour = TileColour::tcGrey;
      add(60, 38, "Encoder stopped");
      tile.status = TileStatus::tsDisabled;
    } else if (s.format == slots::sfNone || s.streamingOnly) {
      colour = TileColour::tcBlack;
      add(60, 38, "No recording");
      tile.status = TileStatus::tsOK;
    } else {
      colour = TileColour::tcRed;
      add(60, 38, "Encoder error: " + s.errorMessage);
      tile.status = TileStatus::tsError;
    }
  }

  // Connecting or error makes the whole tile tsError even after a tsOK recording, while connected
  // keeps the earlier status.
  if (s.streamingEnabled && s.streamingStatus != slots::ssDisabled) {
    std::string line;
    switch (s.streamingStatus) {
      case slots::ssConnecting:
        line = "Stream connecting...";
        tile.status = TileStatus::tsError;
        break;
      case slots::ssConnected:
        line = "Stream online";
        break;
      case slots::ssError:
        line = "Stream error";
        tile.status = TileStatus::tsError;
        break;
      case slots::ssDisabled:
        break;
    }
    if (!s.streamingMessage.empty()) {
      line += " - " + s.streamingMessage;
    }
    // A negative start time means no online time is appended.
    if (s.streamingActiveSince >= 0) {
      line += " " + FormatOnlineTime(now - static_cast<uint64_t>(s.streamingActiveSince));
    }
    add(60, 68, line);
  }

  if (!s.storageText.empty()) {
    // Below the other lines, small: a warning days ahead, not a failure of the slot.
    size = 7;
    colour = TileColour::tcRed;
    add(60, 80, s.storageText);
  }
  return tile;
}

}  // namespace velloran::ui
