#pragma once
// The continuity report of a slot over a time range, from its recordings table and the
// continuity records beside it: each file with the capture time of its first sample (its row's
// start time where it has no record), its length and the time it covers, each gap or overlap
// between consecutive files, each gap inside a file, and the restarts (a file that ended by a
// stop or was found open after a crash, followed by another). The web service answers it as
// JSON and "velloran -report" prints it as a table; both are made from this one report.
//
// Thread contract: pure functions on the caller's connection; any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "slots/ContinuityRecord.h"
#include "slots/sql/SimpleSQLInterface.h"

namespace velloran::slots {

struct ContinuityReportFile {
  int64_t id = 0;
  std::string filename;
  TDateTime start = 0;  // first sample's capture time, or the row's start time
  bool firstSampleKnown = false;
  double seconds = 0;  // its length (frames / rate, or the row's duration)
  // The capture time it covers, from its first sample to the frame after its last (where both
  // are recorded; else its length). It differs from the length where the input's latency changed
  // inside the file: silence put in while the input ran dry makes a file longer than the time it
  // covers, audio dropped makes it shorter.
  double coveredSeconds = 0;
  bool open = false;   // no length yet: being written, or never closed
  std::string ending;  // as recorded ("" without a record)
  std::vector<ContinuityGap> gaps;
};

// Between file i - 1 and file i (joins[i - 1]).
struct ContinuityReportJoin {
  TDateTime at = 0;      // where the earlier file ends
  double seconds = 0;    // > 0: a gap, < 0: an overlap, 0: continuous (within 2.5 ms)
  bool restart = false;  // the earlier file ended by a stop or a crash
};

struct ContinuityReport {
  std::vector<ContinuityReportFile> files;
  std::vector<ContinuityReportJoin> joins;
  // A gap between files or inside one.
  bool HasGap() const;
};

// Files whose row starts in [start, end), in time order.
ContinuityReport BuildContinuityReport(ISQLConnection& connection, TDateTime start, TDateTime end);

// The report as a table for a terminal, one line per file, join and gap, ending with a summary
// line ("No gaps" or "Gaps: N").
std::string FormatContinuityTable(const ContinuityReport& report);

}  // namespace velloran::slots
