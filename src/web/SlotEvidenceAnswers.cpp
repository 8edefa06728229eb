#include "web/SlotEvidenceAnswers.h"

#include <cmath>
#include <optional>
#include <string>

#include "core/DateTime.h"
#include "core/Error.h"
#include "core/ParseIsoDateTime.h"
#include "slots/ContinuityReport.h"
#include "slots/HashChainVerify.h"
#include "slots/LoudnessMeter.h"
#include "slots/RecordingsDatabase.h"
#include "slots/TSlotInfo.h"
#include "web/PersistentJson.h"
#include "web/WebAnswers.h"
#include "web/WebDateFormats.h"

namespace velloran::web {
namespace {

struct Window {
  std::optional<TDateTime> start;
  std::optional<TDateTime> end;
};

Window ReadWindow(const THttpRequest& request, bool required) {
  Window window;
  try {
    if (required && (!request.HasParam("start") || !request.HasParam("end"))) {
      throw Error("missing");
    }
    if (request.HasParam("start")) {
      window.start = ParseIsoDateTime(request.Param("start"));
    }
    if (request.HasParam("end")) {
      window.end = ParseIsoDateTime(request.Param("end"));
    }
  } catch (const Error&) {
    throw Error("Date parse error");
  }
  return window;
}

// A REAL column as a number, NULL as null.
void SetReal(TPersistentObject& object, const std::string& name, const slots::ISQLResultSet& row,
             int column) {
  if (row.IsNull(column)) {
    object.SetNull(name);
  } else {
    object.SetNumber(name, row.GetFloat(column));
  }
}

// A stored start time as local ISO text (the unreadable kept as stored).
std::string IsoStart(const std::string& stored) {
  try {
    return FormatLocalIsoDateTime(ParseTimestamp(stored));
  } catch (const Error&) {
    return stored;
  }
}

bool HasTable(slots::ISQLConnection& connection, const std::string& name) {
  const auto statement = connection.PrepareStatement(
      "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = :name");
  statement->SetStringByName("name", name);
  return statement->ExecuteQueryPrepared()->Next();
}

}  // namespace

void SendSlotLoudness(slots::TSlotInfo& slot, const THttpRequest& request,
                      THttpResponse& response) {
  const Window window = ReadWindow(request, true);
  const std::string start = FormatTimestamp(*window.start);
  const std::string end = FormatTimestamp(*window.end);
  auto answer = TPersistentObject::Create();
  const slots::LoudnessMeter* meter = slot.Loudness();
  if (meter != nullptr && slots::HasLoudness(meter->ShortTerm())) {
    answer->SetNumber("shortTerm", meter->ShortTerm());
  } else {
    answer->SetNull("shortTerm");
  }
  // The slot's loudness target (LUFS), for the line a page draws.
  int32_t target = 0;
  slot.ReadLocked([&] { target = slot.Settings().fLoudnessTarget; });
  answer->SetNumber("target", target);
  auto files = TPersistentArray::Create();
  auto minutes = TPersistentArray::Create();
  const auto connection = slot.GetDatabaseConnection();
  if (HasTable(*connection, "loudness_files")) {
    const auto select = connection->PrepareStatement(
        "SELECT filename, starttime, integrated, loudness_range, true_peak, seconds, "
        "dropped_seconds FROM loudness_files WHERE starttime >= :start AND starttime < :end "
        "ORDER BY starttime");
    select->SetStringByName("start", start);
    select->SetStringByName("end", end);
    const auto rows = select->ExecuteQueryPrepared();
    while (rows->Next()) {
      auto file = TPersistentObject::Create();
      file->SetString("filename", rows->GetString(1));
      file->SetString("start", IsoStart(rows->GetString(2)));
      SetReal(*file, "integrated", *rows, 3);
      SetReal(*file, "range", *rows, 4);
      SetReal(*file, "truePeak", *rows, 5);
      SetReal(*file, "seconds", *rows, 6);
      SetReal(*file, "droppedSeconds", *rows, 7);
      files->Add(file);
    }
  }
  if (HasTable(*connection, "loudness_minutes")) {
    const auto select = connection->PrepareStatement(
        "SELECT starttime, filename, minute, momentary_max, shortterm_max, integrated, true_peak "
        "FROM loudness_minutes WHERE starttime >= :start AND starttime < :end ORDER BY starttime");
    select->SetStringByName("start", start);
    select->SetStringByName("end", end);
    const auto rows = select->ExecuteQueryPrepared();
    while (rows->Next()) {
      auto minute = TPersistentObject::Create();
      minute->SetString("start", IsoStart(rows->GetString(1)));
      minute->SetString("filename", rows->GetString(2));
      minute->SetNumber("minute", static_cast<double>(rows->GetInt(3)));
      SetReal(*minute, "momentaryMax", *rows, 4);
      SetReal(*minute, "shortTermMax", *rows, 5);
      SetReal(*minute, "integrated", *rows, 6);
      SetReal(*minute, "truePeak", *rows, 7);
      minutes->Add(minute);
    }
  }
  answer->SetNode("files", files);
  answer->SetNode("minutes", minutes);
  SendJSON(response, *answer);
}

namespace {

// A local time with its milliseconds ("yyyy-mm-ddThh:nn:ss.zzz"): continuity is a matter of them.
std::string IsoMillis(TDateTime local) {
  std::string text = FormatTimestamp(local);
  text[10] = 'T';
  return text;
}

double RoundedSeconds(double seconds) {
  return std::round(seconds * 1000.0) / 1000.0;
}

}  // namespace

void SendSlotContinuity(slots::TSlotInfo& slot, const THttpRequest& request,
                        THttpResponse& response) {
  const Window window = ReadWindow(request, true);
  const auto connection = slot.GetDatabaseConnection();
  const slots::ContinuityReport report =
      slots::BuildContinuityReport(*connection, *window.start, *window.end);
  auto files = TPersistentArray::Create();
  for (const slots::ContinuityReportFile& item : report.files) {
    auto file = TPersistentObject::Create();
    file->SetNumber("id", static_cast<double>(item.id));
    file->SetString("filename", item.filename);
    file->SetString("firstSample", IsoMillis(item.start));
    file->SetBoolean("firstSampleKnown", item.firstSampleKnown);
    if (item.open) {
      file->SetNull("seconds");
    } else {
      file->SetNumber("seconds", RoundedSeconds(item.seconds));
      file->SetNumber("coveredSeconds", RoundedSeconds(item.coveredSeconds));
    }
    file->SetString("ending", item.ending);
    auto gaps = TPersistentArray::Create();
    for (const slots::ContinuityGap& inner : item.gaps) {
      auto gap = TPersistentObject::Create();
      gap->SetString("start", IsoMillis(inner.at));
      gap->SetNumber("seconds", RoundedSeconds(inner.seconds));
      gap->SetString("kind", inner.kind);
      gaps->Add(gap);
    }
    file->SetNode("gaps", gaps);
    files->Add(file);
  }
  auto joins = TPersistentArray::Create();
  auto restarts = TPersistentArray::Create();
  for (const slots::ContinuityReportJoin& item : report.joins) {
    if (item.restart) {
      restarts->Add(TPersistentNode::String(IsoMillis(item.at)));
    }
    if (item.seconds == 0) {
      continue;
    }
    auto join = TPersistentObject::Create();
    join->SetString("kind", item.seconds > 0 ? "gap" : "overlap");
    join->SetString("start", IsoMillis(item.at));
    join->SetNumber("seconds", RoundedSeconds(std::fabs(item.seconds)));
    joins->Add(join);
  }
  auto answer = TPersistentObject::Create();
  answer->SetNode("files", files);
  answer->SetNode("between", joins);
  answer->SetNode("restarts", restarts);
  answer->SetBoolean("hasGap", report.HasGap());
  SendJSON(response, *answer);
}

void SendSlotVerify(slots::TSlotInfo& slot, const THttpRequest& request, THttpResponse& response,
                    TAccessLevel accessLevel) {
  if (accessLevel != TAccessLevel::alAdmin) {
    response.status = 403;
    response.SetText("forbidden");
    return;
  }
  const Window window = ReadWindow(request, false);
  slots::VerifyRequest verify;
  verify.slotFolder = slot.Folder();
  verify.databaseFile = slot.DatabaseFile();
  verify.start = window.start;
  verify.end = window.end;
  const slots::VerifyReport report = slots::VerifyRecordings(verify);
  auto answer = TPersistentObject::Create();
  answer->SetBoolean("intact", report.Intact());
  answer->SetBoolean("chainIntact", report.chainIntact);
  answer->SetNumber("chainEntries", static_cast<double>(report.chainEntries));
  if (!report.error.empty()) {
    answer->SetString("error", report.error);
  }
  auto findings = TPersistentArray::Create();
  for (const slots::VerifyFinding& finding : report.findings) {
    auto item = TPersistentObject::Create();
    item->SetString("status", slots::VerifyStatusWord(finding.status));
    item->SetString("filename", finding.name);
    item->SetString("detail", finding.detail);
    findings->Add(item);
  }
  answer->SetNode("files", findings);
  answer->SetString("summary", slots::FormatVerifySummary(report));
  SendJSON(response, *answer);
}

}  // namespace velloran::web
