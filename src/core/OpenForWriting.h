#pragma once
// Whether some process has a file open for writing now: the recorder's own writer, or the
// encoder program it started, while a recording is being made. Read from /proc (every process's
// open files and their flags); processes whose files cannot be read (another user's, without
// the right to look) do not count, so the answer may be a false "no" but never a false "yes"
// for a file nobody writes.
// Thread contract: any thread; reads /proc only.
#include <string>

namespace velloran {

bool IsOpenForWriting(const std::string& path);

}  // namespace velloran
