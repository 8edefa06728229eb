/*
 * Keeps the hash chain of a slot's recordings in SQLite and mirrors it into per-day text
 * manifests. An append reads the head entry, takes seq and prev from it, hashes the entry with
 * ComputeChainHash and inserts it inside one write transaction, so the head cannot move in
 * between. AppendFileEntry opens that transaction itself, while AppendDeletionEntry relies on the
 * caller's. ReadHashChain returns the table in seq order. WriteDayManifest writes one day of that
 * list as escaped tab-separated lines plus the head, and ReadManifests parses those files back,
 * noting the first line it cannot read.
 */
#include "slots/HashChain.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/Error.h"
#include "core/Paths.h"
#include "core/Sha256.h"

namespace velloran::slots {

namespace {

constexpr const char* kManifestTitle = "Velloran hash chain manifest";

const char* const kCreateTable =
    "CREATE TABLE IF NOT EXISTS hashchain (seq INTEGER PRIMARY KEY, kind TEXT NOT NULL, "
    "fileid INTEGER NOT NULL, filename TEXT NOT NULL, starttime TEXT NOT NULL, "
    "duration TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL, note TEXT NOT NULL, "
    "recorded TEXT NOT NULL, prev TEXT NOT NULL, chain TEXT NOT NULL)";

// Every field with its length in front, so no text can move a boundary between fields.
void AddField(std::string& text, const std::string& field) {
  // Example: fields "a"+newline and "b" encode as 2:a, newline, newline, 1:b, newline, while "a"
  // and newline+"b" encode as 1:a, newline, 2:, newline, b, newline, so the two never hash alike.
  text += std::to_string(field.size());
  text += ':';
  text += field;
  text += '\n';
}

// Holds a write transaction (BEGIN IMMEDIATE) and rolls it back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(ISQLConnection& connection) : fConnection(connection) {
    // The isolation level is set before BeginTransaction so that it applies to this transaction.
    fConnection.SetIsolationLevel(tiSerializable);
    fConnection.BeginTransaction();
  }
  ~WriteTransaction() {
    // Runs when a query throws or a function returns early, as AppendFileEntry does for a row
    // already sealed or gone. Rollback errors are swallowed because a destructor that throws
    // during unwinding ends the program.
    if (!fDone) {
      try {
        fConnection.RollbackTransaction();
      } catch (...) {  // the failure that got us here is the one to report
      }
    }
  }
  void Commit() {
    fConnection.CommitTransaction();
    fDone = true;
  }

 private:
  ISQLConnection& fConnection;
  bool fDone = false;
};

HashChainEntry EntryFromRow(const ISQLResultSet& row) {
  HashChainEntry e;
  // Column numbers are 1-based and follow the order of kSelectColumns.
  e.seq = row.GetInt(1);
  e.kind = row.GetString(2);
  e.fileId = row.GetInt(3);
  e.filename = row.GetString(4);
  e.starttime = row.GetString(5);
  e.duration = row.GetString(6);
  // size is stored as a signed SQLite integer and cast back here; InsertAfterHead casts the other
  // way.
  e.size = static_cast<uint64_t>(row.GetInt(7));
  e.sha256 = row.GetString(8);
  e.note = row.GetString(9);
  e.recorded = row.GetString(10);
  e.prev = row.GetString(11);
  e.chain = row.GetString(12);
  return e;
}

const char* const kSelectColumns =
    "SELECT seq, kind, fileid, filename, starttime, duration, size, sha256, note, recorded, "
    "prev, chain FROM hashchain";

// Completes entry (seq, prev, chain) after the head and inserts it.
void InsertAfterHead(ISQLConnection& connection, HashChainEntry& entry) {
  // The highest seq is the head. Reading it and inserting must share one write transaction, or two
  // appenders could compute the same seq and prev.
  const auto head =
      connection.PrepareStatement("SELECT seq, chain FROM hashchain ORDER BY seq DESC LIMIT 1")
          ->ExecuteQueryPrepared();
  if (head->Next()) {
    entry.seq = head->GetInt(1) + 1;
    entry.prev = head->GetString(2);
  } else {
    // An empty table starts the chain at seq 1 with the genesis value as prev.
    entry.seq = 1;
    entry.prev = HashChainGenesis();
  }
  // Hashed only after seq and prev are set, since both are part of the hash.
  entry.chain = ComputeChainHash(entry);
  const auto insert = connection.PrepareStatement(
      "INSERT INTO hashchain (seq, kind, fileid, filename, starttime, duration, size, sha256, "
      "note, recorded, prev, chain) VALUES (:seq, :kind, :fileid, :filename, :starttime, "
      ":duration, :size, :sha256, :note, :recorded, :prev, :chain)");
  insert->SetIntByName("seq", entry.seq);
  insert->SetStringByName("kind", entry.kind);
  insert->SetIntByName("fileid", entry.fileId);
  insert->SetStringByName("filename", entry.filename);
  insert->SetStringByName("starttime", entry.starttime);
  insert->SetStringByName("duration", entry.duration);
  insert->SetIntByName("size", static_cast<int64_t>(entry.size));
  insert->SetStringByName("sha256", entry.sha256);
  insert->SetStringByName("note", entry.note);
  insert->SetStringByName("recorded", entry.recorded);
  insert->SetStringByName("prev", entry.prev);
  insert->SetStringByName("chain", entry.chain);
  insert->ExecuteUpdatePrepared();
}

// Backslash, tab, newline and CR are escaped so a field can hold neither the column separator nor
// a line end. For example, a, tab, b becomes the four characters a, backslash, t, b.
std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash before any other character yields that character, so an escaped backslash
    // becomes one; a backslash at the very end is kept.
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char c = text[++i];
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    // The last field runs to the end of the line because substr clamps the npos length. At least
    // one field always comes back, and a line ending in a tab gives an empty last field.
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) {
      return fields;
    }
    start = tab + 1;
  }
}

bool ParseInt(const std::string& text, int64_t& value) {
  // A sign, blank or empty text fails here and leaves value untouched.
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  value = std::stoll(text);
  return true;
}

}  // namespace

std::string HashChainGenesis() {
  return std::string(64, '0');
}

std::string ComputeChainHash(const HashChainEntry& entry) {
  // The tag line is hashed along with the fields, so changing it changes every chain hash.
  std::string text = "velloran-hashchain-1\n";
  AddField(text, std::to_string(entry.seq));
  AddField(text, entry.kind);
  AddField(text, std::to_string(entry.fileId));
  AddField(text, entry.filename);
  AddField(text, entry.starttime);
  AddField(text, entry.duration);
  AddField(text, std::to_string(entry.size));
  AddField(text, entry.sha256);
  AddField(text, entry.note);
  AddField(text, entry.recorded);
  // prev is hashed and entry.chain is not, so each hash covers the entire chain before it.
  AddField(text, entry.prev);
  return Sha256Hex(text);
}

std::string FormatChainDuration(double seconds) {
  char text[64];
  // Three decimals: 12.3456 gives 12.346.
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

void EnsureHashChainTable(ISQLConnection& connection) {
  // IF NOT EXISTS makes this a no-op on a database that already has the table.
  connection.PrepareStatement(kCreateTable)->ExecuteUpdatePrepared();
}

std::shared_ptr<ISQLResultSet> SelectUnsealedRecordings(ISQLConnection& connection) {
  EnsureHashChainTable(connection);
  // A recording counts as closed once its duration is set. fileid is NOT NULL, so the NOT IN list
  // never holds a NULL that would make it exclude every row.
  return connection
      .PrepareStatement(
          "SELECT id, starttime, duration, filename FROM recordings WHERE duration IS NOT NULL "
          "AND id NOT IN (SELECT fileid FROM hashchain WHERE kind = 'file') ORDER BY id")
      ->ExecuteQueryPrepared();
}

std::optional<HashChainEntry> AppendFileEntry(ISQLConnection& connection, int64_t fileId,
                                              uint64_t size, const std::string& sha256,
                                              const std::string& recorded) {
  EnsureHashChainTable(connection);
  // The transaction spans the duplicate check, the row read and the insert, so two appenders
  // cannot both seal one file; each early return rolls it back.
  WriteTransaction transaction(connection);
  const auto sealed =
      connection.PrepareStatement("SELECT 1 FROM hashchain WHERE kind = 'file' AND fileid = :id");
  sealed->SetIntByName("id", fileId);
  if (sealed->ExecuteQueryPrepared()->Next()) {
    return std::nullopt;
  }
  const auto select = connection.PrepareStatement(
      "SELECT starttime, duration, filename FROM recordings WHERE id = :id");
  select->SetIntByName("id", fileId);
  const auto row = select->ExecuteQueryPrepared();
  if (!row->Next()) {
    return std::nullopt;
  }
  HashChainEntry entry;
  entry.kind = kHashChainFileKind;
  entry.fileId = fileId;
  entry.starttime = row->GetString(1);
  // A NULL duration is kept as empty text rather than a number.
  entry.duration = row->IsNull(2) ? "" : FormatChainDuration(row->GetFloat(2));
  entry.filename = row->GetString(3);
  entry.size = size;
  entry.sha256 = sha256;
  entry.recorded = recorded;
  InsertAfterHead(connection, entry);
  transaction.Commit();
  return entry;
}

HashChainEntry AppendDeletionEntry(ISQLConnection& connection, int64_t fileId,
                                   const std::string& note, const std::string& recorded) {
  // No transaction is opened here: the caller's must already hold the write lock so that
  // InsertAfterHead sees the true head.
  HashChainEntry entry;
  entry.kind = kHashChainDeletedKind;
  entry.fileId = fileId;
  entry.note = note;
  entry.recorded = recorded;
  const auto select = connection.PrepareStatement(
      "SELECT starttime, duration, filename FROM recordings WHERE id = :id");
  select->SetIntByName("id", fileId);
  const auto row = select->ExecuteQueryPrepared();
  // A row already gone leaves filename, starttime and duration empty, and the entry is still
  // appended.
  if (row->Next()) {
    entry.starttime = row->GetString(1);
    entry.duration = row->IsNull(2) ? "" : FormatChainDuration(row->GetFloat(2));
    entry.filename = row->GetString(3);
  }
  // The newest file entry of the row supplies size and SHA-256; a file never sealed leaves size 0
  // and an empty SHA-256.
  const auto sealed = connection.PrepareStatement(
      "SELECT size, sha256 FROM hashchain WHERE kind = 'file' AND fileid = :id "
      "ORDER BY seq DESC LIMIT 1");
  sealed->SetIntByName("id", fileId);
  const auto seal = sealed->ExecuteQueryPrepared();
  if (seal->Next()) {
    entry.size = static_cast<uint64_t>(seal->GetInt(1));
    entry.sha256 = seal->GetString(2);
  }
  InsertAfterHead(connection, entry);
  return entry;
}

std::vector<HashChainEntry> ReadHashChain(ISQLConnection& connection) {
  std::vector<HashChainEntry> chain;
  // Checks sqlite_master rather than calling EnsureHashChainTable, so reading never creates the
  // table.
  const auto exists = connection
                          .PrepareStatement(
                              "SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                              "name = 'hashchain'")
                          ->ExecuteQueryPrepared();
  if (!exists->Next()) {
    return chain;
  }
  const auto rows = connection.PrepareStatement(std::string(kSelectColumns) + " ORDER BY seq")
                        ->ExecuteQueryPrepared();
  while (rows->Next()) {
    chain.push_back(EntryFromRow(*rows));
  }
  return chain;
}

std::string WriteDayManifest(const std::string& slotFolder,
                             const std::vector<HashChainEntry>& chain, const std::string& day) {
  // The manifest folder and its parents are created when missing.
  const std::string folder = IncludeTrailingPathDelimiter(slotFolder) + kHashChainFolder;
  if (!CreateFolderWithParents(folder)) {
    return "cannot create the folder " + folder;
  }
  const std::string path = folder + "/" + day + kManifestExtension;
  const std::string temporary = path + ".tmp";
  std::ostringstream text;
  text << kManifestTitle << '\n';
  for (const HashChainEntry& e : chain) {
    // Keeps the entries whose recorded text begins with day, in the order of the given chain.
    if (e.recorded.compare(0, day.size(), day) != 0) {
      continue;
    }
    text << "entry\t" << e.seq << '\t' << Escape(e.kind) << '\t' << e.fileId << '\t'
         << Escape(e.filename) << '\t' << Escape(e.starttime) << '\t' << Escape(e.duration) << '\t'
         << e.size << '\t' << Escape(e.sha256) << '\t' << Escape(e.note) << '\t'
         << Escape(e.recorded) << '\t' << Escape(e.prev) << '\t' << Escape(e.chain) << '\n';
  }
  // The head is the last entry of the whole chain, not of the day, and it is written even when no
  // entry matched the day.
  if (!chain.empty()) {
    text << "head\t" << chain.back().seq << '\t' << chain.back().chain << '\n';
  }
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text.str();
    out.flush();
    // Checking the stream after flush catches a failed open as well as a failed write; the partial
    // temporary file is then removed.
    if (!out) {
      ::unlink(temporary.c_str());
      return "cannot write " + temporary;
    }
  }
  std::error_code ec;
  // The rename replaces any manifest already there, so a reader sees either the old day file or
  // the new one.
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    ::unlink(temporary.c_str());
    return "cannot write " + path + ": " + ec.message();
  }
  return "";
}

std::vector<Manifest> ReadManifests(const std::string& slotFolder) {
  std::vector<Manifest> manifests;
  const std::filesystem::path folder =
      std::filesystem::path(IncludeTrailingPathDelimiter(slotFolder) + kHashChainFolder);
  std::error_code ec;
  std::vector<std::string> paths;
  // A missing or unreadable folder sets ec and ends the loop, which gives an empty result.
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == kManifestExtension) {
      paths.push_back(it->path().string());
    }
  }
  // Sorting by path puts the yyyy-mm-dd names in day order.
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    Manifest manifest;
    manifest.path = path;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      const auto fields = SplitTabs(line);
      HashChainEntry e;
      int64_t size = 0;
      // The title line is skipped only as the first line; anywhere else it counts as unreadable.
      if (number == 1 && line == kManifestTitle) {
        continue;
      }
      // An entry needs all thirteen fields in the order WriteDayManifest writes them; any numeric
      // field that fails ParseInt makes the line unreadable.
      if (fields[0] == "entry" && fields.size() == 13 && ParseInt(fields[1], e.seq) &&
          ParseInt(fields[3], e.fileId) && ParseInt(fields[7], size)) {
        e.kind = Unescape(fields[2]);
        e.filename = Unescape(fields[4]);
        e.starttime = Unescape(fields[5]);
        e.duration = Unescape(fields[6]);
        e.size = static_cast<uint64_t>(size);
        e.sha256 = Unescape(fields[8]);
        e.note = Unescape(fields[9]);
        e.recorded = Unescape(fields[10]);
        e.prev = Unescape(fields[11]);
        e.chain = Unescape(fields[12]);
        manifest.entries.push_back(e);
      } else if (fields[0] == "head" && fields.size() == 3 &&
                 ParseInt(fields[1], manifest.headSeq)) {
        // The head chain is written without escaping and is taken as it stands.
        manifest.headChain = fields[2];
      } else if (manifest.error.empty()) {
        // Only the first bad line is noted, and later lines are still parsed.
        manifest.error = "line " + std::to_string(number) + " cannot be read";
      }
    }
    // A file that cannot be opened also reads no lines and is reported as empty.
    if (number == 0 && manifest.error.empty()) {
      manifest.error = "the file is empty";
    }
    manifests.push_back(std::move(manifest));
  }
  return manifests;
}

}  // namespace velloran::slots
