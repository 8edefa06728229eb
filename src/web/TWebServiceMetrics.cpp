#include "web/TWebService.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "audio/devices/TDeviceInfoWithClients.h"
#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/Paths.h"
#include "slots/LoudnessMeter.h"
#include "slots/TSlotInfo.h"
#include "web/MetricsText.h"
#include "web/ScrapeDiskFigures.h"
#include "web/ScrapeSlotPlaces.h"
#include "web/WebAnswers.h"

namespace velloran::web {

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

}  // namespace velloran::web
