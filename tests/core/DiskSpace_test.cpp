/*
 * Tests the free-space and volume queries: a folder not yet created is measured on its parent's
 * file system, relative or empty paths are refused, and a tmpfs mount gives its own size, id and
 * mount point.
 */
#include "core/DiskSpace.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TmpfsMount.h"

namespace velloran {
namespace {

TEST(DiskSpaceTest, FolderNotYetCreatedCountsItsParentsFileSystem) {
  test::TempDir dir;
  const int64_t here = FreeBytesAvailable(dir.Path().string());
  ASSERT_GT(here, 0);
  const int64_t below = FreeBytesAvailable(dir.File("not/yet/created/"));
  // The 64 MiB margin allows for other writers changing the free space between the two calls.
  EXPECT_NEAR(static_cast<double>(below), static_cast<double>(here), 64.0 * 1024 * 1024);
  EXPECT_EQ(FreeBytesAvailable("relative/folder"), -1);
  EXPECT_EQ(FreeBytesAvailable(""), -1);
}

TEST(DiskSpaceTest, VolumeOfAFolderIsItsFileSystemUpToTheMountPoint) {
  const test::TmpfsMount disk("4m");
  if (!disk.Mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  const std::string mountPoint = disk.File("");
  VolumeSpace inside;
  ASSERT_TRUE(VolumeOf(disk.File("not/yet/created"), inside));
  // File("") ends in a slash; the reported mount point does not.
  EXPECT_EQ(inside.mountPoint + "/", mountPoint);
  EXPECT_EQ(inside.totalBytes, 4 * 1024 * 1024);
  EXPECT_GT(inside.freeBytes, 0);
  EXPECT_LE(inside.freeBytes, inside.totalBytes);
  // The folder holding the mount point is another volume.
  VolumeSpace outside;
  // ".." after the mount point names the folder that holds it, on the outer file system.
  ASSERT_TRUE(VolumeOf(mountPoint + "..", outside));
  EXPECT_NE(outside.id, inside.id);
  EXPECT_NE(outside.mountPoint, inside.mountPoint);
  VolumeSpace none;
  EXPECT_FALSE(VolumeOf("relative/folder", none));
}

}  // namespace
}  // namespace velloran
