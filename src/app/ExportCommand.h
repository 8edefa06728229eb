#pragma once
// The command-line export: "velloran [-rootfolder DIR] -export SLOT START END FILE" writes a
// slot's audio from START to END (slots/RangeExport.h) into FILE, WAV unless FILE ends in
// ".mp3". SLOT is the slot's number as the web service counts it (from 0) or its name. It
// reads the configuration and the slot's database and files only, so it runs beside a
// recorder that is recording into them.
// Thread contract: main thread of a process that runs nothing else.
#include <cstdio>
#include <string>
#include <vector>

namespace velloran::app {

// The exit status: 0 when FILE was written, 1 after a one-line message on err (nothing is
// left behind, and an existing FILE is never replaced). Gaps and files that ended early are
// noted on out.
int RunExportCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace velloran::app
