// Fuzzes the range texts of an export (the web route's "start" and "end", the command line's
// START and END): any pair gives a range no longer than 24 hours with its end after its start,
// or velloran::Error, nothing else.
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Error.h"
#include "slots/RangeExport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find('\n');
  const std::string start = text.substr(0, split);
  const std::string end = split == std::string::npos ? start : text.substr(split + 1);
  try {
    const velloran::slots::TExportRange range = velloran::slots::ParseExportRange(start, end);
    if (range.endMillis <= range.startMillis ||
        range.endMillis - range.startMillis > velloran::slots::kMaxExportMillis) {
      std::abort();
    }
  } catch (const velloran::Error&) {
  }
  return 0;
}
