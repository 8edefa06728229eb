#include "app/ReportCommand.h"

#include "app/CommandLineSlot.h"
#include "core/Error.h"
#include "core/ParseIsoDateTime.h"
#include "slots/ContinuityReport.h"

namespace velloran::app {

int RunReportCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  const std::vector<std::string> values = CommandValues(args, "-report", 3);
  if (values.size() < 3) {
    std::fputs("Usage: velloran [-rootfolder DIR] -report SLOT START END\n", err);
    return 2;
  }
  const std::string& slotText = values[0];
  try {
    const TDateTime start = ParseIsoDateTime(values[1]);
    const TDateTime end = ParseIsoDateTime(values[2]);
    if (end <= start) {
      throw Error("The end lies at or before the start");
    }
    const TCommandLineSlot slot = OpenCommandLineSlot(args, slotText);
    const slots::ContinuityReport report = slots::BuildContinuityReport(*slot.database, start, end);
    std::fputs(slots::FormatContinuityTable(report).c_str(), out);
    return report.HasGap() ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(err, "Report failed: %s\n", e.what());
    return 2;
  }
}

}  // namespace velloran::app
