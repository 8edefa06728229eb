#include "app/ConfigReference.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "alarms/StorageMonitor.h"
#include "app/GlobalSettings.h"
#include "audio/devices/TASIODeviceInfo.h"
#include "slots/TSlotSettings.h"
#include "support/TempDir.h"

namespace velloran::app {
namespace {

// "Slot0" -> "Slot%d", "ChannelBundle1" -> "ChannelBundle%d": the table names numbered
// families once.
std::string Family(const std::string& name) {
  size_t end = name.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1])) != 0) {
    --end;
  }
  return end < name.size() && end > 0 ? name.substr(0, end) + "%d" : name;
}

// Every read of the program's readers on a file that holds no keys: section/key -> the default
// the reader passed.
std::map<std::string, std::string> ReadsOfEveryReader() {
  test::TempDir dir;
  {
    // The window position is read only where its section exists.
    std::ofstream(dir.File("Velloran.ini")) << "[MainWindowPosition]\n";
  }
  ConfigFile config(dir.File("Velloran.ini"));
  std::map<std::string, std::string> reads;
  config.SetReadObserver(
      [&reads](const std::string& section, const std::string& key, const std::string& def) {
        reads.emplace(Family(section) + "/" + Family(key), def);
      });
  slots::ReadSlotSettings(config, 0, false);
  TGlobalSettings settings;
  settings.Read(config);
  TGlobalSettings::CloseConfirmation(config);
  TGlobalSettings::WebServerEnabled(config);
  TGlobalSettings::ReadSlotCounts(config);
  TGlobalSettings::ReadWindowPosition(config, WindowBounds{});
  alarms::ReadStorageAlarmSettings(config);
  BASS_ASIO_DEVICEINFO device{};
  device.name = "jack";
  BASS_ASIO_INFO info{};
  info.inputs = 2;
  audio::TASIODeviceInfo asio(0, device, info);
  asio.ReadConfiguration(config);
  config.SetReadObserver(nullptr);
  return reads;
}

TEST(ConfigReference, ListsEveryKeyTheReadersReadWithTheirDefaults) {
  const std::map<std::string, std::string> reads = ReadsOfEveryReader();
  std::set<std::string> listed;
  for (const ConfigKeyInfo& key : ConfigKeys()) {
    const std::string name = std::string(key.section) + "/" + key.key;
    EXPECT_TRUE(listed.insert(name).second) << name << " is listed twice";
    const auto read = reads.find(name);
    if (read == reads.end()) {
      ADD_FAILURE() << name << " is listed but no reader reads it";
      continue;
    }
    if (key.def != nullptr) {
      EXPECT_EQ(read->second, key.def) << "default of " << name;
    }
  }
  for (const auto& [name, def] : reads) {
    EXPECT_EQ(listed.count(name), 1U) << name << " (default \"" << def << "\") is read but not "
                                      << "in the configuration reference";
  }
}

TEST(ConfigReference, PageHasOneRowPerKeyUnderItsSection) {
  const std::string page = ConfigReferenceMarkdown();
  for (const char* section :
       {"General", "Webserver", "EMail", "ASIODevice%d", "MainWindowPosition", "Slot%d"}) {
    EXPECT_NE(page.find(std::string("\n## [") + section + "]\n"), std::string::npos) << section;
  }
  // A value holding "|" must not split its table cell.
  EXPECT_NE(page.find("separated by \\|"), std::string::npos);
  size_t rows = 0;
  for (size_t at = page.find("\n| `"); at != std::string::npos; at = page.find("\n| `", at + 1)) {
    ++rows;
  }
  EXPECT_EQ(rows, ConfigKeys().size());
}

}  // namespace
}  // namespace velloran::app
