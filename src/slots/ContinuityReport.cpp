/*
 * Builds a slot's continuity report from the recordings rows starting in a range and their
 * continuity records, and prints it as a table. BuildContinuityReport fills each file from its row
 * first, then lets a record, where one exists, replace the start, length, ending and gaps. It then
 * sorts the files and derives one join per neighbouring pair. FormatContinuityTable walks files
 * and joins together, relying on joins[i - 1] lying between files i - 1 and i.
 */
#include "slots/ContinuityReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "slots/RecordingsDatabase.h"

namespace velloran::slots {

namespace {

constexpr double kSecondsPerDay = 86400.0;
// Joins closer than this count as continuous: stored times are rounded to the millisecond (half
// a millisecond on either file), and the capture time of a file's first sample is itself known
// to about a millisecond, so a join cut to the sample can read up to 2 ms apart. Audio really
// missing between two files is a restart, seconds long; missing inside a file is its own gap.
constexpr double kToleranceSeconds = 0.0025;

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

}  // namespace

// Only a positive join counts, so an overlap never makes this true.
bool ContinuityReport::HasGap() const {
  for (const ContinuityReportJoin& join : joins) {
    if (join.seconds > 0) {
      return true;
    }
  }
  for (const ContinuityReportFile& file : files) {
    if (!file.gaps.empty()) {
      return true;
    }
  }
  return false;
}

ContinuityReport BuildContinuityReport(ISQLConnection& connection, TDateTime start, TDateTime end) {
  ContinuityReport report;
  const auto rows = SelectRecordingsStartingIn(connection, start, end);
  std::vector<int64_t> ids;
  while (rows->Next()) {
    // Columns 1 to 4 hold the id, start, duration and file name. A NULL duration marks the file
    // open.
    ContinuityReportFile file;
    file.id = rows->GetInt(1);
    file.start = rows->GetTimestamp(2);
    file.open = rows->IsNull(3);
    file.seconds = rows->GetFloat(3);
    file.coveredSeconds = file.seconds;
    file.filename = rows->GetString(4);
    report.files.push_back(std::move(file));
    ids.push_back(report.files.back().id);
  }
  const auto records = ReadContinuityRecords(connection, ids);
  for (ContinuityReportFile& file : report.files) {
    const auto found = records.find(file.id);
    if (found == records.end()) {
      continue;
    }
    const ContinuityRecord& record = found->second;
    if (record.firstSample != 0) {
      file.start = record.firstSample;
      file.firstSampleKnown = true;
    }
    // Frames over rate replace the row's duration: 480000 frames at 48000 Hz give 10.0 s. Such a
    // file is no longer open, even if its row has no duration.
    if (record.sampleRate > 0 && record.frames > 0) {
      file.seconds = static_cast<double>(record.frames) / record.sampleRate;
      file.open = false;
    }
    file.ending = record.ending;
    file.gaps = record.gaps;
    file.coveredSeconds = file.seconds;
    // TDateTime differences are in days, hence the factor. The span is used only when the end lies
    // after a known first sample.
    if (record.firstSample != 0 && record.endSample > record.firstSample) {
      file.coveredSeconds = (record.endSample - record.firstSample) * kSecondsPerDay;
    }
  }
  // Equal starts are ordered by id, so the order and every join come out the same each run.
  std::stable_sort(report.files.begin(), report.files.end(),
                   [](const ContinuityReportFile& a, const ContinuityReportFile& b) {
                     return a.start < b.start || (a.start == b.start && a.id < b.id);
                   });
  for (size_t i = 1; i < report.files.size(); ++i) {
    const ContinuityReportFile& before = report.files[i - 1];
    ContinuityReportJoin join;
    // For example, a file starting at 10:00:00.000 that covers 3600 s ends at 11:00:00.000. A next
    // start of 11:00:00.002 gives 0, one of 11:00:05 a 5 s gap, and one of 10:59:59 an overlap of
    // -1 s.
    join.at = before.start + before.coveredSeconds / kSecondsPerDay;
    const double between = (report.files[i].start - join.at) * kSecondsPerDay;
    join.seconds = std::fabs(between) <= kToleranceSeconds ? 0.0 : between;
    // The restart flag is set whatever the join's length, so a restart may also join within the
    // tolerance.
    join.restart = before.ending == kEndStop || before.ending == kEndCrashRepaired;
    report.joins.push_back(join);
  }
  return report;
}

std::string FormatContinuityTable(const ContinuityReport& report) {
  std::string text;
  int gaps = 0;
  for (size_t i = 0; i < report.files.size(); ++i) {
    const ContinuityReportFile& file = report.files[i];
    if (i > 0) {
      const ContinuityReportJoin& join = report.joins[i - 1];
      if (join.restart) {
        text += "RESTART  " + FormatTimestamp(join.at) + "\n";
      }
      if (join.seconds > 0) {
        ++gaps;
        text += "GAP      " + FormatTimestamp(join.at) + "  " + Seconds(join.seconds) + "\n";
      } else if (join.seconds < 0) {
        text += "OVERLAP  " + FormatTimestamp(join.at) + "  " + Seconds(-join.seconds) + "\n";
      }
    }
    // The covers note appears only for a closed file whose covered span differs from its length by
    // more than the tolerance.
    text += "FILE     " + FormatTimestamp(file.start) + "  " +
            (file.open ? std::string("open") : Seconds(file.seconds)) +
            (!file.open && std::fabs(file.coveredSeconds - file.seconds) > kToleranceSeconds
                 ? " (covers " + Seconds(file.coveredSeconds) + ")"
                 : "") +
            "  " + file.filename + (file.firstSampleKnown ? "" : "  (start from its row)") +
            (file.ending.empty() ? "" : "  ended: " + file.ending) + "\n";
    for (const ContinuityGap& gap : file.gaps) {
      ++gaps;
      text += "  GAP    " + FormatTimestamp(gap.at) + "  " + Seconds(gap.seconds) + "  " +
              gap.kind + "\n";
    }
  }
  // The count includes gaps between files and inside them, but not overlaps. An empty report
  // prints only "No gaps".
  text += gaps == 0 ? "No gaps\n" : "Gaps: " + std::to_string(gaps) + "\n";
  return text;
}

}  // namespace velloran::slots
