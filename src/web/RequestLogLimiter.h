#pragma once
// Keeps what unauthenticated clients can write to the program's log small and harmless:
//   - EscapeLogText caps a text taken from a request (e.g. an unknown method's name) at
//     maxChars characters (then "...") and writes every byte outside printable ASCII as
//     "\xHH", so no control character or terminal escape sequence reaches a log or terminal;
//   - TRequestLogLimiter lets each address write a few lines per period; further lines of
//     that period are counted, and the address's next line after the period (or Flush) is
//     preceded by one summary line with their count.
// Time is the program's tick count (core/Clock).
// Thread contract: EscapeLogText is pure; TRequestLogLimiter may be called from any thread (one
// internal mutex, held for the bookkeeping only; no line is written under it).
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velloran::web {

std::string EscapeLogText(const std::string& text, size_t maxChars = 64);

struct TRequestLogLimits {
  int linesPerPeriod = 5;
  uint64_t periodMs = 60000;
  size_t maxAddresses = 4096;  // beyond it, the oldest quiet addresses are forgotten
};

class TRequestLogLimiter {
 public:
  explicit TRequestLogLimiter(TRequestLogLimits limits = {}) : limits_(limits) {}

  // The lines to write for one line of address: the line itself, preceded by the summary of an
  // ended period with suppressed lines; empty while the address is over its allowance.
  std::vector<std::string> Admit(const std::string& address, const std::string& line);
  // Summaries of every ended period with suppressed lines (and of all periods with force, at
  // the server's stop).
  std::vector<std::string> Flush(bool force);

 private:
  struct Entry {
    uint64_t periodStart = 0;
    int lines = 0;
    uint64_t suppressed = 0;
  };
  static std::string Summary(const std::string& address, uint64_t suppressed);

  TRequestLogLimits limits_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace velloran::web
