#include "app/CommandLineSlot.h"

#include <algorithm>
#include <filesystem>

#include "app/GlobalSettings.h"
#include "core/ConfigFile.h"
#include "core/Error.h"
#include "core/Paths.h"
#include "slots/RecordingsDatabase.h"

namespace velloran::app {
namespace {

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() < 10 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::vector<std::string> CommandValues(const std::vector<std::string>& args,
                                       const std::string& option, size_t count) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == option) {
      return {args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
              args.begin() + static_cast<std::ptrdiff_t>(std::min(i + 1 + count, args.size()))};
    }
  }
  return {};
}

TCommandLineSlot OpenCommandLineSlot(const std::vector<std::string>& args,
                                     const std::string& slotText) {
  const std::string root = ResolveRootFolder(args);
  ConfigFile config(root + kConfigFileName);
  const SlotCounts counts = TGlobalSettings::ReadSlotCounts(config);
  const int total = counts.full + counts.alarm;
  int index = -1;
  if (AllDigits(slotText)) {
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
  TCommandLineSlot slot;
  slot.settings = slots::ReadSlotSettings(config, index, index >= counts.full);
  const std::string database = slots::ChooseDatabaseFile(
      slot.settings.fDatabaseFile, slot.settings.fDatabaseFolder, slot.settings.fFolder, index);
  std::error_code missing;
  if (!std::filesystem::exists(database, missing)) {
    throw Error("No recordings of slot \"" + slotText + "\" (no database " + database + ")");
  }
  slot.database = slots::OpenRecordingsDatabase(database);
  return slot;
}

}  // namespace velloran::app
