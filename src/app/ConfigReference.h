#pragma once
// The reference of every key of Velloran.ini: section, name, type, default, values, who reads
// it and when a change takes effect. docs/configuration.md is generated from this table (the
// velloran_config_reference program), and a test holds the table against the readers
// themselves (every key they read is listed with the default they use, and every listed key is
// read), so the page cannot drift from the code.
// Thread contract: constant data and pure functions; any thread.
#include <string>
#include <vector>

namespace velloran::app {

struct ConfigKeyInfo {
  const char* section;  // "General", "Slot%d", "ASIODevice%d", ...
  const char* key;      // "ChannelBundle%d" for a numbered family
  const char* type;     // integer, text, path, URL, flag ("on"/"off"), word, bool ("1"/"0")
  // The default the reader uses on an empty file (for slot 0 and driver 0), as the file would
  // hold it; nullptr when it depends on the machine (a folder, the window's size).
  const char* def;
  const char* defaultText;  // shown instead of def when not empty
  const char* values;       // range, words and unit
  const char* readBy;       // who reads it, and when
  const char* takesEffect;  // when a change takes effect
  const char* meaning;
};

// Every key, in the order of the page: section by section, keys in reading order.
const std::vector<ConfigKeyInfo>& ConfigKeys();

// The Markdown page docs/configuration.md.
std::string ConfigReferenceMarkdown();

// A commented Velloran.ini for a new installation: the sections General, Webserver, EMail and
// Slot0 with every key and its default commented out, so the file changes nothing until a
// line is un-commented. (ASIODevice and MainWindowPosition are the program's own to write.)
std::string ConfigDefaultIni();

}  // namespace velloran::app
