#pragma once
// "velloran -verify FOLDER [-database FILE]": checks a slot folder against its hash chain and
// prints one line per finding and a summary. Exit status 0 when everything is intact, 1 when
// something is changed, missing, unlisted or the chain is broken, 2 when nothing could be
// checked (no database and no manifest, or the database cannot be read).
// Thread contract: the main thread, before anything else of the program starts.
#include <cstdio>
#include <string>

namespace velloran::app {

int RunVerifyCommand(const std::string& folder, const std::string& databaseFile, std::FILE* out,
                     std::FILE* err);

}  // namespace velloran::app
