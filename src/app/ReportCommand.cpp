#include "app/ReportCommand.h"

#include <filesystem>

#include "app/GlobalSettings.h"
#include "core/ConfigFile.h"
#include "core/Error.h"
#include "core/ParseIsoDateTime.h"
#include "core/Paths.h"
#include "slots/ContinuityReport.h"
#include "slots/RecordingsDatabase.h"
#include "slots/TSlotSettings.h"

namespace velloran::app {

int RunReportCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::vector<std::string> values;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-report") {
      values.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    args.begin() + static_cast<std::ptrdiff_t>(std::min(i + 4, args.size())));
      break;
    }
  }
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
    const std::string root = ResolveRootFolder(args);
    ConfigFile config(root + kConfigFileName);
    const SlotCounts counts = TGlobalSettings::ReadSlotCounts(config);
    const int total = counts.full + counts.alarm;
    int index = -1;
    if (!slotText.empty() && slotText.size() < 10 &&
        slotText.find_first_not_of("0123456789") == std::string::npos) {
      index = std::stoi(slotText);
    } else {
      for (int i = 0; i < total; ++i) {
        if (slots::ReadSlotSettings(config, i, i >= counts.full).fName == slotText) {
          index = i;
          break;
        }
      }
    }
    if (index < 0 || index >= total) {
      throw Error("No slot \"" + slotText + "\" in " + root + kConfigFileName);
    }
    const slots::TSlotSettings settings =
        slots::ReadSlotSettings(config, index, index >= counts.full);
    const std::string database = slots::ChooseDatabaseFile(
        settings.fDatabaseFile, settings.fDatabaseFolder, settings.fFolder, index);
    // Opening would create a missing database (and its folder): a report only reads.
    std::error_code missing;
    if (!std::filesystem::exists(database, missing)) {
      throw Error("No recordings of slot \"" + slotText + "\" (no database " + database + ")");
    }
    const auto connection = slots::OpenRecordingsDatabase(database);
    const slots::ContinuityReport report = slots::BuildContinuityReport(*connection, start, end);
    std::fputs(slots::FormatContinuityTable(report).c_str(), out);
    return report.HasGap() ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(err, "Report failed: %s\n", e.what());
    return 2;
  }
}

}  // namespace velloran::app
