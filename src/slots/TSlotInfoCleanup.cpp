// Retention clean-up of a slot: recordings older than a number of days, and the oldest
// recordings while the recording drive is short of space.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/DiskSpace.h"
#include "slots/HashChain.h"
#include "slots/RecordingPeaks.h"
#include "slots/RecordingsDatabase.h"
#include "slots/TSlotInfo.h"

namespace velloran::slots {

namespace {

constexpr int64_t kBytesPerGiB = 1024LL * 1024 * 1024;
// The clean-up worker serves every slot in turn: a database held by another process fails the
// pass quickly (it is logged and tried again after the next rotation) instead of holding up
// every slot's clean-up for the usual busy time-out.
constexpr int kCleanupBusyTimeoutMs = 200;

std::filesystem::path Normal(const std::string& path) {
  std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
    normal = normal.parent_path();  // "dir/" -> "dir"
  }
  return normal;
}

// True when path lies strictly below folder (both normalised).
bool IsBelow(const std::filesystem::path& path, const std::filesystem::path& folder) {
  if (!folder.is_absolute() || !path.is_absolute()) {
    return false;
  }
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) {
      return false;
    }
  }
  return p != path.end();
}

}  // namespace

std::string TSlotInfo::WhyNotDeletable(const std::string& fullPath) const {
  const auto path = Normal(fullPath);
  if (!fCurrentFilename.empty() && path == Normal(fCurrentFilename)) {
    return kBeingWritten;
  }
  const std::string database = Normal(ChooseDatabaseFile(
      fSettings.fDatabaseFile, fSettings.fDatabaseFolder, fSettings.fFolder, fIndex));
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    if (path == Normal(database + suffix)) {
      return "Not deleting " + fullPath + ": it is the recordings database";
    }
  }
  if (!IsBelow(path, Normal(fSettings.fFolder))) {
    return "Not deleting " + fullPath + ": outside the slot folder";
  }
  return "";
}

// The clean-up runs on the slot list's clean-up worker. It holds fCS only around the test and
// the removal of one file (so the file being written can never be the one removed), and logs
// after letting go of it: a log line is handed to the main thread, which may be waiting for
// fCS.
TSlotInfo::Removal TSlotInfo::RemoveRecordingFile(const std::string& fullPath, int* error) {
  std::string why;
  int removeError = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(fCS);
    why = WhyNotDeletable(fullPath);
    if (why.empty()) {
      removeError = ::unlink(fullPath.c_str()) == 0 ? 0 : errno;
      if (removeError == 0 || removeError == ENOENT) {
        // The waveform peaks beside it go with the recording (most recordings have none).
        ::unlink(PeaksPathFor(fullPath).c_str());
      }
      if (removeError == 0) {
        // The folders the file leaves empty (date folders) go, never the slot folder itself.
        const auto slotFolder = Normal(fSettings.fFolder);
        for (auto folder = Normal(fullPath).parent_path(); IsBelow(folder, slotFolder);
             folder = folder.parent_path()) {
          if (::rmdir(folder.c_str()) != 0) {
            break;
          }
        }
      }
    }
  }
  if (!why.empty()) {
    if (why != kBeingWritten) {
      DoLogMessage(why);
    }
    return Removal::kKept;
  }
  if (removeError == 0) {
    DoLogMessage("Deleted " + fullPath);
    return Removal::kRemoved;
  }
  if (removeError == ENOENT || removeError == ENOTDIR) {
    return Removal::kMissing;  // logged by the caller
  }
  DoLogMessage("Error deleting " + fullPath + ": Error code " + std::to_string(removeError));
  if (error != nullptr) {
    *error = removeError;
  }
  return Removal::kFailed;
}

void TSlotInfo::DeleteRows(ISQLConnection& connection, const std::vector<int64_t>& ids,
                           const std::string& reason) {
  if (ids.empty()) {
    return;
  }
  EnsureHashChainTable(connection);
  const std::string now = FormatDateTime("yyyy-mm-dd hh:nn:ss", NowLocal());
  // One transaction for the batch: one write of the database instead of one per row. The write
  // lock is taken at once (the hash chain's head is read and extended inside), and every row
  // that goes leaves a deletion entry, so a deletion stays visible and explained.
  connection.SetIsolationLevel(tiSerializable);
  connection.BeginTransaction();
  try {
    const auto remove = connection.PrepareStatement("DELETE FROM recordings WHERE id=:id");
    for (const int64_t id : ids) {
      AppendDeletionEntry(connection, id, reason, now);
      remove->SetIntByName("id", id);
      remove->ExecuteUpdatePrepared();
    }
    connection.CommitTransaction();
    RequestHashChain();  // the day's manifest follows the new head
  } catch (...) {
    try {
      connection.RollbackTransaction();
    } catch (const std::exception&) {
      // The connection is dropped with the failure; SQLite rolls back then.
    }
    throw;
  }
}

std::vector<std::pair<int64_t, std::string>> TSlotInfo::SelectCleanupBatch(
    ISQLConnection& connection, const std::string& sql, int64_t after,
    const std::function<void(ISQLPreparedStatement&)>& bind) {
  std::vector<std::pair<int64_t, std::string>> batch;
  const auto select = connection.PrepareStatement(sql);
  select->SetIntByName("after", after);
  select->SetIntByName("limit", kCleanupBatchRows);
  if (bind) {
    bind(*select);
  }
  // Read to the end before anything is deleted: no read transaction stays open meanwhile.
  const auto rows = select->ExecuteQueryPrepared();
  while (rows->Next()) {
    batch.emplace_back(rows->GetInt(1), rows->GetString(2));
  }
  return batch;
}

bool TSlotInfo::CleanUpByAge() {
  bool enabled = false;
  int32_t days = 0;
  std::string folder;
  {
    std::lock_guard<std::recursive_mutex> lock(fCS);
    enabled = fSettings.fCleanupDaysEnabled;
    days = fSettings.fCleanupDays;
    folder = fSettings.fFolder;
  }
  if (!enabled) {
    fCleanupAgeAfter = 0;
    return false;
  }
  const auto connection = GetDatabaseConnection(kCleanupBusyTimeoutMs);
  // One bounded batch per call, in id order from where the last batch ended: a backlog of any
  // size holds neither the database nor the worker for long, and rows that must stay (the
  // open file) do not hold up the ones after them.
  const auto batch = SelectCleanupBatch(
      *connection,
      "SELECT id, filename FROM recordings WHERE id > :after AND "
      "julianday(:now) - julianday(starttime) > :days ORDER BY id LIMIT :limit",
      fCleanupAgeAfter, [days](ISQLPreparedStatement& select) {
        // "now" comes from the program's clock, in UTC.
        select.SetStringByName("now", FormatTimestamp(UnixMillisToDateTime(NowUnixMillis())));
        select.SetIntByName("days", days);
      });
  const bool more = batch.size() == static_cast<size_t>(kCleanupBatchRows);
  fCleanupAgeAfter = more ? batch.back().first : 0;
  bool found = false;
  std::vector<int64_t> gone;
  int64_t missing = 0;
  for (const auto& [id, filename] : batch) {
    const std::string fullPath = ResolveRecordingPath(folder, filename);
    switch (RemoveRecordingFile(fullPath, nullptr)) {
      case Removal::kKept:
        continue;
      case Removal::kMissing:
        // A backlog of rows whose files are long gone would fill the log: a few are named,
        // the rest of the batch counted.
        if (++missing <= kMissingLinesPerBatch) {
          DoLogMessage("Warning: File was missing, deleted from database: " + fullPath);
        }
        gone.push_back(id);
        break;
      case Removal::kRemoved:
        gone.push_back(id);
        break;
      case Removal::kFailed:
        break;
    }
    found = true;
  }
  if (missing > kMissingLinesPerBatch) {
    DoLogMessage("Warning: " + std::to_string(missing - kMissingLinesPerBatch) +
                 " more files were missing, deleted from database");
  }
  DeleteRows(*connection, gone,
             "deleted by clean-up: older than " + std::to_string(days) + " days");
  if (!gone.empty()) {
    // The recordings reached back further than the days kept: the age rule, not the room on
    // the volume, limits them now.
    fSpaceCleanupDeleted = false;
  }
  return found || more;
}

bool TSlotInfo::SpaceCleanupDue() {
  bool enabled = false;
  int64_t wanted = 0;
  std::string folder;
  {
    std::lock_guard<std::recursive_mutex> lock(fCS);
    enabled = fSettings.fCleanupSpaceEnabled;
    wanted = static_cast<int64_t>(fSettings.fCleanupSpace) * kBytesPerGiB;
    folder = fSettings.fFolder;
  }
  const int64_t available = enabled ? FreeBytesAvailable(folder) : -1;
  if (available < 0 || available >= wanted) {
    fCleanupSpaceAfter = 0;
    return false;
  }
  return true;
}

TDateTime TSlotInfo::QueryOldestRecording() {
  const auto connection = GetDatabaseConnection(kCleanupBusyTimeoutMs);
  const auto result =
      connection->PrepareStatement("SELECT MIN(starttime) FROM recordings")->ExecuteQueryPrepared();
  TDateTime oldest = 0;
  if (result->Next() && !result->IsNull(1)) {
    oldest = result->GetTimestamp(1);
  }
  return oldest;
}

bool TSlotInfo::CleanupBySpace() {
  if (!SpaceCleanupDue()) {
    return false;
  }
  std::string folder;
  int64_t wanted = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(fCS);
    folder = fSettings.fFolder;
    wanted = static_cast<int64_t>(fSettings.fCleanupSpace) * kBytesPerGiB;
  }
  const auto connection = GetDatabaseConnection(kCleanupBusyTimeoutMs);
  const auto batch = SelectCleanupBatch(
      *connection, "SELECT id, filename FROM recordings WHERE id > :after ORDER BY id LIMIT :limit",
      fCleanupSpaceAfter, nullptr);
  for (const auto& [id, filename] : batch) {
    if (DeleteRecording(*connection, id, ResolveRecordingPath(folder, filename),
                        "deleted by clean-up: less than " + std::to_string(wanted / kBytesPerGiB) +
                            " GiB free")) {
      fCleanupSpaceAfter = 0;  // the oldest rows that could not go are tried again next time
      fSpaceCleanupDeleted = true;
      return true;
    }
  }
  // Nothing in this batch could go: the next call looks at the rows after it.
  const bool more = batch.size() == static_cast<size_t>(kCleanupBatchRows);
  fCleanupSpaceAfter = more ? batch.back().first : 0;
  return more;
}

void TSlotInfo::MeasureRetention() {
  if (!fSpaceCleanupDeleted) {
    return;  // nothing deleted by space: the recordings reach back as far as they were made
  }
  fOldestRecording = QueryOldestRecording();
}

bool TSlotInfo::DeleteRecording(ISQLConnection& connection, int64_t id, const std::string& fullPath,
                                const std::string& reason) {
  switch (RemoveRecordingFile(fullPath, nullptr)) {
    case Removal::kKept:
    case Removal::kFailed:
      return false;
    case Removal::kMissing:
      DoLogMessage("Warning: File was missing, deleted from database: " + fullPath);
      break;
    case Removal::kRemoved:
      break;
  }
  DeleteRows(connection, {id}, reason);
  return true;
}

}  // namespace velloran::slots
