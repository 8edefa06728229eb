#pragma once
// Slows down password guessing. Failures are kept per address and user name: after a few free
// failures, each further failure of that pair closes it for a while, doubling per failure up
// to a ceiling. While a pair is closed its attempts are refused at once (the web server
// answers 429 with Retry-After) without the password being checked, so neither dropping the
// connection early nor opening many connections in parallel gains a guess. A successful
// log-in clears only its own pair: logging in to another account from the same address (the
// read-only one, say) leaves the count of a guessed account as it is. A pair is forgotten once
// it has not failed for a while. Time is the program's tick count (core/Clock).
// Thread contract: any thread; one internal mutex, held only for the bookkeeping.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace velloran::web {

struct TLoginThrottleSettings {
  int freeFailures = 5;             // failures that close nothing
  uint64_t firstDelayMs = 250;      // how long the first closing lasts
  uint64_t maxDelayMs = 30000;      // ceiling of a closing
  uint64_t forgetAfterMs = 300000;  // a pair without failures for this long starts afresh
  size_t maxEntries = 4096;         // the table's size bound (the oldest entries go first)
};

class TLoginThrottle {
 public:
  explicit TLoginThrottle(TLoginThrottleSettings settings = {}) : settings_(settings) {}

  // Milliseconds until the pair may try again; 0 when it may try now.
  uint64_t WaitBeforeAttempt(const std::string& address, const std::string& user);
  // Counts a failed log-in and returns how long the pair is now closed (0: not closed).
  uint64_t RecordFailure(const std::string& address, const std::string& user);
  void RecordSuccess(const std::string& address, const std::string& user);
  int Failures(const std::string& address, const std::string& user);

 private:
  struct Entry {
    int failures = 0;
    uint64_t lastFailure = 0;
    uint64_t closedUntil = 0;
  };
  static std::string Key(const std::string& address, const std::string& user);
  void Expire(uint64_t now);

  TLoginThrottleSettings settings_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace velloran::web
