/*
 * Stores the per-file continuity rows in the side table through the caller's connection, turning
 * times and gap lists to and from text. CreateContinuityTable prepares the table before any write,
 * and WriteContinuityRecord and ReadContinuityRecords then bind the same seven columns. A time of
 * 0 is stored as NULL and read back as 0 by SetTime and GetTime. The gap list sits in one text
 * column, built by GapsText and split again by ParseGapsText. Reads also work on a table without
 * the endsample column.
 */
#include "slots/ContinuityRecord.h"

#include <cstdlib>
#include <exception>
#include <sstream>

#include "core/Error.h"

namespace velloran::slots {

namespace {

// The column name is read from column 2 because these result sets count from 1, as the reads below
// do.
bool HasEndSampleColumn(ISQLConnection& connection) {
  const auto result =
      connection.PrepareStatement("PRAGMA table_info(continuity)")->ExecuteQueryPrepared();
  while (result->Next()) {
    if (result->GetString(2) == "endsample") {
      return true;
    }
  }
  return false;
}

}  // namespace

void CreateContinuityTable(ISQLConnection& connection) {
  connection
      .PrepareStatement(
          "CREATE TABLE IF NOT EXISTS continuity (recording INTEGER PRIMARY KEY, "
          "firstsample TIMESTAMP, frames INTEGER, samplerate INTEGER, gaps VARCHAR, "
          "ending VARCHAR, endsample TIMESTAMP)")
      ->ExecuteUpdatePrepared();
  // A table made before the end of a file was kept gets the column; its rows read as "end not
  // known". A database that cannot be written (a read-only copy an auditor reads) is read as it
  // is.
  if (!HasEndSampleColumn(connection)) {
    // A failed ALTER leaves the table as it is, and ReadContinuityRecords then selects NULL for
    // the end.
    try {
      connection.PrepareStatement("ALTER TABLE continuity ADD COLUMN endsample TIMESTAMP")
          ->ExecuteUpdatePrepared();
    } catch (const std::exception&) {
    }
  }
}

namespace {

void SetTime(ISQLPreparedStatement& statement, const std::string& name, TDateTime time) {
  // 0 means unknown, so it becomes NULL rather than a timestamp text.
  if (time != 0) {
    statement.SetStringByName(name, FormatTimestamp(time));
  } else {
    statement.SetNullByName(name, ftString);
  }
}

TDateTime GetTime(ISQLResultSet& result, int column) {
  if (result.IsNull(column)) {
    return 0;
  }
  // A stored text that does not parse reads as unknown instead of failing the whole read.
  try {
    return ParseTimestamp(result.GetString(column));
  } catch (const Error&) {
    return 0;
  }
}

}  // namespace

void WriteContinuityRecord(ISQLConnection& connection, int64_t id, const ContinuityRecord& record) {
  // recording is the primary key, so writing an id again replaces its earlier row.
  const auto write = connection.PrepareStatement(
      "INSERT OR REPLACE INTO continuity (recording, firstsample, frames, samplerate, gaps, "
      "ending, endsample) VALUES (:id, :firstsample, :frames, :samplerate, :gaps, :ending, "
      ":endsample)");
  write->SetIntByName("id", id);
  SetTime(*write, "firstsample", record.firstSample);
  SetTime(*write, "endsample", record.endSample);
  write->SetIntByName("frames", record.frames);
  write->SetIntByName("samplerate", record.sampleRate);
  write->SetStringByName("gaps", GapsText(record.gaps));
  write->SetStringByName("ending", record.ending);
  write->ExecuteUpdatePrepared();
}

std::map<int64_t, ContinuityRecord> ReadContinuityRecords(ISQLConnection& connection,
                                                          const std::vector<int64_t>& ids) {
  std::map<int64_t, ContinuityRecord> records;
  // The column check runs once per call, and the statement is reused for every id with only :id
  // rebound. Without the column, column 6 is NULL and endSample stays 0.
  const auto select = connection.PrepareStatement(
      std::string("SELECT firstsample, frames, samplerate, gaps, ending, ") +
      (HasEndSampleColumn(connection) ? "endsample" : "NULL") +
      " FROM continuity WHERE recording=:id");
  for (const int64_t id : ids) {
    select->SetIntByName("id", id);
    const auto result = select->ExecuteQueryPrepared();
    // An id without a row is left out of the map. An id given twice fills the same key again.
    if (!result->Next()) {
      continue;
    }
    ContinuityRecord record;
    record.known = true;
    record.firstSample = GetTime(*result, 1);
    record.endSample = GetTime(*result, 6);
    record.frames = result->GetInt(2);
    record.sampleRate = static_cast<int32_t>(result->GetInt(3));
    record.gaps = ParseGapsText(result->GetString(4));
    record.ending = result->GetString(5);
    records[id] = std::move(record);
  }
  return records;
}

std::string GapsText(const std::vector<ContinuityGap>& gaps) {
  std::string text;
  for (const ContinuityGap& gap : gaps) {
    if (!text.empty()) {
      text += ';';
    }
    char seconds[32];
    // Lengths are kept to the millisecond: 1.23456 s is stored as "1.235".
    std::snprintf(seconds, sizeof seconds, "%.3f", gap.seconds);
    text += gap.kind + '|' + FormatTimestamp(gap.at) + '|' + seconds;
  }
  return text;
}

std::vector<ContinuityGap> ParseGapsText(const std::string& text) {
  std::vector<ContinuityGap> gaps;
  std::istringstream in(text);
  std::string entry;
  // For example, "device|<time text>|1.500" gives kind "device", the parsed time and 1.5 s. An
  // entry with fewer than two '|', or with a time that does not parse, is skipped.
  while (std::getline(in, entry, ';')) {
    const size_t first = entry.find('|');
    const size_t second = first == std::string::npos ? first : entry.find('|', first + 1);
    if (second == std::string::npos) {
      continue;
    }
    ContinuityGap gap;
    gap.kind = entry.substr(0, first);
    try {
      gap.at = ParseTimestamp(entry.substr(first + 1, second - first - 1));
    } catch (const Error&) {
      continue;
    }
    // Reads from after the second '|' to the end of the entry. A text that is not a number gives
    // 0.
    gap.seconds = std::strtod(entry.c_str() + second + 1, nullptr);
    gaps.push_back(std::move(gap));
  }
  return gaps;
}

}  // namespace velloran::slots
