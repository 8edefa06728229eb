#include "slots/CueSheet.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "core/Error.h"
#include "slots/CueSheetFile.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/TmpfsMount.h"

namespace velloran::slots {
namespace {

TEST(CueSheetTest, Lines) {
  EXPECT_EQ(CueFileLine("/rec/2024/03/05/2024-03-05-14-00-00.mp3"),
            "FILE \"2024-03-05-14-00-00.mp3\" MP3");
  EXPECT_EQ(CueFileLine("/rec/a.wav"), "FILE \"a.wav\" WAVE");
  EXPECT_EQ(CueFileLine("/rec/a.ogg"), "FILE \"a.ogg\" OGG");
  EXPECT_EQ(CueTrackLine(1), "  TRACK 01 AUDIO");
  EXPECT_EQ(CueTrackLine(123), "  TRACK 123 AUDIO");
  EXPECT_EQ(CueTitleLine("Artist - \"Song\""), "    TITLE \"Artist - 'Song'\"");
}

TEST(CueSheetTest, IndexTime) {
  struct Case {
    int64_t ms;
    const char* line;
  };
  const std::vector<Case> cases = {
      {0, "    INDEX 01 00:00:00"},        {1000, "    INDEX 01 00:01:00"},
      {59999, "    INDEX 01 00:59:74"},    {61600, "    INDEX 01 01:01:45"},
      {13, "    INDEX 01 00:00:00"},       {14, "    INDEX 01 00:00:01"},
      {7265400, "    INDEX 01 121:05:30"},  // minutes are not limited to 59
      {-500, "    INDEX 01 00:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CueIndexLine(c.ms), c.line) << c.ms;
  }
}

TEST(CueSheetTest, FileHasCrLfLinesAndIsReplaced) {
  test::TempDir dir;
  const std::string path = dir.File("a.mp3.cue");
  WriteCueSheet(path, {"FILE \"a.mp3\" MP3", "  TRACK 01 AUDIO", "    TITLE \"x\""});
  WriteCueSheet(path, {"FILE \"a.mp3\" MP3", "  TRACK 01 AUDIO"});
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "FILE \"a.mp3\" MP3\r\n  TRACK 01 AUDIO\r\n");
  EXPECT_THROW(WriteCueSheet(dir.File("no/such/x.cue"), {"a"}), Error);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// 120 titles a few seconds apart, one with quotes and one far too long: cueprint (cuetools)
// reads 99 tracks with the titles as sent, the rest stay in the file as comments.
TEST(CueSheetFileTest, ManyTitlesStayAValidSheetThatACueParserReads) {
  test::TempDir dir;
  const std::string path = dir.File("a.mp3.cue");
  CueSheetFile sheet;
  sheet.Start(path, CueFileLine(dir.File("a.mp3")));
  std::vector<std::string> logged;
  for (int i = 1; i <= 120; ++i) {
    std::string title = "Song " + std::to_string(i);
    if (i == 3) {
      title = "Say \"Hi\"";
    } else if (i == 4) {
      title = std::string(5000, 'x') + "\r\nTRACK 05 AUDIO";
    }
    if (auto line = sheet.AddTitle(title, i * 3000, 1000 + i * 3000)) {
      logged.push_back(*line);
    }
  }
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("REM lines"), std::string::npos) << logged[0];
  EXPECT_EQ(sheet.Tracks(), 120);
  const std::string text = ReadText(path);
  EXPECT_EQ(text.rfind("FILE \"a.mp3\" MP3\r\n  TRACK 01 AUDIO\r\n    TITLE \"Song 1\"\r\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("  REM TRACK 120 TITLE \"Song 120\" INDEX 01 06:00:00\r\n"),
            std::string::npos);
  EXPECT_EQ(text.find("TRACK 100 AUDIO"), std::string::npos);

  std::string parsed;
  ASSERT_EQ(test::RunCommand({"cueprint", path}, {}, 10000, &parsed), 0) << parsed;
  EXPECT_NE(parsed.find("no. of tracks:\t99"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("title:\t\tSay 'Hi'\n"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("title:\t\t" + std::string(CueSheetFile::kMaxTitleBytes, 'x') + "\n"),
            std::string::npos);
  EXPECT_NE(parsed.find("title:\t\tSong 99\n"), std::string::npos);
}

// Titles that change faster than once a second: the latest one is written when its second has
// passed, with its own time; the ones in between are left out.
TEST(CueSheetFileTest, RapidTitlesAreCoalesced) {
  test::TempDir dir;
  const std::string path = dir.File("a.wav.cue");
  CueSheetFile sheet;
  sheet.Start(path, CueFileLine(dir.File("a.wav")));
  EXPECT_FALSE(sheet.AddTitle("A", 0, 10000));
  EXPECT_FALSE(sheet.AddTitle("B", 100, 10100));
  EXPECT_FALSE(sheet.AddTitle("C", 200, 10200));
  EXPECT_FALSE(sheet.Flush(10999));
  EXPECT_EQ(sheet.Tracks(), 1);
  EXPECT_FALSE(sheet.Flush(11000));
  EXPECT_FALSE(sheet.AddTitle("D", 1500, 11500));
  EXPECT_FALSE(sheet.Close(11600));  // the title still held back goes in at the end
  EXPECT_EQ(ReadText(path),
            "FILE \"a.wav\" WAVE\r\n"
            "  TRACK 01 AUDIO\r\n    TITLE \"A\"\r\n    INDEX 01 00:00:00\r\n"
            "  TRACK 02 AUDIO\r\n    TITLE \"C\"\r\n    INDEX 01 00:00:15\r\n"
            "  TRACK 03 AUDIO\r\n    TITLE \"D\"\r\n    INDEX 01 00:01:37\r\n");
  EXPECT_FALSE(sheet.Active());
  EXPECT_FALSE(sheet.AddTitle("E", 2000, 12000));  // no recording: nothing written
}

// The number of titles per file is bounded; what goes past it is logged once.
TEST(CueSheetFileTest, TitlesPastTheCapAreDroppedAndLoggedOnce) {
  test::TempDir dir;
  CueSheetFile sheet;
  sheet.Start(dir.File("a.mp3.cue"), CueFileLine(dir.File("a.mp3")));
  int capLines = 0;
  for (int i = 0; i < CueSheetFile::kMaxEntries + 5; ++i) {
    const auto line = sheet.AddTitle("T" + std::to_string(i), i * 1000, 1000 + i * 1000);
    capLines += line && line->find("not written") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(capLines, 1);
  EXPECT_EQ(sheet.Tracks(), CueSheetFile::kMaxEntries);
}

// A save that fails (the disk turned read-only) leaves the saved sheet as it was, is logged once,
// and the sheet goes on once the disk is writable again.
TEST(CueSheetFileTest, AFailedSaveKeepsThePreviousSheet) {
  test::TmpfsMount disk("1m");
  if (!disk.Mounted()) {
    GTEST_SKIP() << "no tmpfs (needs root)";
  }
  const std::string path = disk.File("a.mp3.cue");
  CueSheetFile sheet;
  sheet.Start(path, CueFileLine(disk.File("a.mp3")));
  EXPECT_FALSE(sheet.AddTitle("One", 0, 1000));
  EXPECT_FALSE(sheet.AddTitle("Two", 2000, 3000));
  const std::string saved = ReadText(path);
  ASSERT_TRUE(disk.SetReadOnly(true));
  const auto failure = sheet.AddTitle("Three", 4000, 5000);
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, "Unable to write to " + path);
  EXPECT_FALSE(sheet.AddTitle("Four", 6000, 7000));  // logged once
  EXPECT_EQ(ReadText(path), saved);
  ASSERT_TRUE(disk.SetReadOnly(false));
  EXPECT_FALSE(sheet.AddTitle("Five", 8000, 9000));
  EXPECT_EQ(ReadText(path),
            saved + "  TRACK 03 AUDIO\r\n    TITLE \"Five\"\r\n    INDEX 01 00:08:00\r\n");
}

}  // namespace
}  // namespace velloran::slots
