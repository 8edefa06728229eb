#include "web/TWebService.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "audio/devices/TDeviceInfoWithClients.h"
#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/Error.h"
#include "core/ParseIsoDateTime.h"
#include "core/Paths.h"
#include "slots/LoudnessMeter.h"
#include "slots/MaskedUrl.h"
#include "slots/RangeExport.h"
#include "slots/RecordingNames.h"
#include "slots/RecordingPeaks.h"
#include "slots/RecordingsDatabase.h"
#include "slots/TSlotInfo.h"
#include "web/CalendarEventStream.h"
#include "web/DigitsToInt.h"
#include "web/ExportBodyStream.h"
#include "web/JsonTextWriter.h"
#include "web/MetricsText.h"
#include "web/MimeTable.h"
#include "web/PersistentJson.h"
#include "web/ScrapeDiskFigures.h"
#include "web/ScrapeSlotPlaces.h"
#include "web/SlotEvidenceAnswers.h"
#include "web/WebAnswers.h"
#include "web/WebDateFormats.h"

namespace velloran::web {
namespace {

constexpr const char* kSlots = "/ws/slots/";
constexpr const char* kSlotSingular = "/ws/slot/";
// A slot's plain values, one route each.
constexpr const char* kValueRoutes[] = {"name",    "source",       "recording",
                                        "silence", "lastmetadata", "currenttitle"};

// The key of a kept answer: the route, the slot's database file and the values the text holds
// besides the rows, each on a line of its own.
std::string AnswerKey(std::initializer_list<std::string> parts) {
  std::string key;
  for (const std::string& part : parts) {
    key += part;
    key += '\n';
  }
  return key;
}

// A time exactly (the key of two equal requests must be equal, of two different ones differ).
std::string ExactTime(TDateTime time) {
  char text[40];
  std::snprintf(text, sizeof text, "%a", time);
  return text;
}

// The local time zone as the process was told it (local times are turned into UTC with it).
std::string LocalZone() {
  const char* zone = std::getenv("TZ");
  return zone != nullptr ? zone : "";
}

// Sends a kept JSON text.
// The run of ASCII digits at the start of text; empty when it starts with something else.
std::string_view LeadingDigits(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
    ++n;
  }
  return text.substr(0, n);
}

// Reads count runs of digits from the start of text, each after a '/'; false when one is
// missing. What follows them is not looked at.
bool DigitGroups(std::string_view text, std::string_view* groups, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    if (text.empty() || text[0] != '/') {
      return false;
    }
    groups[k] = LeadingDigits(text.substr(1));
    if (groups[k].empty()) {
      return false;
    }
    text.remove_prefix(1 + groups[k].size());
  }
  return true;
}

// "/ws/slots/<number>/<rest>" or "/ws/slot/<number>/<rest>": the slot's number (decimal digits)
// and what follows the slash after it; false for any other path.
bool SplitSlotPath(std::string_view path, std::string_view& number, std::string_view& rest) {
  for (const std::string_view prefix :
       {std::string_view(kSlots), std::string_view(kSlotSingular)}) {
    if (path.substr(0, prefix.size()) != prefix) {
      continue;
    }
    const std::string_view after = path.substr(prefix.size());
    number = LeadingDigits(after);
    if (number.empty() || number.size() == after.size() || after[number.size()] != '/') {
      return false;
    }
    rest = after.substr(number.size() + 1);
    return true;
  }
  return false;
}

// A kept answer is sent from where it is kept (it may be tens of kilobytes, asked for by every
// open calendar).
void SendKeptJSON(THttpResponse& response, std::shared_ptr<const std::string> text) {
  response.contentType = "application/json";
  response.SetStream(std::make_unique<TSharedTextBodyStream>(std::move(text)));
}

}  // namespace

void TWebService::ExecuteCommand(const THttpRequest& request, THttpResponse& /*response*/,
                                 TAccessLevel /*accessLevel*/) {
  // The frame has already applied the access rules of the two command paths. Nothing is set on
  // the answer: every command is an empty 200, recognised or not.
  web::ExecuteCommand(request.Param("command"), requests_);
}

uint64_t TWebService::SecondsSince(uint64_t tick) {
  return SecondsSince(tick, TickCount64());
}

uint64_t TWebService::SecondsSince(uint64_t tick, uint64_t now) {
  return now >= tick ? (now - tick) / 1000 : 0;  // a tick set after now was read: just now
}

std::string TWebService::SourceText(const slots::TSlotInfo& slot, const std::string& noDevice) {
  switch (slot.RecordSource()) {
    case slots::rsSoundcard: {
      const audio::TDeviceInfoWithClients* device = slot.CurrentDeviceInfo();
      return device != nullptr ? device->Name() : noDevice;
    }
    case slots::rsStream:
      return slots::MaskedUrl(slot.StreamURL());
    case slots::rsDisabled:
      break;
  }
  return std::string();
}

bool TWebService::AnswersAtOnce(const THttpRequest& request) const {
  const std::string& path = request.document;
  if (path == "/ws/slots" || path == "/ws/storage" || path == "/health" || path == "/metrics") {
    return true;  // the metrics' disk figures are kept a second; else handed to the pool
  }
  // A slot's plain value: /ws/slots/N/name and the like.
  std::string_view number;
  std::string_view route;
  if (!SplitSlotPath(path, number, route)) {
    return false;
  }
  if (route == "calendarevents") {
    return true;  // from the kept answers while the database is unchanged; else on the pool
  }
  for (const char* value : kValueRoutes) {
    if (route == value) {
      return true;
    }
  }
  return false;
}

bool TWebService::HandleWebService(const THttpRequest& request, THttpResponse& response,
                                   TAccessLevel accessLevel) {
  if (request.document == "/ws/slots") {
    SlotList(response);
    return true;
  }
  if (request.document == "/ws/storage") {
    StorageList(response);
    return true;
  }
  if (request.document == "/metrics") {
    Metrics(request, response);
    return true;
  }
  if (request.document == "/health") {
    Health(response);
    return true;
  }
  // "/ws/slots/<number>/<route>": the slot's number and what follows it, read by hand (each
  // request would otherwise compile the expressions of its routes).
  std::string_view number;
  std::string_view rest;
  if (!SplitSlotPath(request.document, number, rest)) {
    return false;
  }
  for (const char* route : kValueRoutes) {
    if (rest == route) {
      slots::TSlotInfo* slot =
          slots_.slot ? slots_.slot(DigitsToInt(std::string(number))) : nullptr;
      if (slot == nullptr) {
        SendNotFound(response);
        return true;
      }
      const std::string name = route;
      std::string text;
      if (name == "name") {
        text = slot->Name();
      } else if (name == "source") {
        text = SourceText(*slot, "Error");
      } else if (name == "recording") {
        text = slot->Encoder() != 0 ? "1" : "0";
      } else if (name == "silence") {
        text = std::to_string(SecondsSince(slot->LastOverSilenceTickCount()));
      } else if (name == "lastmetadata") {
        text = std::to_string(SecondsSince(slot->LastMetadataTickCount()));
      } else {
        text = slot->CurrentStreamTitle();
      }
      SendText(response, text);
      return true;
    }
  }
  int id = 0;
  int year = 0;
  int month = 0;
  int day = 0;
  enum {
    kNone,
    kStats,
    kCalendar,
    kList,
    kGetFile,
    kExport,
    kPeaks,
    kLoudness,
    kVerify,
    kContinuity
  } route = kNone;
  // The other routes: a word after the number, some with numbers of their own after it; those
  // without "$" below also take anything after what they read.
  const auto startsWith = [&rest](std::string_view word) {
    return rest.substr(0, word.size()) == word;
  };
  std::string_view groups[3];
  if (startsWith("stats")) {
    route = kStats;
  } else if (startsWith("calendarevents")) {
    route = kCalendar;
  } else if (startsWith("list") && DigitGroups(rest.substr(4), groups, 3)) {
    route = kList;
    year = DigitsToInt(std::string(groups[0]));
    month = DigitsToInt(std::string(groups[1]));
    day = DigitsToInt(std::string(groups[2]));
  } else if (startsWith("getfile") && DigitGroups(rest.substr(7), groups, 1)) {
    route = kGetFile;
    id = DigitsToInt(std::string(groups[0]));
  } else if (rest == "export") {
    route = kExport;
  } else if (startsWith("peaks") && DigitGroups(rest.substr(5), groups, 1)) {
    route = kPeaks;
    id = DigitsToInt(std::string(groups[0]));
  } else if (rest == "loudness") {
    route = kLoudness;
  } else if (rest == "verify") {
    route = kVerify;
  } else if (rest == "continuity") {
    route = kContinuity;
  }
  if (route == kNone) {
    return false;
  }
  slots::TSlotInfo* slot = slots_.slot ? slots_.slot(DigitsToInt(std::string(number))) : nullptr;
  if (slot == nullptr) {
    SendNotFound(response);
    return true;
  }
  switch (route) {
    case kStats:
      Stats(*slot, response);
      break;
    case kCalendar:
      CalendarEvents(*slot, request, response);
      break;
    case kList:
      DayList(*slot, year, month, day, response);
      break;
    case kGetFile:
      GetFile(*slot, id, request, response);
      break;
    case kExport:
      Export(*slot, request, response);
      break;
    case kPeaks:
      Peaks(*slot, id, response);
      break;
    case kLoudness:
      SendSlotLoudness(*slot, request, response);
      break;
    case kContinuity:
      SendSlotContinuity(*slot, request, response);
      break;
    case kVerify:
      SendSlotVerify(*slot, request, response, accessLevel);
      break;
    case kNone:
      break;
  }
  return true;
}

void TWebService::SlotList(THttpResponse& response) const {
  // Asked for every second or two by every open status page: mostly put together from the
  // slots' parts of the last answer (TSlotListText).
  const int count = slots_.count ? slots_.count() : 0;
  std::string text;
  text.reserve(static_cast<size_t>(count) * 240 + 8);
  // One reading of the clock for every slot.
  slotList_->Write(
      count, [this](int i) -> const slots::TSlotInfo* { return slots_.slot(i); }, TickCount64(),
      text);
  response.contentType = "application/json";
  response.SetText(std::move(text));
}

void TWebService::StorageList(THttpResponse& response) const {
  auto list = TPersistentArray::Create();
  const auto hoursOrNull = [](TPersistentObject& object, const char* name, double hours) {
    if (hours >= 0) {
      object.SetNumber(name, hours);
    } else {
      object.SetNull(name);  // never, or not known yet
    }
  };
  for (const slots::VolumeStorage& v :
       slots_.storage ? slots_.storage() : std::vector<slots::VolumeStorage>()) {
    auto object = TPersistentObject::Create();
    object->SetString("Volume", v.volume);
    auto ids = TPersistentArray::Create();
    for (const int index : v.slots) {
      ids->Add(TPersistentNode::Number(index));
    }
    object->SetNode("Slots", ids);
    object->SetNumber("FreeBytes", static_cast<double>(v.freeBytes));
    object->SetNumber("TotalBytes", static_cast<double>(v.totalBytes));
    object->SetNumber("KeepFreeBytes", static_cast<double>(v.keepFreeBytes));
    if (v.bytesPerHour >= 0) {
      object->SetNumber("BytesPerHour", v.bytesPerHour);
    } else {
      object->SetNull("BytesPerHour");
    }
    object->SetBoolean("Measured", v.measured);
    hoursOrNull(*object, "HoursUntilCleanup", v.hoursUntilCleanup);
    hoursOrNull(*object, "HoursUntilFull", v.hoursUntilFull);
    hoursOrNull(*object, "HoursLeft", v.HoursLeft());
    if (v.retentionSeconds >= 0) {
      object->SetNumber("RetentionSeconds", v.retentionSeconds);
    } else {
      object->SetNull("RetentionSeconds");  // nothing deleted by space there
    }
    object->SetNumber("KeepDays", v.keepDays);
    object->SetBoolean("Low", v.low);
    list->Add(object);
  }
  SendJSON(response, *list);
}

namespace {

// The process's start, taken when the program's static objects are made.
const auto kProcessStartSteady = std::chrono::steady_clock::now();
const auto kProcessStartSystem = std::chrono::system_clock::now();

// The unix time (seconds) of a tick of the program's clock, given the clock's tick and unix time
// now.
double TickToUnixSeconds(uint64_t tick, uint64_t now, int64_t nowUnixMillis) {
  const int64_t ago = now >= tick ? static_cast<int64_t>(now - tick) : 0;
  return static_cast<double>(nowUnixMillis - ago) / 1000.0;
}

const char* StreamingStateWord(slots::TStreamingStatus status) {
  switch (status) {
    case slots::ssConnecting:
      return "connecting";
    case slots::ssConnected:
      return "connected";
    case slots::ssError:
      return "error";
    case slots::ssDisabled:
      break;
  }
  return "disabled";
}

// Whether a slot is meant to record now: enabled, with a source, and not an alarm-only slot.
bool ShouldRecord(const slots::TSlotInfo& slot) {
  return slot.Enabled() && !slot.AlarmOnly() && slot.RecordSource() != slots::rsDisabled;
}

}  // namespace

void TWebService::Metrics(const THttpRequest& request, THttpResponse& response) const {
  // One reading of the clock for the whole scrape.
  const uint64_t now = TickCount64();
  response.contentType = kMetricsContentType;
  if (std::shared_ptr<const std::string> recent = recentScrape_->Recent(now)) {
    response.SetStream(std::make_unique<TSharedTextBodyStream>(std::move(recent)));
    return;
  }
  // Every slot's values first, each slot read under its lock once; the figures of the disk
  // after them, from memory when they were read within the last second.
  struct SlotReading {
    int index = 0;
    size_t position = 0;  // in readings (and the places of the slots)
    bool enabled = false;
    bool recording = false;
    bool error = false;
    bool shouldRecord = false;
    bool streamSource = false;
    int32_t silenceAlarmSeconds = 0;
    bool silenceWatched = false;
    uint64_t recordStart = 0;
    slots::TStreamingStatus streaming = slots::ssDisabled;
    bool ownStreamServer = false;
    slots::DroppedAudioReport::Readings dropped{};
    uint64_t lastLoud = 0;
    double silenceSeconds = 0;  // since lastLoud, at the time the slot was read
    bool silent = false;
    uint64_t filesStarted = 0;
    uint64_t audioBytes = 0;
    bool streamConnected = false;
    uint64_t streamConnects = 0;
    int listeners = 0;
  };
  const int64_t nowUnixMillis = NowUnixMillis();
  // Each slot's name, file and folder as the last scrape found them: compared, not copied.
  TScrapeSlotPlaces::Lease lease = slotPlaces_->Take();
  TScrapeSlotPlaces::Set& places = lease.Places();
  std::vector<SlotReading> readings;
  const int count = slots_.count ? slots_.count() : 0;
  readings.reserve(static_cast<size_t>(std::max(count, 0)));
  static const std::string kNone;
  for (int i = 0; i < count; ++i) {
    const slots::TSlotInfo* slot = slots_.slot(i);
    if (slot == nullptr) {
      continue;
    }
    SlotReading r;
    r.index = i;
    r.position = readings.size();
    if (places.places.size() <= r.position) {
      places.places.resize(r.position + 1);
      places.keys.resize(r.position + 1);
    }
    TScrapeSlotPlaces::Place& place = places.places[r.position];
    TMetricsLines::Slot& key = places.keys[r.position];
    slot->ReadLocked([&] {
      const slots::TSlotSettings& settings = slot->Settings();
      if (key.number != i || key.name != settings.fName) {
        key = {i, settings.fName};
      }
      r.enabled = slot->Enabled();
      r.dropped = slot->DroppedAudioTotal();
      r.recording = slot->Encoder() != 0;
      r.error = !slot->ErrorMessageHeld().empty();
      r.shouldRecord = ShouldRecord(*slot);
      r.streamSource = settings.fRecordSource == slots::rsStream;
      r.silenceAlarmSeconds = settings.fSilenceDection;
      r.silenceWatched = settings.fEnabled || settings.fSilenceDetectionIfInactive;
      r.recordStart = slot->RecordStartTickCount();
      place.Ask(r.recording ? slot->CurrentFilenameHeld() : kNone, settings.fFolder);
      r.streaming = slot->StreamingStatus();
      r.ownStreamServer = settings.fStreamingEnabled && settings.fStreamingServerMode;
    });
    r.lastLoud = slot->LastOverSilenceTickCount();
    r.silenceSeconds = static_cast<double>(SecondsSince(r.lastLoud, now));
    // Silent as the silence monitor sees it: watched (a detection time is set, and the slot is
    // on or watched while off) and quiet for at least that time.
    r.silent = r.silenceWatched && r.silenceAlarmSeconds > 0 &&
               r.silenceSeconds >= static_cast<double>(r.silenceAlarmSeconds);
    r.filesStarted = slot->FilesStarted();
    r.audioBytes = slot->StreamPosition();
    if (r.streamSource) {
      r.streamConnected = slot->StreamChannel() != 0;
      r.streamConnects = slot->StreamConnects();
    }
    if (r.ownStreamServer) {
      r.listeners = slot->StreamingListeners();
    }
    readings.push_back(r);
  }
  places.places.resize(readings.size());
  places.keys.resize(readings.size());
  // Each slot's file size and folder's device, looked up again only where the figures or the
  // file or folder changed.
  std::shared_ptr<const TScrapeDiskFigures::Figures> disk = disk_->Kept(now);
  bool held = disk != nullptr;
  for (size_t k = 0; held && k < readings.size(); ++k) {
    held = places.places[k].HeldBy(disk);
  }
  if (!held) {
    if (request.fromMemoryOnly) {
      response.AnswerOnPool();
      return;
    }
    std::vector<TScrapeDiskFigures::Asked> asked;
    asked.reserve(readings.size());
    for (const TScrapeSlotPlaces::Place& place : places.places) {
      asked.push_back(place.asked);
    }
    disk = disk_->Read(asked, now);  // read for exactly these
    for (TScrapeSlotPlaces::Place& place : places.places) {
      place.HeldBy(disk);
    }
  }

  // One family after another, each with the samples of every slot that has one, written once
  // into one text.
  std::string text;
  text.reserve(places.textBytes > 0 ? places.textBytes + 1024 : 4096 + readings.size() * 2048);
  // The beginnings of the slots' lines, kept from the last scrape while the slots are the same.
  const std::shared_ptr<const TMetricsLines> kept = metricsLines_->For(places.keys);
  std::shared_ptr<TMetricsLines> made =
      kept ? nullptr : std::make_shared<TMetricsLines>(places.keys);
  size_t cursor = 0;  // the families come in the same order in every scrape
  const auto linesOf = [&](std::string_view name,
                           std::string_view moreLabels) -> const std::vector<std::string>& {
    if (!made) {
      if (const std::vector<std::string>* lines = kept->Find(name, moreLabels, &cursor)) {
        return *lines;
      }
      made = std::make_shared<TMetricsLines>(*kept);
    }
    return made->Add(name, moreLabels);
  };
  // A family of the slots: value gives a slot's sample, or nothing where it has none; a family
  // without any sample is left out.
  // The family's text of the last scrape is copied when its values are all the same again.
  places.blocks.Begin(kept ? kept : made);
  TMetricsBlocks::Values values;
  // The family's block of the last scrape when it was written from values again, else one
  // written now by write.
  const auto keptOrWritten = [&](std::string_view name, const auto& write) {
    text += places.blocks.Next(name, values, write);
  };
  const auto family = [&](std::string_view name, const char* type, std::string_view help,
                          const auto& value) {
    values.resize(readings.size());
    for (size_t k = 0; k < readings.size(); ++k) {
      values[k] = value(readings[k]);
    }
    keptOrWritten(name, [&](std::string& out) {
      const std::vector<std::string>* lines = nullptr;
      for (size_t k = 0; k < values.size(); ++k) {
        if (!values[k]) {
          continue;
        }
        if (lines == nullptr) {
          TMetricsText::AppendFamilyHead(out, name, type, help);
          lines = &linesOf(name, {});
        }
        TMetricsText::AppendLine(out, (*lines)[k], *values[k]);
      }
    });
  };
  using Reading = const SlotReading&;
  const auto always = [](double v) { return std::optional<double>(v); };

  // The program's version and start never change: written once.
  static const std::string kFixedFamilies = [] {
    int major = 0, minor = 0, release = 0, build = 0;
    GetProgramVersion(major, minor, release, build);
    const std::string version = std::to_string(major) + "." + std::to_string(minor) + "." +
                                std::to_string(release) + "." + std::to_string(build);
    std::string out;
    TMetricsText::AppendFamilyHead(out, "velloran_build_info", "gauge",
                                   "Program version (always 1).");
    TMetricsText::AppendSample(out, "velloran_build_info",
                               TMetricsText::LabelText({{"version", version}}), 1);
    TMetricsText::AppendFamilyHead(out, "process_start_time_seconds", "gauge",
                                   "Start time of the process since the epoch.");
    TMetricsText::AppendSample(
        out, "process_start_time_seconds", "",
        static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                kProcessStartSystem.time_since_epoch())
                                .count()) /
            1000.0);
    TMetricsText::AppendFamilyHead(out, "velloran_uptime_seconds", "gauge",
                                   "Seconds since the process started.");
    return out;
  }();
  text += kFixedFamilies;
  // The uptime to the microsecond, as seconds with six decimals, written digit by digit.
  const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - kProcessStartSteady)
                             .count();
  text += "velloran_uptime_seconds ";
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, micros / 1000000);
  text.append(digits, end);
  char fraction[] = ".000000";
  for (int64_t rest = micros % 1000000, at = 6; at > 0 && rest > 0; --at, rest /= 10) {
    fraction[at] = static_cast<char>('0' + rest % 10);
  }
  text.append(fraction, sizeof fraction - 1);
  text += '\n';

  family("velloran_slot_enabled", "gauge", "1 when the slot is switched on.",
         [&](Reading r) { return always(r.enabled); });
  family("velloran_slot_should_record", "gauge",
         "1 when the slot is meant to record (on, with a source, not alarm-only).",
         [&](Reading r) { return always(r.shouldRecord); });
  family("velloran_slot_recording", "gauge", "1 while the slot writes a file.",
         [&](Reading r) { return always(r.recording); });
  family("velloran_slot_error", "gauge", "1 while the slot shows an error.",
         [&](Reading r) { return always(r.error); });
  family("velloran_slot_files_started_total", "counter", "Files the slot has started.",
         [&](Reading r) { return always(static_cast<double>(r.filesStarted)); });
  family("velloran_slot_audio_bytes_total", "counter",
         "Bytes of audio (32-bit float) the slot has passed to its encoders.",
         [&](Reading r) { return always(static_cast<double>(r.audioBytes)); });
  family("velloran_slot_current_file_bytes", "gauge", "Size of the file being written.",
         [&](Reading r) {
           // 0 without a file, or one that could not be read
           return always(
               static_cast<double>(std::max<int64_t>(places.places[r.position].held.fileBytes, 0)));
         });
  family("velloran_slot_current_file_start_time_seconds", "gauge",
         "Start of the file being written, since the epoch.",
         [&](Reading r) -> std::optional<double> {
           if (!r.recording) {
             return std::nullopt;
           }
           return std::floor(TickToUnixSeconds(r.recordStart, now, nowUnixMillis));
         });
  family("velloran_slot_input_overflow_bytes_total", "counter",
         "Bytes of input dropped because the input buffer was full.", [&](Reading r) {
           return always(static_cast<double>(r.dropped[slots::DroppedAudioReport::kInputOverflow]));
         });
  family("velloran_slot_input_underruns_total", "counter", "Times the input ran dry.",
         [&](Reading r) {
           return always(static_cast<double>(r.dropped[slots::DroppedAudioReport::kInputUnderrun]));
         });
  family("velloran_slot_encoder_dropped_blocks_total", "counter",
         "Blocks of audio the encoder queue dropped (encoder too slow).", [&](Reading r) {
           return always(static_cast<double>(r.dropped[slots::DroppedAudioReport::kEncoderDrop]));
         });
  family("velloran_slot_silent", "gauge",
         "1 while the input has been below the silence threshold for the alarm time.",
         [&](Reading r) { return always(r.silent); });
  family("velloran_slot_silence_seconds", "gauge",
         "Seconds since the input was last at or above the silence threshold.",
         [&](Reading r) { return always(r.silenceSeconds); });
  family("velloran_slot_silence_start_time_seconds", "gauge",
         "When the current silence began (the last loud block), since the epoch.",
         [&](Reading r) -> std::optional<double> {
           if (!r.silent) {
             return std::nullopt;
           }
           return std::floor(TickToUnixSeconds(r.lastLoud, now, nowUnixMillis));
         });
  family("velloran_slot_input_stream_connected", "gauge", "1 while the input stream is open.",
         [&](Reading r) -> std::optional<double> {
           if (!r.streamSource) {
             return std::nullopt;
           }
           return r.streamConnected;
         });
  family("velloran_slot_input_stream_connects_total", "counter",
         "Connections of the input stream (the first and every reconnection).",
         [&](Reading r) -> std::optional<double> {
           if (!r.streamSource) {
             return std::nullopt;
           }
           return static_cast<double>(r.streamConnects);
         });
  // Each slot's outgoing stream in every state, 1 for the state it is in.
  constexpr std::string_view kStateFamily = "velloran_slot_output_stream_state";
  constexpr slots::TStreamingStatus kStates[] = {slots::ssDisabled, slots::ssConnecting,
                                                 slots::ssConnected, slots::ssError};
  values.resize(readings.size());
  for (size_t k = 0; k < readings.size(); ++k) {
    values[k] = static_cast<double>(readings[k].streaming);
  }
  keptOrWritten(kStateFamily, [&](std::string& out) {
    if (readings.empty()) {
      return;
    }
    TMetricsText::AppendFamilyHead(out, kStateFamily, "gauge",
                                   "State of the outgoing stream (1 for the current state).");
    std::vector<const std::vector<std::string>*> stateLines;
    for (const slots::TStreamingStatus state : kStates) {
      stateLines.push_back(
          &linesOf(kStateFamily, std::string("state=\"") + StreamingStateWord(state) + '"'));
    }
    for (size_t k = 0; k < readings.size(); ++k) {
      for (size_t state = 0; state < std::size(kStates); ++state) {
        TMetricsText::AppendLine(out, (*stateLines[state])[k],
                                 readings[k].streaming == kStates[state]);
      }
    }
  });
  // Listeners of a server elsewhere are that server's to count.
  family("velloran_slot_output_stream_listeners", "gauge",
         "Listeners of the slot's built-in stream server.",
         [&](Reading r) -> std::optional<double> {
           if (!r.ownStreamServer) {
             return std::nullopt;
           }
           return r.listeners;
         });

  // The volumes of the slot folders, each with the slots whose folders lie on it.
  // The volumes' lines follow from the disk figures and each slot's number and folder's device
  // alone: written again when one of them changed.
  std::vector<std::pair<int, int64_t>> slotDevices;
  slotDevices.reserve(readings.size());
  for (size_t k = 0; k < readings.size(); ++k) {
    slotDevices.emplace_back(readings[k].index, places.places[k].held.folderDevice);
  }
  if (places.volumesFrom != disk || places.volumesFor != slotDevices) {
    places.volumesFrom = disk;
    places.volumesFor = slotDevices;
    places.volumesText.clear();
    std::map<int64_t, std::string> volumeSlots;
    for (size_t k = 0; k < readings.size(); ++k) {
      if (places.places[k].held.folderDevice >= 0) {
        std::string& slotsThere = volumeSlots[places.places[k].held.folderDevice];
        slotsThere += (slotsThere.empty() ? "" : ",") + std::to_string(readings[k].index);
      }
    }
    bool volumeHead = false;
    for (const auto& [device, slotsThere] : volumeSlots) {
      const auto it = disk->volumes.find(device);
      if (it == disk->volumes.end() || it->second.freeBytes < 0) {
        continue;  // a network file system: its free space says nothing about this machine
      }
      if (!volumeHead) {
        TMetricsText::AppendFamilyHead(
            places.volumesText, "velloran_volume_free_bytes", "gauge",
            "Bytes free for the program on a volume that holds slot folders.");
        volumeHead = true;
      }
      TMetricsText::AppendSample(
          places.volumesText, "velloran_volume_free_bytes",
          TMetricsText::LabelText({{"mountpoint", it->second.mountPoint}, {"slots", slotsThere}}),
          static_cast<double>(it->second.freeBytes));
    }
  }
  text += places.volumesText;
  // What the storage meter last found for the volumes (a few lines, written every time).
  if (slots_.storage) {
    const std::vector<slots::VolumeStorage> volumes = slots_.storage();
    const auto volumeFamily = [&](const char* name, const char* help, auto value) {
      bool head = false;
      for (const slots::VolumeStorage& v : volumes) {
        const double x = value(v);
        if (x < 0) {
          continue;
        }
        if (!head) {
          TMetricsText::AppendFamilyHead(text, name, "gauge", help);
          head = true;
        }
        TMetricsText::AppendSample(text, name, TMetricsText::LabelText({{"mountpoint", v.volume}}),
                                   x);
      }
    };
    volumeFamily("velloran_volume_hours_left",
                 "Hours until the volume is full, or until clean-up by space starts deleting "
                 "where a slot deletes by space, at the rate the slots write there.",
                 [](const slots::VolumeStorage& v) { return v.HoursLeft(); });
    volumeFamily("velloran_volume_retention_seconds",
                 "How far back the recordings reach on a volume where clean-up by space has "
                 "deleted recordings.",
                 [](const slots::VolumeStorage& v) { return v.retentionSeconds; });
  }
  places.textBytes = text.size();
  // The blocks were written with line beginnings for these slots, kept or made.
  places.blocks.End(made ? made : kept);
  if (made) {
    metricsLines_->Keep(std::move(made));
  }
  auto scrape = std::make_shared<const std::string>(std::move(text));
  recentScrape_->Keep(scrape, now);
  response.SetStream(std::make_unique<TSharedTextBodyStream>(std::move(scrape)));
}

void TWebService::Health(THttpResponse& response) const {
  auto failing = TPersistentArray::Create();
  int watched = 0;
  const int count = slots_.count ? slots_.count() : 0;
  for (int i = 0; i < count; ++i) {
    const slots::TSlotInfo* slot = slots_.slot(i);
    if (slot == nullptr) {
      continue;
    }
    bool shouldRecord = false;
    bool recording = false;
    std::string error;
    std::string name;
    slot->ReadLocked([&] {
      shouldRecord = ShouldRecord(*slot);
      recording = slot->Encoder() != 0;
      error = slot->ErrorMessage();
      name = slot->Name();
    });
    if (!shouldRecord) {
      continue;
    }
    ++watched;
    if (recording && error.empty()) {
      continue;
    }
    auto entry = TPersistentObject::Create();
    entry->SetNumber("ID", i);
    entry->SetString("Name", name);
    entry->SetBoolean("Recording", recording);
    entry->SetString("Error", StripFolders(error));
    failing->Add(entry);
  }
  auto answer = TPersistentObject::Create();
  const bool ok = failing->Items().empty();
  answer->SetString("status", ok ? "ok" : "failing");
  answer->SetNumber("recording", watched - static_cast<double>(failing->Items().size()));
  if (!ok) {
    answer->SetNode("failing", failing);
    response.status = 503;
  }
  SendJSON(response, *answer);
}

void TWebService::Stats(slots::TSlotInfo& slot, THttpResponse& response) const {
  const std::string file = slot.DatabaseFile();
  const slots::TDatabaseStamp stamp = slots::DatabaseStamp(file);
  const std::string key = AnswerKey({"stats", file});
  TAnswerCache::TClaim claim;  // many asking at once wait for one build
  if (const auto kept = answers_->FindOrClaim(key, stamp, claim)) {
    SendKeptJSON(response, kept);
    return;
  }
  const auto connection = slot.GetDatabaseConnection();
  const auto statement = connection->PrepareStatement(
      "SELECT COUNT(*), MIN(starttime), MAX(starttime) FROM recordings");
  const auto rows = statement->ExecuteQueryPrepared();
  auto object = TPersistentObject::Create();
  if (rows->First()) {
    object->SetNumber("count", static_cast<double>(rows->GetInt(1)));
    if (!rows->IsNull(2)) {
      object->SetString("oldest", FormatUsDateTime(rows->GetTimestamp(2)));
    }
    if (!rows->IsNull(3)) {
      object->SetString("newest", FormatUsDateTime(rows->GetTimestamp(3)));
    }
  }
  SendJSON(response, *object);
  answers_->Store(key, stamp, response.body);
}

void TWebService::CalendarEvents(slots::TSlotInfo& slot, const THttpRequest& request,
                                 THttpResponse& response) const {
  TDateTime start = 0;
  TDateTime end = 0;
  try {
    if (!request.HasParam("start") || !request.HasParam("end")) {
      throw Error("missing");
    }
    start = ParseIsoDateTime(request.Param("start"));
    end = ParseIsoDateTime(request.Param("end"));
  } catch (const Error&) {
    throw Error("Date parse error");
  }
  // A window is what a calendar shows (a day, a week, a month, a list): anything far longer
  // is refused rather than read, since one such request could otherwise ask for every row of
  // a slot.
  if (end - start > kMaxCalendarDays) {
    response.status = 400;
    SendText(response, "Time span too long: at most " + std::to_string(kMaxCalendarDays) +
                           " days between start and end");
    return;
  }
  const std::string file = slot.DatabaseFile();
  // On an event thread the stamp comes from memory (the file looked at within the last
  // second); the answer then comes from the kept ones or from the pool.
  const std::optional<slots::TDatabaseStamp> stamp =
      request.fromMemoryOnly ? slots::KeptDatabaseStamp(file, TickCount64())
                             : std::optional<slots::TDatabaseStamp>(slots::DatabaseStamp(file));
  const auto keyOf = [&](const std::string& title, int64_t currentId) {
    return AnswerKey({"calendarevents", file, ExactTime(start), ExactTime(end), title,
                      std::to_string(currentId), LocalZone()});
  };
  if (request.fromMemoryOnly) {
    if (stamp) {
      if (const auto kept = answers_->Find(keyOf(slot.Name(), slot.CurrentRecordingID()), *stamp)) {
        SendKeptJSON(response, kept);
        return;
      }
    }
    response.AnswerOnPool();
    return;
  }
  // Many clients asking at once (every open calendar after a new recording) wait for one build.
  TAnswerCache::TClaim claim;
  if (const auto kept =
          answers_->FindOrClaim(keyOf(slot.Name(), slot.CurrentRecordingID()), *stamp, claim)) {
    SendKeptJSON(response, kept);
    return;
  }
  auto stream = std::make_unique<TCalendarEventStream>(slot, start, end);
  response.contentType = "application/json";
  // An answer of a usual size is made here, on the pool, and kept; a longer one is sent as it
  // is read, in bounded memory.
  if (!stream->ReadAhead(answers_->MaxEntryBytes())) {
    response.SetStream(std::move(stream));
    return;
  }
  std::string text = stream->TakeText();
  if (!stream->Live()) {
    // Kept under the title and current file the stream itself read.
    answers_->Store(keyOf(stream->Title(), stream->CurrentId()), *stamp, text);
  }
  response.SetText(std::move(text));
}

void TWebService::DayList(slots::TSlotInfo& slot, int year, int month, int day,
                          THttpResponse& response) const {
  const TDateTime start = EncodeDate(year, month, day);
  const TDateTime end = start + 1.0;                    // the next local midnight
  const int64_t currentId = slot.CurrentRecordingID();  // before the database work
  const std::string file = slot.DatabaseFile();
  const slots::TDatabaseStamp stamp = slots::DatabaseStamp(file);
  const std::string key =
      AnswerKey({"list", file, ExactTime(start), std::to_string(currentId), LocalZone()});
  TAnswerCache::TClaim claim;  // many asking at once wait for one build
  if (const auto kept = answers_->FindOrClaim(key, stamp, claim)) {
    SendKeptJSON(response, kept);
    return;
  }
  bool live = false;  // the file being recorded is listed with its length so far
  const auto connection = slot.GetDatabaseConnection();
  const auto rows = slots::SelectRecordingsStartingIn(*connection, start, end);
  auto list = TPersistentArray::Create();
  for (bool more = rows->First(); more; more = rows->Next()) {
    const int64_t id = rows->GetInt(1);
    auto entry = TPersistentObject::Create();
    entry->SetNumber("ID", static_cast<double>(id));
    entry->SetString("Time", FormatLocalIsoDateTime(rows->GetTimestamp(2)));
    if (!rows->IsNull(3)) {
      entry->SetNumber("Duration", rows->GetFloat(3));
    } else if (id == currentId) {
      entry->SetNumber("Duration", slot.CurrentRecordingDuration());
      live = true;
    } else {
      entry->SetNull("Duration");
    }
    list->Add(entry);
  }
  SendJSON(response, *list);
  if (!live) {
    answers_->Store(key, stamp, response.body);
  }
}

void TWebService::GetFile(slots::TSlotInfo& slot, int id, const THttpRequest& request,
                          THttpResponse& response) const {
  std::string fileName;
  {
    const auto connection = slot.GetDatabaseConnection();
    const auto statement =
        connection->PrepareStatement("SELECT filename FROM recordings WHERE id=:id");
    statement->SetIntByName("id", id);
    const auto rows = statement->ExecuteQueryPrepared();
    if (!rows->First()) {
      SendNotFound(response);
      return;
    }
    fileName = rows->GetString(1);
  }
  // Stored names are read back by the slots' own rule ("\" and "/" separate folders, a leading
  // one means nothing); a name that would leave the slot folder is not served.
  const auto normalName = slots::NormalRecordingName(fileName);
  if (!normalName) {
    SendNotFound(response);
    return;
  }
  const std::string path = IncludeTrailingPathDelimiter(slot.Folder()) + *normalName;
  if (request.ranges.size() > 1) {
    response.status = 416;
    return;
  }
  response.contentType = MimeTypeForFile(path);
  response.acceptRanges = "bytes";
  auto file = std::make_unique<TFileBodyStream>(path);
  const int64_t size = file->FileSize();
  const bool rangeGiven = !request.Header("Range").empty();
  if (request.ranges.size() == 1 && request.ranges[0].first >= 0) {
    const TByteRange range = request.ranges[0];
    if (range.first >= size) {
      response.status = 416;
      return;
    }
    if (range.last < 0 || range.last >= range.first) {
      const int64_t last = range.last < 0 || range.last >= size ? size - 1 : range.last;
      file->SetRange(range.first, last - range.first + 1);
      response.status = 206;
      response.contentRangeFirst = range.first;
      response.contentRangeLast = last;
      response.contentRangeLength = size;
    }
  }
  if (!rangeGiven) {
    response.contentDisposition = AttachmentDisposition(fileName);
  }
  response.SetStream(std::move(file));
}

void TWebService::Export(slots::TSlotInfo& slot, const THttpRequest& request,
                         THttpResponse& response) const {
  slots::TExportRange range;
  std::optional<slots::TExportFormat> format;
  try {
    if (!request.HasParam("start") || !request.HasParam("end")) {
      throw Error("Both start and end are needed (yyyy-mm-ddThh:nn:ss)");
    }
    range = slots::ParseExportRange(request.Param("start"), request.Param("end"));
    format = slots::ParseExportFormat(request.Param("format"));
    if (!format) {
      throw Error("Unknown format \"" + request.Param("format") + "\" (wav or mp3)");
    }
  } catch (const Error& e) {
    response.status = 400;
    SendText(response, e.what());
    return;
  }
  const std::string name = slot.Name();
  const std::string folder = slot.Folder();
  const auto connection = slot.GetDatabaseConnection();
  auto exporter = std::make_unique<slots::TRangeExport>(*connection, folder, range, *format);
  if (!exporter->Gaps().empty()) {
    response.extraHeaders.emplace_back("X-Velloran-Gaps",
                                       slots::FormatExportGaps(exporter->Gaps()));
  }
  response.contentType = *format == slots::TExportFormat::efMp3 ? "audio/mpeg" : "audio/wav";
  response.contentDisposition = AttachmentDisposition(slots::ExportFileName(name, range, *format));
  response.SetStream(std::make_unique<TExportBodyStream>(std::move(exporter)));
}

void TWebService::Peaks(slots::TSlotInfo& slot, int id, THttpResponse& response) const {
  std::string fileName;
  bool finished = false;
  {
    const int64_t currentId = slot.CurrentRecordingID();
    const auto connection = slot.GetDatabaseConnection();
    const auto statement =
        connection->PrepareStatement("SELECT filename, duration FROM recordings WHERE id=:id");
    statement->SetIntByName("id", id);
    const auto rows = statement->ExecuteQueryPrepared();
    if (!rows->First()) {
      SendNotFound(response);
      return;
    }
    fileName = rows->GetString(1);
    // The file being recorded still grows: its peaks are computed for this request only.
    finished = !rows->IsNull(2) && id != currentId;
  }
  const auto normalName = slots::NormalRecordingName(fileName);
  if (!normalName) {
    SendNotFound(response);
    return;
  }
  const std::string path = IncludeTrailingPathDelimiter(slot.Folder()) + *normalName;
  slots::TPeaksJobs::Result result = peaks_->Get(path, finished);
  if (result.busy) {
    response.status = 503;
    SendText(response, "Busy computing waveforms; try again");
    return;
  }
  response.contentType = "application/octet-stream";
  response.SetText(std::move(result.bytes));
}

}  // namespace velloran::web
