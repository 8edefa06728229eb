#pragma once
// The tamper evidence of a slot's recordings: a hash chain in the side table "hashchain" of
// the slot's recordings database (the recordings table keeps its columns).
//
// Every closed file gets a "file" entry: its row id, stored name, start time, duration, size
// and SHA-256. Clean-up never removes an entry; it appends a "deleted" entry for the file it
// removed, with the reason. Each entry carries the chain hash of the entry before it ("prev")
// and its own chain hash over all its fields and prev, so an entry that is edited, removed or
// slipped in breaks the chain from there on.
//
// A manifest per day (hashchain/yyyy-mm-dd.manifest in the slot folder) holds the entries
// appended that day and the chain head after them, so a copy of the manifests taken off the
// machine shows whether the database's chain was rewritten later.
//
// Thread contract: functions over a connection that the calling thread owns. AppendFileEntry
// and AppendDeletionEntry take SQLite's write lock for the read of the head and the insert
// (BEGIN IMMEDIATE), so appends from several threads or processes never fork the chain; they
// hash nothing themselves. No lock of the program is taken.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "slots/sql/SimpleSQLInterface.h"

namespace velloran::slots {

struct HashChainEntry {
  int64_t seq = 0;     // 1, 2, 3, ... in order of appending
  std::string kind;    // "file" or "deleted"
  int64_t fileId = 0;  // the row id of the recording
  std::string filename;
  std::string starttime;  // as stored in the recordings row
  std::string duration;   // seconds, "%.3f" ("" when the row had none)
  uint64_t size = 0;
  std::string sha256;    // of the file ("" for a deletion)
  std::string note;      // why a file was deleted
  std::string recorded;  // local time of the append, "yyyy-mm-dd hh:nn:ss"
  std::string prev;      // chain hash of the entry before (64 zeros for the first)
  std::string chain;     // chain hash of this entry
};

inline constexpr const char* kHashChainFileKind = "file";
inline constexpr const char* kHashChainDeletedKind = "deleted";
inline constexpr const char* kHashChainFolder = "hashchain";
inline constexpr const char* kManifestExtension = ".manifest";

// The prev of the first entry.
std::string HashChainGenesis();
// The chain hash of an entry from its fields and prev (its chain field is not read).
std::string ComputeChainHash(const HashChainEntry& entry);
// The duration text of an entry.
std::string FormatChainDuration(double seconds);

// Creates the side table if it is missing.
void EnsureHashChainTable(ISQLConnection& connection);

// The rows that a file entry is due for: a duration written (the file is closed) and no file
// entry yet, in id order. Columns id, starttime, duration, filename.
std::shared_ptr<ISQLResultSet> SelectUnsealedRecordings(ISQLConnection& connection);

// Appends the file entry of row fileId (its name, start time and duration read from the row
// inside the transaction) with the given size and SHA-256; returns it. nullopt when the row is
// gone (deleted meanwhile) or already has its entry. Raises velloran::Error.
std::optional<HashChainEntry> AppendFileEntry(ISQLConnection& connection, int64_t fileId,
                                              uint64_t size, const std::string& sha256,
                                              const std::string& recorded);
// Appends the deletion entry of row fileId (size and SHA-256 from its file entry, if any)
// inside the caller's write transaction (begun with tiSerializable, so the head cannot move
// meanwhile); returns the entry. Raises velloran::Error.
HashChainEntry AppendDeletionEntry(ISQLConnection& connection, int64_t fileId,
                                   const std::string& note, const std::string& recorded);

// Every entry in seq order. A database without the table has none. Raises velloran::Error.
std::vector<HashChainEntry> ReadHashChain(ISQLConnection& connection);

// Writes (atomically: a temporary file renamed over it) the manifest of the day of
// entry.recorded: the day's entries from chain (all of seq order, those whose recorded starts
// with the day) and the head. Returns "" or the error text.
std::string WriteDayManifest(const std::string& slotFolder,
                             const std::vector<HashChainEntry>& chain, const std::string& day);

struct Manifest {
  std::string path;
  std::vector<HashChainEntry> entries;
  int64_t headSeq = 0;
  std::string headChain;
  std::string error;  // a line that could not be read ("" when the file is whole)
};
// Every manifest of the slot folder, by day.
std::vector<Manifest> ReadManifests(const std::string& slotFolder);

}  // namespace velloran::slots
