#include "app/CommandLineOptions.h"

namespace velloran::app {

CommandLineOptions ParseCommandLineOptions(const std::vector<std::string>& args) {
  CommandLineOptions options;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-headless") {
      options.headless = true;
    } else if (arg == "-rootfolder") {
      if (i + 1 < args.size()) {
        ++i;  // the folder
      } else {
        options.notes.push_back("Option -rootfolder without a folder ignored");
      }
    } else if (arg == "-export") {
      options.exportRange = true;
      i += 4;  // its four values; ExportCommand checks them
    } else if (arg == "-report") {
      options.report = true;
      i += 3;  // its three values; ReportCommand checks them
    } else if (arg == "-verify" || arg == "-database") {
      if (i + 1 < args.size()) {
        (arg == "-verify" ? options.verifyFolder : options.verifyDatabase) = args[++i];
        options.verify = options.verify || arg == "-verify";
      } else {
        options.notes.push_back("Option " + arg + " without a " +
                                (arg == "-verify" ? "folder" : "file") + " ignored");
      }
    } else if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (!arg.empty() && arg[0] == '-') {
      options.notes.push_back("Unknown option \"" + arg + "\" ignored");
    } else {
      options.notes.push_back("Unexpected argument \"" + arg + "\" ignored");
    }
  }
  return options;
}

std::string UsageText() {
  return "Usage: velloran [-headless] [-rootfolder DIR]\n"
         "       velloran [-rootfolder DIR] -export SLOT START END FILE\n"
         "       velloran -verify FOLDER [-database FILE]\n"
         "       velloran [-rootfolder DIR] -report SLOT START END\n"
         "  -headless        run as a service without a window; log lines go to standard output\n"
         "  -rootfolder DIR  the root folder, which holds Velloran.ini\n"
         "                   (default $XDG_CONFIG_HOME/Sondrel/Velloran/)\n"
         "  -export SLOT START END FILE\n"
         "                   write slot SLOT's audio (its number from 0, or its name) from START\n"
         "                   to END (local yyyy-mm-ddThh:nn:ss) into FILE (WAV, or MP3 for a\n"
         "                   name ending in .mp3) and exit; works while the recorder runs\n"
         "  -h, --help       show this text and exit\n"
         "  --version        show the version and exit\n"
         "  -verify FOLDER   check a slot folder against its hash chain: one line per file\n"
         "                   (OK, CHANGED, MISSING, UNLISTED, DELETED, ...); exit status 0\n"
         "                   only when everything is intact\n"
         "  -database FILE   with -verify: the slot's database when it is not FOLDER/Velloran.db\n"
         "  -report SLOT START END\n"
         "                   print the continuity of slot SLOT's files starting from START to\n"
         "                   END (ISO 8601, UTC unless given an offset): each file's first\n"
         "                   sample and length, gaps and overlaps; exit status 1 on a gap\n"
         "SIGTERM and SIGINT close the recorder cleanly; SIGHUP reads the web server's HTTPS\n"
         "certificate again and keeps recording; SIGUSR1 and SIGUSR2 are ignored.\n";
}

}  // namespace velloran::app
