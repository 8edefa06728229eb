#include "web/ScrapeDiskFigures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/DiskSpace.h"
#include "support/TempDir.h"

namespace velloran::web {
namespace {

namespace fs = std::filesystem;

// The figures a scrape keeps: read from the disk, then taken from memory for a second, and
// not taken where a file or folder asked for is not among them.
TEST(ScrapeDiskFiguresTest, KeptForASecondAndOnlyForWhatWasRead) {
  test::TempDir dir;
  const std::string folder = dir.Path().string();
  const std::string first = (dir.Path() / "a.wav").string();
  const std::string second = (dir.Path() / "b.wav").string();
  std::ofstream(first) << std::string(100, 'x');

  TScrapeDiskFigures disk;
  EXPECT_EQ(disk.Kept(5000), nullptr);  // nothing read yet
  const std::vector<TScrapeDiskFigures::Asked> asked = {{first, folder}, {"", folder}};
  const auto read = disk.Read(asked, 5000);
  EXPECT_EQ(read->fileBytes.at(first), 100);
  const int64_t device = read->folderDevice.at(folder);
  ASSERT_GE(device, 0);
  ASSERT_EQ(read->volumes.count(device), 1u);
  EXPECT_GT(read->volumes.at(device).freeBytes, 0);
  // The volume is named as the storage meter names it, so a scrape labels it alike everywhere.
  VolumeSpace space;
  ASSERT_TRUE(VolumeOf(folder, space));
  EXPECT_EQ(read->volumes.at(device).mountPoint, space.mountPoint);

  std::ofstream(first, std::ios::app) << std::string(50, 'y');  // the file grows meanwhile
  struct Case {
    uint64_t now;
    bool kept;
  };
  for (const Case& c : {Case{5000, true}, Case{5999, true}, Case{6000, false}, Case{4999, false}}) {
    const auto kept = disk.Kept(c.now);
    EXPECT_EQ(kept != nullptr, c.kept) << c.now;
    if (kept) {
      EXPECT_EQ(kept->fileBytes.at(first), 100) << "kept figures stay as read";
      TScrapeDiskFigures::Figures::Held held;
      EXPECT_TRUE(kept->Hold(asked[0], held));
      EXPECT_EQ(held.fileBytes, 100);
      EXPECT_EQ(held.folderDevice, device);
      EXPECT_TRUE(kept->Hold(asked[1], held));
      EXPECT_EQ(held.fileBytes, -1);  // none asked
      EXPECT_FALSE(kept->Hold({second, folder}, held)) << "a file started since was not read";
      EXPECT_FALSE(kept->Hold({"", (dir.Path() / "other").string()}, held));
    }
  }
  const auto again = disk.Read({{first, folder}, {second, folder}}, 6000);
  EXPECT_EQ(again->fileBytes.at(first), 150);
  EXPECT_EQ(again->fileBytes.at(second), -1);  // not there (yet)
  EXPECT_EQ(disk.Kept(6500), again);
}

}  // namespace
}  // namespace velloran::web
