// Whether a file is open for writing, read from /proc, against files this test opens itself in
// each way (the check must not take a reader for a writer, nor a closed file for an open one).
#include "core/OpenForWriting.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/TempDir.h"

namespace velloran {
namespace {

TEST(OpenForWritingTest, OnlyAWriterCounts) {
  test::TempDir dir;
  const std::string path = (dir.Path() / "recording.wav").string();
  std::ofstream(path) << "RIFF";
  EXPECT_FALSE(IsOpenForWriting(path));  // closed
  struct Case {
    int flags;
    bool writing;
  };
  for (const Case c : {Case{O_RDONLY, false}, Case{O_WRONLY, true}, Case{O_RDWR, true},
                       Case{O_WRONLY | O_APPEND, true}}) {
    const int fd = ::open(path.c_str(), c.flags);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(IsOpenForWriting(path), c.writing) << c.flags;
    // The same file named another way is the same file.
    EXPECT_EQ(IsOpenForWriting((dir.Path() / "." / "recording.wav").string()), c.writing);
    ::close(fd);
  }
  EXPECT_FALSE(IsOpenForWriting(path));
  EXPECT_FALSE(IsOpenForWriting((dir.Path() / "missing.wav").string()));
}

}  // namespace
}  // namespace velloran
