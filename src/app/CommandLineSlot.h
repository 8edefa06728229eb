#pragma once
// What the read-only command-line modes (-export, -report) share: taking their values from the
// command line and finding a slot's recordings database without a running recorder.
// Thread contract: main thread of a process that runs nothing else.
#include <memory>
#include <string>
#include <vector>

#include "slots/TSlotSettings.h"
#include "slots/sql/SimpleSQLInterface.h"

namespace velloran::app {

// The (at most) count values that follow option in args; empty when the option is absent.
std::vector<std::string> CommandValues(const std::vector<std::string>& args,
                                       const std::string& option, size_t count);

// A slot named on the command line, with its recordings database open.
struct TCommandLineSlot {
  slots::TSlotSettings settings;
  std::shared_ptr<slots::ISQLConnection> database;
};

// slotText: the slot's number from 0 (as in the web paths) or its name, in the configuration of
// the root folder that args name. Raises velloran::Error when there is no such slot or it has no
// database yet: opening one would create it (and its folder), and these modes only read.
TCommandLineSlot OpenCommandLineSlot(const std::vector<std::string>& args,
                                     const std::string& slotText);

}  // namespace velloran::app
