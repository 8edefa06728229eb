/*
 * Formats single CUE sheet lines (file, track, title and index, indented by level) and writes a
 * list of lines to a file. The functions share no state, so the lines keep the order of the
 * caller's list.
 */
#include "slots/CueSheet.h"

#include <cctype>
#include <cstdio>
#include <fstream>

#include "core/Error.h"

namespace velloran::slots {

// For example, "/rec/x/a.wav" gives FILE "a.wav" WAVE. A name without a dot gives an empty type.
std::string CueFileLine(const std::string& fullPath) {
  const size_t slash = fullPath.find_last_of('/');
  const std::string name = slash == std::string::npos ? fullPath : fullPath.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  std::string type = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (char& c : type) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (type == "WAV") {
    type = "WAVE";
  }
  return "FILE \"" + name + "\" " + type;
}

std::string CueTrackLine(int track) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "  TRACK %.2d AUDIO", track);
  return buffer;
}

std::string CueTitleLine(const std::string& title) {
  std::string text = title;
  for (char& c : text) {
    if (c == '"') {
      c = '\'';  // CUE has no escape for a quote inside a quoted text
    }
  }
  return "    TITLE \"" + text + "\"";
}

std::string CueIndexLine(int64_t ms) {
  if (ms < 0) {
    ms = 0;
  }
  const long long minutes = ms / 60000;
  const long long seconds = (ms / 1000) % 60;
  // CUE counts 75 frames per second, and minutes do not wrap: 61500 ms gives 01:01:37.
  const long long frames = (ms % 1000) * 75 / 1000;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "    INDEX 01 %.2lld:%.2lld:%.2lld", minutes, seconds,
                frames);
  return buffer;
}

void WriteCueSheet(const std::string& path, const std::vector<std::string>& lines) {
  // Binary mode keeps the "\r\n" line ends as written. A file that cannot be opened leaves the
  // stream failed, so the check below throws.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines) {
    out << line << "\r\n";
  }
  out.flush();
  if (!out) {
    throw Error("Unable to write to " + path);
  }
}

}  // namespace velloran::slots
