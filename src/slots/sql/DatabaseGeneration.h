#pragma once
// The generation of a database file: a counter of this process that goes up after every
// statement that wrote, changed or deleted rows in the file and after every transaction's end,
// whichever connection did it (the recorder, the clean-up, the repair, imports). A reader takes
// the generation before it reads; an answer built from what it read is still true as long as
// the generation has not moved. Writes of other processes are not counted (see
// TDatabaseStamp, which adds the file's own size and modification time for them).
// A file is known by its canonical path, so two spellings of one file share one counter;
// counters are never dropped, so a generation once seen never comes back for the same file.
// Thread contract: any thread; the counters are atomic, the table of files has its own lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velloran::slots {

using TDatabaseGenerationCounter = std::atomic<uint64_t>;

// The counter of the file at path (made on first use).
std::shared_ptr<TDatabaseGenerationCounter> DatabaseGenerationCounter(const std::string& path);

// What an answer built from a database file depends on: the generation, and the file's
// identity, size and modification time (writes by other processes). Equal stamps taken before
// two reads mean the reads saw the same rows, as far as this process can tell.
struct TDatabaseStamp {
  uint64_t generation = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;  // -1: the file does not exist (yet)
  int64_t modifiedNs = 0;

  bool operator==(const TDatabaseStamp& other) const = default;
};

// The stamp of the file at path now; take it before reading the file. Asks the file system.
TDatabaseStamp DatabaseStamp(const std::string& path);

// A stamp from memory, for answers made where no call to the file system may wait (the web
// server's event threads): the generation now, with the file's identity, size and time as
// DatabaseStamp last read them for this spelling of the path, when that was less than
// kKeptStampMs before now (ticks of the program's clock); nothing otherwise. Changes made by
// this process move the generation at once; one made by another process is seen within that
// time.
inline constexpr uint64_t kKeptStampMs = 1000;
std::optional<TDatabaseStamp> KeptDatabaseStamp(const std::string& path, uint64_t now);

}  // namespace velloran::slots
