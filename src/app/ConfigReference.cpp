#include "app/ConfigReference.h"

#include <sstream>

namespace velloran::app {

namespace {

constexpr const char* kStart = "start-up";
constexpr const char* kSlot = "the slot, when start-up creates it";
constexpr const char* kNextStart = "next start";
constexpr const char* kSlotEffect = "next start, or at once when set in the slot's dialog";
constexpr const char* kWebEffect = "next start of the web server";
constexpr const char* kMailEffect = "next e-mail when set on the E-Mail page; else next start";
constexpr const char* kFlag = "flag";
constexpr const char* kInt = "integer";
constexpr const char* kText = "text";

std::vector<ConfigKeyInfo> MakeKeys() {
  return {
      // General
      {"General", "SlotCount", kInt, "4", "", "0 to 255", kStart, kNextStart,
       "recording slots (sections Slot0 .. SlotN-1)"},
      {"General", "AlarmSlotCount", kInt, "0", "", "0 to 255", kStart, kNextStart,
       "alarm-only slots: watch an input for silence, never record; their sections follow the "
       "recording slots'"},
      {"General", "ColumnCount", kInt, "1", "", "1 to the slot count", kStart,
       "next start (the window's menu at once)", "tile columns of the window"},
      {"General", "VerticalAutoSize", "bool", "0", "", "1 or 0", kStart, kNextStart,
       "the tiles share the window's height"},
      {"General", "CloseConfirmation", "word", "on", "", "\"off\" or anything else",
       "closing the window", "at once",
       "any value but exactly \"off\" asks before the window closes"},
      {"General", "DatabaseFolder", "path", "", "", "folder", kSlot, kNextStart,
       "common folder of the slots' recordings databases (empty: each slot folder)"},
      {"General", "TimeSlotLength", kInt, "60", "", "minutes", kSlot, kNextStart,
       "default of the slot key of the same name"},
      {"General", "TimeSlotOffset", kInt, "0", "", "seconds", kSlot, kNextStart,
       "default of the slot key of the same name"},
      {"General", "StreamingConnectDelay", kInt, "0", "", "seconds", kSlot, kNextStart,
       "default of the slot key of the same name"},
      {"General", "StorageWarningHours", kInt, "72", "", "0 to 100000 hours (0 = off)", kStart,
       kNextStart,
       "on a volume where no slot deletes by space, the storage alarm is raised when it has "
       "fewer hours left before it is full and cleared when it has a tenth more again; 0 "
       "switches the storage alarm off"},
      {"General", "MinimumRetentionDays", kInt, "0", "", "0 to 100000 days (0 = off)", kStart,
       kNextStart,
       "on a volume where clean-up by space deletes, the storage alarm is raised when the "
       "recordings reach back fewer days than this or than a slot there keeps by age "
       "(CleanupDays), and cleared when they reach back a tenth further"},
      {"General", "HTTPAlarmStorageLow", "URL", "", "", "http or https URL", kStart, kNextStart,
       "called with GET when the storage alarm is raised"},
      {"General", "HTTPAlarmStorageOK", "URL", "", "", "http or https URL", kStart, kNextStart,
       "called with GET when the storage alarm is cleared"},
      {"General", "SendEmailStorageAlarm", kFlag, "off", "", "on / off", kStart, kNextStart,
       "the storage alarm and its end are also sent by e-mail (section EMail)"},
      // Webserver
      {"Webserver", "Enabled", kFlag, "off", "", "on / off", "first showing of the window",
       kNextStart, "start the web server at start-up; written as the server's state at close"},
      {"Webserver", "Port", kText, "5252", "", "port, or address:port", kStart, kWebEffect,
       "where the web server listens"},
      {"Webserver", "AdminUser", kText, "", "", "user name", kStart, kWebEffect,
       "user with full access"},
      {"Webserver", "AdminPassword", kText, "", "", "32 hexadecimal digits", kStart, kWebEffect,
       "hash of the administrator's password (set it on the Web Server page)"},
      {"Webserver", "ReadOnlyUser", kText, "", "", "user name", kStart, kWebEffect,
       "user with read-only access; it may still start and stop slots through /ws/execute "
       "(never /execute), as automation scripts rely on"},
      {"Webserver", "ReadOnlyPassword", kText, "", "", "32 hexadecimal digits", kStart, kWebEffect,
       "hash of the read-only user's password"},
      {"Webserver", "AnonymousAccess", "word", "", "", "Admin, ReadOnly; anything else: none",
       kStart, kWebEffect,
       "access without log-in; ReadOnly too lets anyone who reaches the port start and stop "
       "slots through /ws/execute"},
      {"Webserver", "HostNames", kText, "", "", "names separated by commas or blanks", kStart,
       kWebEffect,
       "further names the recorder is reached by; with anonymous access on, a request without "
       "log-in is answered only under this machine's own names and these"},
      {"Webserver", "CertificateFile", kText, "", "", "path of a PEM file", kStart, kWebEffect,
       "with KeyFile: the web server speaks HTTPS with this certificate (the server's own "
       "first, then its chain); read again on SIGHUP and at each start of the server; missing "
       "or unreadable: the server does not start"},
      {"Webserver", "KeyFile", kText, "", "", "path of a PEM file (unencrypted)", kStart,
       kWebEffect, "the private key of CertificateFile"},
      {"Webserver", "HttpsPort", kText, "", "", "port, or address:port (empty: HTTPS on Port)",
       kStart, kWebEffect,
       "with a certificate: HTTPS is served here and Port stays plain HTTP; a bare port takes "
       "the address of Port"},
      // EMail
      {"EMail", "SMTPServer", kText, "", "", "host name", kStart, kMailEffect,
       "mail server of the alarm e-mails"},
      {"EMail", "SMTPPort", kText, "25", "", "port", kStart, kMailEffect, "mail server port"},
      {"EMail", "Encryption", "word", "", "", "STARTTLS, SSL; anything else: none", kStart,
       kMailEffect, "transport security towards the mail server"},
      {"EMail", "User", kText, "", "", "user name", kStart, kMailEffect, "SMTP log-in"},
      {"EMail", "Password", kText, "", "", "password (stored as plain text)", kStart, kMailEffect,
       "SMTP password"},
      {"EMail", "FromAddress", kText, "", "", "e-mail address", kStart, kMailEffect,
       "sender of the alarm e-mails"},
      {"EMail", "Receipients", kText, "", "", "addresses separated by , or ;", kStart, kMailEffect,
       "recipients of the alarm e-mails (the key is spelled so)"},
      // ASIODevice%d: the JACK servers
      {"ASIODevice%d", "Samplerate", kInt, "0", "", "Hz (0 = as the server runs)",
       "the device list, at start-up", kNextStart, "sample rate of the JACK driver"},
      {"ASIODevice%d", "BufferSize", kInt, "0", "", "frames (0 = the server's)",
       "the device list, at start-up", kNextStart, "buffer size of the JACK driver"},
      {"ASIODevice%d", "ThreadCount", kInt, "1", "", "threads", "the device list, at start-up",
       kNextStart, "processing threads of the driver"},
      {"ASIODevice%d", "ChannelBundle%d", kInt, "2", "", "channels (below 1 reads as 1)",
       "the device list, at start-up", kNextStart,
       "at the first channel of a bundle: how many channels from there form one input"},
      // MainWindowPosition
      {"MainWindowPosition", "Left", kInt, nullptr, "the window's own", "pixels",
       "first showing of the window", kNextStart, "window position"},
      {"MainWindowPosition", "Top", kInt, nullptr, "the window's own", "pixels",
       "first showing of the window", kNextStart, "window position"},
      {"MainWindowPosition", "Width", kInt, nullptr, "the window's own", "pixels",
       "first showing of the window", kNextStart, "window size"},
      {"MainWindowPosition", "Height", kInt, nullptr, "the window's own", "pixels",
       "first showing of the window", kNextStart, "window size"},
      {"MainWindowPosition", "Maximized", "bool", "0", "", "1 or 0", "first showing of the window",
       kNextStart, "window maximised"},
      // Slot%d
      {"Slot%d", "Samplerate", kInt, "44100", "", "Hz", kSlot, kNextStart,
       "sample rate of the slot's audio path and files"},
      {"Slot%d", "Name", kText, "Slot 1", "\"Slot N\" (N = index + 1)", "text", kSlot, kSlotEffect,
       "display name; prefix of the slot's log lines"},
      {"Slot%d", "Enabled", kFlag, "on", "", "on / off", kSlot, kSlotEffect,
       "the slot records (Start/Stop)"},
      {"Slot%d", "Source", "word", "", "", "Soundcard, Stream; anything else: none", kSlot,
       kSlotEffect, "input kind"},
      {"Slot%d", "Channels", "word", "", "", "left, right; anything else: stereo", kSlot,
       kSlotEffect, "which input channels are recorded"},
      {"Slot%d", "Device", kText, "", "",
       "ALSA:n, JACK (ASIO:d:c:n), WASAPI:<pulse source>, "
       "GEN:tone, GEN:silence, GEN:ramp",
       kSlot, kSlotEffect, "sound-card input"},
      {"Slot%d", "16bit", kFlag, "off", "", "on / off", kSlot, kSlotEffect,
       "open the input in 16-bit form"},
      {"Slot%d", "ASIOWorkaround", kFlag, "off", "", "on / off", kSlot, kNextStart,
       "passed to a JACK input when its first slot opens it"},
      {"Slot%d", "NominalLevel", kInt, "0", "", "dBFS, -32768 to 32767", kSlot, kSlotEffect,
       "nominal level marked on the meters"},
      {"Slot%d", "StreamURL", "URL", "", "", "http(s) URL, .pls or .m3u", kSlot, kSlotEffect,
       "input stream of a Stream slot"},
      {"Slot%d", "RecordDelay", kInt, "0", "", "seconds", kSlot, kSlotEffect,
       "delay applied to the input"},
      {"Slot%d", "ExtraSleep", kInt, "0", "", "milliseconds", kSlot, kNextStart,
       "pause between opening an input and connecting it"},
      {"Slot%d", "Format", "word", "mp3", "",
       "mp3, mp2, ogg, wav16, wav32, customwav, customraw, none; anything else: mp3", kSlot,
       "next file", "file format (not read for alarm-only slots)"},
      {"Slot%d", "FileExtension", kText, "", "", "extension without the dot", kSlot, "next file",
       "extension of the custom formats"},
      {"Slot%d", "Folder", "path", nullptr, "~/Music/Velloran/<Name>",
       "absolute, or relative to the root folder", kSlot, "next file", "recording folder"},
      {"Slot%d", "DatabaseFile", "path", "", "", "file", kSlot, kNextStart,
       "the slot's recordings database (empty: Velloran.db in the slot folder, or "
       "Velloran_<index>.db in General DatabaseFolder)"},
      {"Slot%d", "FilenamePrefix", kText, "", "", "text; \\ and / make folders", kSlot, "next file",
       "text before the date and time of file names"},
      {"Slot%d", "CustomFilename", kText, "", "", "name pattern", kSlot, "next file",
       "replaces the dated file names when not empty"},
      {"Slot%d", "FlatFilenames", kFlag, "off", "", "on / off", kSlot, "next file",
       "no date folders"},
      {"Slot%d", "NoAutoRotate", kFlag, "off", "", "on / off", kSlot, kSlotEffect,
       "no time-driven file changes"},
      {"Slot%d", "TimeSlotLength", kInt, "60", "General TimeSlotLength (60)", "minutes", kSlot,
       kSlotEffect, "file length"},
      {"Slot%d", "TimeSlotAlign", kFlag, "on", "", "on / off", kSlot, kSlotEffect,
       "align file boundaries to the clock"},
      {"Slot%d", "TimeSlotOffset", kInt, "0", "General TimeSlotOffset (0)", "seconds", kSlot,
       kSlotEffect, "shift of the aligned boundaries"},
      {"Slot%d", "CueSheet", kFlag, "off", "", "on / off", kSlot, "next file",
       "write a cue sheet of the stream titles beside each file"},
      {"Slot%d", "Bitrate", kInt, "128", "", "kbit/s", kSlot, "next file", "encoder bit rate"},
      {"Slot%d", "Mode", "word", "stereo", "", "mono, stereo, jointstereo; anything else: mono",
       kSlot, "next file", "encoder channel mode"},
      {"Slot%d", "EncoderOptions", kText, "", "", "command-line options", kSlot, "next file",
       "extra encoder options, or the whole command line of a custom encoder"},
      {"Slot%d", "EncoderFilename", "path", "", "", "program", kSlot, "next file",
       "encoder program (empty: lame, twolame or oggenc from the PATH)"},
      {"Slot%d", "EncoderQueueLength", kInt, "6000", "", "milliseconds of audio", kSlot,
       "next file", "encoder queue; a full queue drops audio and logs it"},
      {"Slot%d", "CleanupDaysEnabled", kFlag, "on", "", "on / off", kSlot, kSlotEffect,
       "delete recordings older than CleanupDays"},
      {"Slot%d", "CleanupDays", kInt, "365", "", "days", kSlot, kSlotEffect,
       "age of the recordings that clean-up deletes"},
      {"Slot%d", "CleanupSpaceEnabled", kFlag, "on", "", "on / off", kSlot, kSlotEffect,
       "delete the oldest recordings while free space is short"},
      {"Slot%d", "CleanupSpace", kInt, "5", "", "GiB", kSlot, kSlotEffect,
       "free space that clean-up keeps on the slot folder's volume"},
      {"Slot%d", "SilenceThreshold", kInt, "-30", "", "dBFS (-200 or less: never silent)", kSlot,
       kSlotEffect, "level below which the input counts as silence"},
      {"Slot%d", "SilenceDetection", kInt, "0", "", "seconds (0 = off)", kSlot, kSlotEffect,
       "silence that raises the silence alarm"},
      {"Slot%d", "SilenceDetectionIfInactive", kFlag, "off", "", "on / off", kSlot, kSlotEffect,
       "watch for silence while the slot is stopped too"},
      {"Slot%d", "StreamingEnabled", kFlag, "off", "", "on / off", kSlot, kSlotEffect,
       "re-stream the slot's audio"},
      {"Slot%d", "StreamingOnly", kFlag, "off", "", "on / off", kSlot, kSlotEffect,
       "stream without recording files"},
      {"Slot%d", "StreamingHost", kText, "", "", "host name", kSlot, kSlotEffect,
       "Icecast or Shoutcast server"},
      {"Slot%d", "StreamingServerMode", kFlag, "off", "", "on / off", kSlot, kSlotEffect,
       "serve the stream from the built-in stream server instead"},
      {"Slot%d", "StreamingPort", kInt, "8000", "", "port", kSlot, kSlotEffect,
       "server port (or the built-in server's port)"},
      {"Slot%d", "StreamingMountPoint", kText, "", "", "mount point", kSlot, kSlotEffect,
       "Icecast mount point"},
      {"Slot%d", "StreamingStreamID", kText, "", "", "number", kSlot, kSlotEffect,
       "Shoutcast 2 stream id"},
      {"Slot%d", "StreamingMimeType", kText, "", "", "MIME type", kSlot, kSlotEffect,
       "content type of the stream"},
      {"Slot%d", "StreamingPassword", kText, "", "", "password", kSlot, kSlotEffect,
       "source password"},
      {"Slot%d", "StreamingTitle", kText, "", "", "text", kSlot, kSlotEffect, "stream name"},
      {"Slot%d", "StreamingURL", kText, "", "", "URL", kSlot, kSlotEffect, "station URL"},
      {"Slot%d", "StreamingGenre", kText, "", "", "text", kSlot, kSlotEffect, "genre"},
      {"Slot%d", "StreamingAIM", kText, "", "", "text", kSlot, kSlotEffect, "AIM contact"},
      {"Slot%d", "StreamingIRC", kText, "", "", "text", kSlot, kSlotEffect, "IRC contact"},
      {"Slot%d", "StreamingICQ", kText, "", "", "text", kSlot, kSlotEffect, "ICQ contact"},
      {"Slot%d", "StreamingDescription", kText, "", "", "text", kSlot, kSlotEffect,
       "stream description"},
      {"Slot%d", "StreamingPublic", kFlag, "off", "", "on / off", kSlot, kSlotEffect,
       "list the stream in the server's directory"},
      {"Slot%d", "StreamingForwardMetadata", kFlag, "off", "", "on / off", kSlot, kSlotEffect,
       "pass the input stream's titles on"},
      {"Slot%d", "StreamingTitleFilename", "path", nullptr, "<slot folder>/streamtitle.txt", "file",
       kSlot, kNextStart, "text file whose content becomes the stream title"},
      {"Slot%d", "StreamingConnectDelay", kInt, "0", "General StreamingConnectDelay (0)", "seconds",
       kSlot, kNextStart, "wait before the stream connects"},
      {"Slot%d", "SendEmailSilenceDetected", kFlag, "off", "", "on / off", kSlot, kSlotEffect,
       "e-mail when silence is detected"},
      {"Slot%d", "SendEmailSilenceOK", kFlag, "off", "", "on / off", kSlot, kSlotEffect,
       "e-mail when sound returns"},
      {"Slot%d", "HTTPAlarmSilenceDetected", "URL", "", "", "http or https URL", kSlot, kSlotEffect,
       "called with GET when silence is detected"},
      {"Slot%d", "HTTPAlarmSilenceOK", "URL", "", "", "http or https URL", kSlot, kSlotEffect,
       "called with GET when sound returns"},
      {"Slot%d", "LoudnessAlarmDuration", kInt, "0", "", "seconds (0 = off)", kSlot, kSlotEffect,
       "how long the short-term loudness must stay out of range before the loudness alarm; also "
       "how long without an over-limit peak before the true-peak alarm clears (at least 10 s)"},
      {"Slot%d", "LoudnessTarget", kInt, "-23", "", "LUFS", kSlot, kSlotEffect,
       "target loudness of the loudness alarm"},
      {"Slot%d", "LoudnessTolerance", kInt, "6", "", "LU", kSlot, kSlotEffect,
       "how far the short-term loudness may stray from the target"},
      {"Slot%d", "TruePeakAlarm", kFlag, "off", "", "on / off", kSlot, kSlotEffect,
       "raise an alarm when the true peak exceeds TruePeakLimit"},
      {"Slot%d", "TruePeakLimit", kInt, "-1", "", "dBTP", kSlot, kSlotEffect,
       "limit of the true-peak alarm"},
      {"Slot%d", "SendEmailLoudness", kFlag, "off", "", "on / off", kSlot, kSlotEffect,
       "e-mail when a loudness or true-peak alarm is raised"},
      {"Slot%d", "SendEmailLoudnessOK", kFlag, "off", "", "on / off", kSlot, kSlotEffect,
       "e-mail when a loudness or true-peak alarm clears"},
      {"Slot%d", "HTTPAlarmLoudness", "URL", "", "", "http or https URL", kSlot, kSlotEffect,
       "called with GET when a loudness or true-peak alarm is raised"},
      {"Slot%d", "HTTPAlarmLoudnessOK", "URL", "", "", "http or https URL", kSlot, kSlotEffect,
       "called with GET when a loudness or true-peak alarm clears"},
      {"Slot%d", "WinampPlugin", "path", "", "", "LADSPA plug-in (.so)", kSlot,
       "when the plug-in is reloaded", "DSP plug-in on the slot's audio"},
      {"Slot%d", "WinampPluginStreamOnly", kFlag, "off", "", "on / off", kSlot,
       "when the plug-in is reloaded", "the plug-in processes only the outgoing stream"},
      {"Slot%d", "WinampPluginControls", kText, "", "", "name=value entries separated by |", kSlot,
       "when the plug-in is reloaded", "chosen control values of the plug-in"},
  };
}

std::string Cell(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '|') {
      out += "\\|";
    } else {
      out += c;
    }
  }
  return out;
}

std::string DefaultCell(const ConfigKeyInfo& key) {
  if (key.defaultText != nullptr && *key.defaultText != '\0') {
    return key.defaultText;
  }
  if (key.def == nullptr || *key.def == '\0') {
    return "(empty)";
  }
  return std::string("`") + key.def + "`";
}

}  // namespace

const std::vector<ConfigKeyInfo>& ConfigKeys() {
  static const std::vector<ConfigKeyInfo> keys = MakeKeys();
  return keys;
}

std::string ConfigReferenceMarkdown() {
  std::ostringstream out;
  out << "# Velloran.ini: configuration reference\n\n"
         "<!-- Generated by velloran_config_reference from the program's table of keys; do not "
         "edit. Rebuild it with `cmake --build build --target configuration-reference`. -->\n\n"
         "The configuration lives in `Velloran.ini` in the root folder (`-rootfolder DIR`; "
         "default `$XDG_CONFIG_HOME/Sondrel/Velloran/`). Section and key names match ignoring "
         "letter case; values are plain text. A flag is on only for exactly `on`; words are "
         "compared exactly; an integer may be decimal or hexadecimal (`0x..`, `$..`); a key "
         "that is absent takes its default, while a key present with an empty value is empty. "
         "Values that are not used as written are logged once at start with the value used "
         "instead.\n\n"
         "The program writes the slot sections and the global settings back when it closes: "
         "edit the file while it is stopped. `Slot%d` is `Slot0`, `Slot1`, ... (the slot's "
         "index from 0); `ASIODevice%d` numbers the JACK servers of the device list, and "
         "`ChannelBundle%d` the first channel of a bundle.\n";
  std::string section;
  for (const ConfigKeyInfo& key : ConfigKeys()) {
    if (section != key.section) {
      section = key.section;
      out << "\n## [" << section << "]\n\n"
          << "| Key | Type | Default | Values | Read by | Takes effect | Meaning |\n"
          << "|---|---|---|---|---|---|---|\n";
    }
    out << "| `" << key.key << "` | " << key.type << " | " << Cell(DefaultCell(key)) << " | "
        << Cell(key.values) << " | " << Cell(key.readBy) << " | " << Cell(key.takesEffect) << " | "
        << Cell(key.meaning) << " |\n";
  }
  return out.str();
}

std::string ConfigDefaultIni() {
  std::ostringstream out;
  out << "; Velloran.ini: the recorder's configuration. Every key is listed below with its\n"
         "; default, commented out: remove the \";\" in front of a key to set it. The reference\n"
         "; of every key is /usr/share/doc/velloran/configuration.md.\n"
         "; The recorder writes the slot sections and the global settings back when it closes:\n"
         "; edit this file while it is stopped (systemctl stop velloran).\n";
  std::string section;
  for (const ConfigKeyInfo& key : ConfigKeys()) {
    const std::string name = key.section;
    if (name == "ASIODevice%d" || name == "MainWindowPosition") {
      continue;
    }
    if (section != name) {
      section = name;
      out << "\n[" << (name == "Slot%d" ? std::string("Slot0") : name) << "]\n";
      if (name == "Slot%d") {
        out << "; The first slot; Slot1, Slot2, ... hold the same keys for the others.\n";
      }
    }
    out << ";   " << key.meaning << " (" << key.values;
    if (key.def == nullptr || (key.defaultText != nullptr && *key.defaultText != '\0')) {
      out << "; default " << key.defaultText;
    }
    out << ")\n; " << key.key << "=" << (key.def != nullptr ? key.def : "") << "\n";
  }
  return out.str();
}

}  // namespace velloran::app
