#pragma once
// The options of the program's command line: "-headless", "-rootfolder DIR" (the later one
// counts), "-export SLOT START END FILE", "-h"/"--help", "--version" and "-verify FOLDER
// [-database FILE]" (check a slot folder against its hash chain and exit). Anything else is not
// an error that stops a recorder from starting: it is noted, and the notes are logged once at
// start.
// Thread contract: pure functions, any thread.
#include <string>
#include <vector>

namespace velloran::app {

struct CommandLineOptions {
  bool headless = false;
  bool help = false;     // -h, --help: print the usage and exit 0
  bool version = false;  // --version: print the version and exit 0
  bool exportRange =
      false;            // -export SLOT START END FILE: write a range and exit (ExportCommand.h)
  bool verify = false;  // -verify FOLDER: check the folder's recordings and exit
  bool report = false;  // -report SLOT START END: print a continuity report and exit
  std::string verifyFolder;
  std::string verifyDatabase;  // -database FILE ("" for the folder's Velloran.db)
  // One line per argument that is not used, e.g. Unknown option "-x" ignored.
  std::vector<std::string> notes;
};

// args as CmdLineParams gives them (args[0] the program).
CommandLineOptions ParseCommandLineOptions(const std::vector<std::string>& args);

// The usage text, several lines ending with a line break.
std::string UsageText();

}  // namespace velloran::app
