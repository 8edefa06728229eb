#include "core/OpenForWriting.h"

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace velloran {

namespace {

// The "flags:" line of /proc/<pid>/fdinfo/<fd>, in octal.
bool OpenedForWriting(const std::filesystem::path& fdinfo) {
  std::ifstream in(fdinfo);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags:", 0) == 0) {
      const long flags = std::strtol(line.c_str() + 6, nullptr, 8);
      return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
    }
  }
  return false;
}

}  // namespace

bool IsOpenForWriting(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path wanted = fs::weakly_canonical(path, ec);
  if (ec) {
    return false;
  }
  for (fs::directory_iterator process("/proc", ec), end; !ec && process != end;
       process.increment(ec)) {
    const std::string pid = process->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::error_code fdError;
    for (fs::directory_iterator fd(process->path() / "fd", fdError), fdEnd; !fdError && fd != fdEnd;
         fd.increment(fdError)) {
      std::error_code linkError;
      const fs::path target = fs::read_symlink(fd->path(), linkError);
      if (linkError || target != wanted) {
        continue;
      }
      if (OpenedForWriting(process->path() / "fdinfo" / fd->path().filename())) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace velloran
