#pragma once
// Checks a slot folder against its hash chain (see HashChain.h): every file the chain lists is
// hashed again, the chain's links and entry hashes are recomputed, the database rows are
// compared with their entries, the day manifests with the database's chain, and the folder is
// searched for recordings the chain does not list.
//
// Per file: OK, CHANGED (contents, chain entry or database row differ), MISSING (listed, gone,
// no deletion entry), UNLISTED (a recording on disk without its entry), DELETED (removed with a
// deletion entry that explains it), OPEN (the file being recorded now) and PENDING (closed a
// moment ago and not yet hashed). CHAIN findings name the place where the chain itself is
// broken. The folder is intact when there is no CHANGED, MISSING, UNLISTED or CHAIN finding.
//
// Thread contract: a pure function of the files it reads, any normal thread (it hashes whole
// files: never the main or the pull thread). It opens its own database connection and takes no
// lock of the program.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/DateTime.h"

namespace velloran::slots {

enum class VerifyStatus { kOk, kChanged, kMissing, kUnlisted, kDeleted, kOpen, kPending, kChain };

struct VerifyFinding {
  VerifyStatus status = VerifyStatus::kOk;
  std::string name;    // the stored name (relative to the slot folder)
  std::string detail;  // why, for everything but OK
};

struct VerifyRequest {
  std::string slotFolder;
  std::string databaseFile;  // "" for Velloran.db in the slot folder
  // Only files that started in [start, end) (local time, as stored); the chain is checked whole.
  std::optional<TDateTime> start;
  std::optional<TDateTime> end;
  const std::atomic<bool>* cancel = nullptr;
};

struct VerifyReport {
  std::vector<VerifyFinding> findings;  // chain findings first, then the files by name
  int64_t chainEntries = 0;
  bool chainIntact = true;
  bool usedManifestsOnly = false;  // no database: the manifests stood in for it
  std::string error;               // nothing could be checked (no database and no manifest)
  bool Intact() const;
  int Count(VerifyStatus status) const;
};

VerifyReport VerifyRecordings(const VerifyRequest& request);

// "OK", "CHANGED", "MISSING", "UNLISTED", "DELETED", "OPEN", "PENDING", "CHAIN".
const char* VerifyStatusWord(VerifyStatus status);
// "CHANGED   2024/03/05/2024-03-05-14-00-00.mp3 (its contents differ from the hash chain)"
std::string FormatVerifyLine(const VerifyFinding& finding);
// "3 files: 2 OK, 1 CHANGED, 0 MISSING, 0 UNLISTED, 0 DELETED; chain of 4 entries intact"
std::string FormatVerifySummary(const VerifyReport& report);

}  // namespace velloran::slots
