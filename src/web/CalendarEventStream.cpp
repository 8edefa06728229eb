#include "web/CalendarEventStream.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/Error.h"
#include "slots/TSlotInfo.h"
#include "slots/sql/SimpleSQLInterface.h"
#include "web/PersistentJson.h"
#include "web/WebDateFormats.h"

namespace velloran::web {
namespace {

// The last component of a stored file name (either separator).
std::string LastComponent(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The UTC instant of a local start time; false for a local time that does not exist.
bool LocalToUtc(TDateTime local, TDateTime& utc) {
  const int64_t millis = LocalToUnixMillis(local);
  if (DateTimeToUnixMillis(UnixMillisToLocal(millis)) != DateTimeToUnixMillis(local)) {
    return false;
  }
  utc = UnixMillisToDateTime(millis);
  return true;
}

constexpr const char* kSelect =
    "SELECT id, starttime, duration, filename FROM recordings "
    "WHERE starttime >= :start AND starttime < :end";
constexpr const char* kOrder = " ORDER BY starttime, id LIMIT :limit";

}  // namespace

TCalendarEventStream::TCalendarEventStream(slots::TSlotInfo& slot, TDateTime start, TDateTime end,
                                           int pageRows)
    : slot_(slot), start_(start), end_(end), pageRows_(std::max(pageRows, 1)) {
  // The slot's values first (each under the slot lock for a moment), then the database work
  // without any lock of the slot.
  title_ = slot_.Name();
  currentId_ = slot_.CurrentRecordingID();
  connection_ = slot_.GetDatabaseConnection();
  havePage_ = FetchPage();
  pending_ = "[";
}

TCalendarEventStream::~TCalendarEventStream() = default;

bool TCalendarEventStream::FetchPage() {
  if (!morePages_) {
    return false;
  }
  const bool first = pageCount_ == 0;
  const auto select = connection_->PrepareStatement(
      std::string(kSelect) +
      (first ? "" : " AND (starttime > :last OR (starttime = :last AND id > :lastid))") + kOrder);
  select->SetTimestampByName("start", start_);
  select->SetTimestampByName("end", end_);
  if (!first) {
    select->SetStringByName("last", lastStart_);
    select->SetIntByName("lastid", lastId_);
  }
  select->SetIntByName("limit", pageRows_);
  page_ = select->ExecuteQueryPrepared();
  ++pageCount_;
  int rows = 0;
  for (bool more = page_->First(); more; more = page_->Next()) {
    ++rows;
    lastId_ = page_->GetInt(1);
    lastStart_ = page_->GetString(2);
  }
  morePages_ = rows == pageRows_;
  return rows > 0;
}

void TCalendarEventStream::WritePage() {
  for (bool more = page_->First(); more; more = page_->Next()) {
    const int64_t id = page_->GetInt(1);
    float duration = 0.0f;
    if (page_->IsNull(3)) {
      if (id != currentId_) {
        continue;  // a file whose duration was never written
      }
      duration = slot_.CurrentRecordingDuration();
      live_ = true;
    } else {
      duration = static_cast<float>(page_->GetFloat(3));
    }
    TDateTime utc = 0;
    try {
      if (!LocalToUtc(page_->GetTimestamp(2), utc)) {
        continue;
      }
    } catch (const Error&) {
      continue;  // an unreadable start time
    }
    auto event = TPersistentObject::Create();
    event->SetNumber("id", static_cast<double>(id));
    event->SetString("start", FormatUtcIsoDateTime(utc));
    event->SetString("end", FormatUtcIsoDateTime(utc + static_cast<double>(duration) / 86400.0));
    event->SetString("title", title_);
    event->SetString("filename", LastComponent(page_->GetString(4)));
    if (anyEvent_) {
      pending_ += ',';
    }
    anyEvent_ = true;
    pending_ += event->AsJSonAt(true, true, 1);
  }
}

void TCalendarEventStream::AppendNext() {
  if (havePage_) {
    WritePage();
    havePage_ = FetchPage();
  } else {
    pending_ += ']';
    finished_ = true;
  }
}

ssize_t TCalendarEventStream::Read(uint64_t /*pos*/, char* buffer, size_t max) {
  try {
    while (pendingOffset_ >= pending_.size() && !finished_) {
      pending_.clear();
      pendingOffset_ = 0;
      AppendNext();
    }
  } catch (const std::exception&) {
    return -1;
  }
  const size_t count = std::min(max, pending_.size() - pendingOffset_);
  std::memcpy(buffer, pending_.data() + pendingOffset_, count);
  pendingOffset_ += count;
  return static_cast<ssize_t>(count);
}

bool TCalendarEventStream::ReadAhead(size_t maxBytes) {
  while (!finished_ && pending_.size() - pendingOffset_ <= maxBytes) {
    AppendNext();
  }
  return finished_;
}

std::string TCalendarEventStream::TakeText() {
  std::string text = pendingOffset_ == 0 ? std::move(pending_) : pending_.substr(pendingOffset_);
  pending_.clear();
  pendingOffset_ = 0;
  return text;
}

std::string TCalendarEventStream::ReadAll() {
  std::string out;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = Read(out.size(), buffer, sizeof buffer);
    if (got < 0) {
      throw Error("Calendar events could not be read");
    }
    if (got == 0) {
      return out;
    }
    out.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace velloran::web
