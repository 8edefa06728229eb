#pragma once
// "velloran [-rootfolder DIR] -report SLOT START END": prints the continuity report of a slot
// (slots/ContinuityReport.h) over the files starting from START to END (ISO 8601 date-times as
// the web service reads them: UTC unless they carry an offset) as a table on standard output.
// Exit status 0 when the range holds no gap, 1 when it holds one, 2 when the report could not
// be made (one line on err). It reads the configuration and the slot's database only, so it
// runs beside a recorder.
// Thread contract: main thread of a process that runs nothing else.
#include <cstdio>
#include <string>
#include <vector>

namespace velloran::app {

int RunReportCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace velloran::app
