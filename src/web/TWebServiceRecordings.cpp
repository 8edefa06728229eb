#include "web/TWebService.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>

#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/Error.h"
#include "core/ParseIsoDateTime.h"
#include "core/Paths.h"
#include "slots/RangeExport.h"
#include "slots/RecordingNames.h"
#include "slots/RecordingPeaks.h"
#include "slots/RecordingsDatabase.h"
#include "slots/TSlotInfo.h"
#include "web/CalendarEventStream.h"
#include "web/DigitsToInt.h"
#include "web/ExportBodyStream.h"
#include "web/JsonTextWriter.h"
#include "web/MimeTable.h"
#include "web/PersistentJson.h"
#include "web/WebAnswers.h"
#include "web/WebDateFormats.h"

namespace velloran::web {
namespace {

// The key of a kept answer: the route, the slot's database file and the values the text holds
// besides the rows, each on a line of its own.
std::string AnswerKey(std::initializer_list<std::string> parts) {
  std::string key;
  for (const std::string& part : parts) {
    key += part;
    key += '\n';
  }
  return key;
}

// A time exactly (the key of two equal requests must be equal, of two different ones differ).
std::string ExactTime(TDateTime time) {
  char text[40];
  std::snprintf(text, sizeof text, "%a", time);
  return text;
}

// The local time zone as the process was told it (local times are turned into UTC with it).
std::string LocalZone() {
  const char* zone = std::getenv("TZ");
  return zone != nullptr ? zone : "";
}

// A kept answer is sent from where it is kept (it may be tens of kilobytes, asked for by every
// open calendar).
void SendKeptJSON(THttpResponse& response, std::shared_ptr<const std::string> text) {
  response.contentType = "application/json";
  response.SetStream(std::make_unique<TSharedTextBodyStream>(std::move(text)));
}

}  // namespace

void TWebService::Stats(slots::TSlotInfo& slot, THttpResponse& response) const {
  const std::string file = slot.DatabaseFile();
  const slots::TDatabaseStamp stamp = slots::DatabaseStamp(file);
  const std::string key = AnswerKey({"stats", file});
  TAnswerCache::TClaim claim;  // many asking at once wait for one build
  if (const auto kept = answers_->FindOrClaim(key, stamp, claim)) {
    SendKeptJSON(response, kept);
    return;
  }
  const auto connection = slot.GetDatabaseConnection();
  const auto statement = connection->PrepareStatement(
      "SELECT COUNT(*), MIN(starttime), MAX(starttime) FROM recordings");
  const auto rows = statement->ExecuteQueryPrepared();
  auto object = TPersistentObject::Create();
  if (rows->First()) {
    object->SetNumber("count", static_cast<double>(rows->GetInt(1)));
    if (!rows->IsNull(2)) {
      object->SetString("oldest", FormatUsDateTime(rows->GetTimestamp(2)));
    }
    if (!rows->IsNull(3)) {
      object->SetString("newest", FormatUsDateTime(rows->GetTimestamp(3)));
    }
  }
  SendJSON(response, *object);
  answers_->Store(key, stamp, response.body);
}

void TWebService::CalendarEvents(slots::TSlotInfo& slot, const THttpRequest& request,
                                 THttpResponse& response) const {
  TDateTime start = 0;
  TDateTime end = 0;
  try {
    if (!request.HasParam("start") || !request.HasParam("end")) {
      throw Error("missing");
    }
    start = ParseIsoDateTime(request.Param("start"));
    end = ParseIsoDateTime(request.Param("end"));
  } catch (const Error&) {
    throw Error("Date parse error");
  }
  // A window is what a calendar shows (a day, a week, a month, a list): anything far longer
  // is refused rather than read, since one such request could otherwise ask for every row of
  // a slot.
  if (end - start > kMaxCalendarDays) {
    response.status = 400;
    SendText(response, "Time span too long: at most " + std::to_string(kMaxCalendarDays) +
                           " days between start and end");
    return;
  }
  const std::string file = slot.DatabaseFile();
  // On an event thread the stamp comes from memory (the file looked at within the last
  // second); the answer then comes from the kept ones or from the pool.
  const std::optional<slots::TDatabaseStamp> stamp =
      request.fromMemoryOnly ? slots::KeptDatabaseStamp(file, TickCount64())
                             : std::optional<slots::TDatabaseStamp>(slots::DatabaseStamp(file));
  const auto keyOf = [&](const std::string& title, int64_t currentId) {
    return AnswerKey({"calendarevents", file, ExactTime(start), ExactTime(end), title,
                      std::to_string(currentId), LocalZone()});
  };
  if (request.fromMemoryOnly) {
    if (stamp) {
      if (const auto kept = answers_->Find(keyOf(slot.Name(), slot.CurrentRecordingID()), *stamp)) {
        SendKeptJSON(response, kept);
        return;
      }
    }
    response.AnswerOnPool();
    return;
  }
  // Many clients asking at once (every open calendar after a new recording) wait for one build.
  TAnswerCache::TClaim claim;
  if (const auto kept =
          answers_->FindOrClaim(keyOf(slot.Name(), slot.CurrentRecordingID()), *stamp, claim)) {
    SendKeptJSON(response, kept);
    return;
  }
  auto stream = std::make_unique<TCalendarEventStream>(slot, start, end);
  response.contentType = "application/json";
  // An answer of a usual size is made here, on the pool, and kept; a longer one is sent as it
  // is read, in bounded memory.
  if (!stream->ReadAhead(answers_->MaxEntryBytes())) {
    response.SetStream(std::move(stream));
    return;
  }
  std::string text = stream->TakeText();
  if (!stream->Live()) {
    // Kept under the title and current file the stream itself read.
    answers_->Store(keyOf(stream->Title(), stream->CurrentId()), *stamp, text);
  }
  response.SetText(std::move(text));
}

void TWebService::DayList(slots::TSlotInfo& slot, int year, int month, int day,
                          THttpResponse& response) const {
  const TDateTime start = EncodeDate(year, month, day);
  const TDateTime end = start + 1.0;                    // the next local midnight
  const int64_t currentId = slot.CurrentRecordingID();  // before the database work
  const std::string file = slot.DatabaseFile();
  const slots::TDatabaseStamp stamp = slots::DatabaseStamp(file);
  const std::string key =
      AnswerKey({"list", file, ExactTime(start), std::to_string(currentId), LocalZone()});
  TAnswerCache::TClaim claim;  // many asking at once wait for one build
  if (const auto kept = answers_->FindOrClaim(key, stamp, claim)) {
    SendKeptJSON(response, kept);
    return;
  }
  bool live = false;  // the file being recorded is listed with its length so far
  const auto connection = slot.GetDatabaseConnection();
  const auto rows = slots::SelectRecordingsStartingIn(*connection, start, end);
  auto list = TPersistentArray::Create();
  for (bool more = rows->First(); more; more = rows->Next()) {
    const int64_t id = rows->GetInt(1);
    auto entry = TPersistentObject::Create();
    entry->SetNumber("ID", static_cast<double>(id));
    entry->SetString("Time", FormatLocalIsoDateTime(rows->GetTimestamp(2)));
    if (!rows->IsNull(3)) {
      entry->SetNumber("Duration", rows->GetFloat(3));
    } else if (id == currentId) {
      entry->SetNumber("Duration", slot.CurrentRecordingDuration());
      live = true;
    } else {
      entry->SetNull("Duration");
    }
    list->Add(entry);
  }
  SendJSON(response, *list);
  if (!live) {
    answers_->Store(key, stamp, response.body);
  }
}

std::optional<TWebService::RecordingPath> TWebService::RecordingPathById(slots::TSlotInfo& slot,
                                                                         int id) {
  RecordingPath found;
  const int64_t currentId = slot.CurrentRecordingID();
  {
    const auto connection = slot.GetDatabaseConnection();
    const auto statement =
        connection->PrepareStatement("SELECT filename, duration FROM recordings WHERE id=:id");
    statement->SetIntByName("id", id);
    const auto rows = statement->ExecuteQueryPrepared();
    if (!rows->First()) {
      return std::nullopt;
    }
    found.storedName = rows->GetString(1);
    // The file being recorded still grows.
    found.finished = !rows->IsNull(2) && id != currentId;
  }
  // Stored names are read back by the slots' own rule ("\" and "/" separate folders, a leading
  // one means nothing); a name that would leave the slot folder is not served.
  const auto normalName = slots::NormalRecordingName(found.storedName);
  if (!normalName) {
    return std::nullopt;
  }
  found.path = IncludeTrailingPathDelimiter(slot.Folder()) + *normalName;
  return found;
}

void TWebService::GetFile(slots::TSlotInfo& slot, int id, const THttpRequest& request,
                          THttpResponse& response) const {
  const std::optional<RecordingPath> recording = RecordingPathById(slot, id);
  if (!recording) {
    SendNotFound(response);
    return;
  }
  const std::string& path = recording->path;
  if (request.ranges.size() > 1) {
    response.status = 416;
    return;
  }
  response.contentType = MimeTypeForFile(path);
  response.acceptRanges = "bytes";
  auto file = std::make_unique<TFileBodyStream>(path);
  const int64_t size = file->FileSize();
  const bool rangeGiven = !request.Header("Range").empty();
  if (request.ranges.size() == 1 && request.ranges[0].first >= 0) {
    const TByteRange range = request.ranges[0];
    if (range.first >= size) {
      response.status = 416;
      return;
    }
    if (range.last < 0 || range.last >= range.first) {
      const int64_t last = range.last < 0 || range.last >= size ? size - 1 : range.last;
      file->SetRange(range.first, last - range.first + 1);
      response.status = 206;
      response.contentRangeFirst = range.first;
      response.contentRangeLast = last;
      response.contentRangeLength = size;
    }
  }
  if (!rangeGiven) {
    response.contentDisposition = AttachmentDisposition(recording->storedName);
  }
  response.SetStream(std::move(file));
}

void TWebService::Export(slots::TSlotInfo& slot, const THttpRequest& request,
                         THttpResponse& response) const {
  slots::TExportRange range;
  std::optional<slots::TExportFormat> format;
  try {
    if (!request.HasParam("start") || !request.HasParam("end")) {
      throw Error("Both start and end are needed (yyyy-mm-ddThh:nn:ss)");
    }
    range = slots::ParseExportRange(request.Param("start"), request.Param("end"));
    format = slots::ParseExportFormat(request.Param("format"));
    if (!format) {
      throw Error("Unknown format \"" + request.Param("format") + "\" (wav or mp3)");
    }
  } catch (const Error& e) {
    response.status = 400;
    SendText(response, e.what());
    return;
  }
  const std::string name = slot.Name();
  const std::string folder = slot.Folder();
  const auto connection = slot.GetDatabaseConnection();
  auto exporter = std::make_unique<slots::TRangeExport>(*connection, folder, range, *format);
  if (!exporter->Gaps().empty()) {
    response.extraHeaders.emplace_back("X-Velloran-Gaps",
                                       slots::FormatExportGaps(exporter->Gaps()));
  }
  response.contentType = *format == slots::TExportFormat::efMp3 ? "audio/mpeg" : "audio/wav";
  response.contentDisposition = AttachmentDisposition(slots::ExportFileName(name, range, *format));
  response.SetStream(std::make_unique<TExportBodyStream>(std::move(exporter)));
}

void TWebService::Peaks(slots::TSlotInfo& slot, int id, THttpResponse& response) const {
  const std::optional<RecordingPath> recording = RecordingPathById(slot, id);
  if (!recording) {
    SendNotFound(response);
    return;
  }
  // The file being recorded still grows: its peaks are computed for this request only.
  slots::TPeaksJobs::Result result = peaks_->Get(recording->path, recording->finished);
  if (result.busy) {
    response.status = 503;
    SendText(response, "Busy computing waveforms; try again");
    return;
  }
  response.contentType = "application/octet-stream";
  response.SetText(std::move(result.bytes));
}

}  // namespace velloran::web
