// The routes of the recordings web service: one table, read by the dispatcher (which route a
// path is, and whether it is answered on an event thread) and by whoever describes the service.
#include <string_view>

#include "slots/TSlotInfo.h"
#include "web/DigitsToInt.h"
#include "web/SlotEvidenceAnswers.h"
#include "web/TWebService.h"
#include "web/WebAnswers.h"

namespace velloran::web {
namespace {

// The run of ASCII digits at the start of text; empty when it starts with something else.
std::string_view LeadingDigits(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
    ++n;
  }
  return text.substr(0, n);
}

// "/ws/slots/<number>/<rest>" or "/ws/slot/<number>/<rest>": the slot's number (decimal digits)
// and what follows the slash after it; false for any other path.
bool SplitSlotPath(std::string_view path, std::string_view& number, std::string_view& rest) {
  for (const std::string_view prefix :
       {std::string_view("/ws/slots/"), std::string_view("/ws/slot/")}) {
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

// Whether rest is the route: its word, then its runs of digits (each after a '/', read into
// numbers), then nothing unless the route is open-ended.
bool MatchSlotRoute(const TWebService::Route& route, std::string_view rest, int* numbers) {
  const std::string_view word(route.word);
  if (rest.substr(0, word.size()) != word) {
    return false;
  }
  rest.remove_prefix(word.size());
  for (int k = 0; k < route.numbers; ++k) {
    if (rest.empty() || rest[0] != '/') {
      return false;
    }
    const std::string_view digits = LeadingDigits(rest.substr(1));
    if (digits.empty()) {
      return false;
    }
    numbers[k] = DigitsToInt(std::string(digits));
    rest.remove_prefix(1 + digits.size());
  }
  return route.openEnded || rest.empty();
}

}  // namespace

const std::vector<TWebService::Route>& TWebService::Routes() {
  using Call = RouteCall;
  using S = const TWebService&;
  constexpr auto kRead = TAccessLevel::alReadOnly;
  constexpr auto kAdmin = TAccessLevel::alAdmin;
  // Answered at once (on an event thread): the slot list, storage, health and a slot's plain
  // values from memory; /metrics and calendarevents when what they need is in memory (the disk
  // figures read within the last second, a kept calendar answer with a stamp from memory), else
  // they hand the request to the pool. "/ws/slot/" may stand for "/ws/slots/". A number too
  // large for a 32-bit integer fails the request; an unknown slot is 404.
  static const std::vector<Route> routes = {
      {"/ws/slots", "/ws/slots", false, 0, false, true, kRead, "JSON list of every slot",
       [](S s, Call& c) { s.SlotList(c.response); }},
      {"/ws/storage", "/ws/storage", false, 0, false, true, kRead,
       "JSON list of the volumes of the slot folders: free space, bytes per hour written, hours "
       "left, how far back the recordings reach",
       [](S s, Call& c) { s.StorageList(c.response); }},
      {"/metrics", "/metrics", false, 0, false, true, kRead,
       "every slot's state and counters, the free space, hours left and retention of the slot "
       "folders' volumes, uptime and version, in the Prometheus text format",
       [](S s, Call& c) { s.Metrics(c.request, c.response); }},
      {"/health", "/health", false, 0, false, true, kRead,
       "200 {\"status\": \"ok\"} when every slot that should record does so without error, else "
       "503 with the slots that do not (load balancers, watchdogs)",
       [](S s, Call& c) { s.Health(c.response); }},
      {"/ws/slots/N/name", "name", true, 0, false, true, kRead, "the slot's name as text",
       [](S, Call& c) { SendText(c.response, c.slot->Name()); }},
      {"/ws/slots/N/source", "source", true, 0, false, true, kRead,
       "the slot's input as text (\"Error\" without a device)",
       [](S, Call& c) { SendText(c.response, SourceText(*c.slot, "Error")); }},
      {"/ws/slots/N/recording", "recording", true, 0, false, true, kRead,
       "\"1\" while the slot writes a file, else \"0\"",
       [](S, Call& c) { SendText(c.response, c.slot->Encoder() != 0 ? "1" : "0"); }},
      {"/ws/slots/N/silence", "silence", true, 0, false, true, kRead,
       "seconds since the input was last above the silence threshold",
       [](S, Call& c) {
         SendText(c.response, std::to_string(SecondsSince(c.slot->LastOverSilenceTickCount())));
       }},
      {"/ws/slots/N/lastmetadata", "lastmetadata", true, 0, false, true, kRead,
       "seconds since the stream's title last changed",
       [](S, Call& c) {
         SendText(c.response, std::to_string(SecondsSince(c.slot->LastMetadataTickCount())));
       }},
      {"/ws/slots/N/currenttitle", "currenttitle", true, 0, false, true, kRead,
       "the stream title playing, as text",
       [](S, Call& c) { SendText(c.response, c.slot->CurrentStreamTitle()); }},
      {"/ws/slots/N/stats", "stats", true, 0, true, false, kRead,
       "JSON count, oldest and newest start", [](S s, Call& c) { s.Stats(*c.slot, c.response); }},
      {"/ws/slots/N/calendarevents?start=&end=", "calendarevents", true, 0, true, true, kRead,
       "JSON events of the recordings in the window (at most 400 days, written as it is sent)",
       [](S s, Call& c) { s.CalendarEvents(*c.slot, c.request, c.response); }},
      {"/ws/slots/N/list/Y/M/D", "list", true, 3, true, false, kRead,
       "JSON listing of one local day",
       [](S s, Call& c) {
         s.DayList(*c.slot, c.numbers[0], c.numbers[1], c.numbers[2], c.response);
       }},
      {"/ws/slots/N/getfile/ID", "getfile", true, 1, true, false, kRead,
       "the recording (whole, or one byte range); a download path carries the file name after "
       "the id",
       [](S s, Call& c) { s.GetFile(*c.slot, c.numbers[0], c.request, c.response); }},
      {"/ws/slots/N/export?start=&end=&format=", "export", true, 0, false, false, kRead,
       "the slot's audio of a range as one WAV or MP3 file (slots/RangeExport.h), made while it "
       "is sent; the stretches without a recording are silence and are listed in the header "
       "X-Velloran-Gaps; a bad range is a 400 with the reason",
       [](S s, Call& c) { s.Export(*c.slot, c.request, c.response); }},
      {"/ws/slots/N/peaks/ID", "peaks", true, 1, true, false, kRead,
       "the recording's waveform peaks (slots/RecordingPeaks.h), from the cache beside it or "
       "computed (503 when every place for a computation stays taken)",
       [](S s, Call& c) { s.Peaks(*c.slot, c.numbers[0], c.response); }},
      {"/ws/slots/N/loudness?start=&end=", "loudness", true, 0, false, false, kRead,
       "JSON loudness of files and minutes (SlotEvidenceAnswers.h)",
       [](S, Call& c) { SendSlotLoudness(*c.slot, c.request, c.response); }},
      {"/ws/slots/N/continuity?start=&end=", "continuity", true, 0, false, false, kRead,
       "JSON gaps inside the recordings and between them (SlotEvidenceAnswers.h)",
       [](S, Call& c) { SendSlotContinuity(*c.slot, c.request, c.response); }},
      {"/ws/slots/N/verify[?start=&end=]", "verify", true, 0, false, false, kAdmin,
       "JSON check against the hash chain (SlotEvidenceAnswers.h)",
       [](S, Call& c) { SendSlotVerify(*c.slot, c.request, c.response, c.accessLevel); }},
  };
  return routes;
}

const TWebService::Route* TWebService::FindRoute(std::string_view path, std::string_view* number,
                                                 int* numbers) {
  std::string_view rest;
  const bool slotPath = SplitSlotPath(path, *number, rest);
  for (const Route& route : Routes()) {
    if (route.perSlot ? slotPath && MatchSlotRoute(route, rest, numbers) : path == route.word) {
      return &route;
    }
  }
  return nullptr;
}

bool TWebService::AnswersAtOnce(const THttpRequest& request) const {
  std::string_view number;
  int numbers[3] = {0, 0, 0};
  const Route* route = FindRoute(request.document, &number, numbers);
  return route != nullptr && route->atOnce;
}

bool TWebService::HandleWebService(const THttpRequest& request, THttpResponse& response,
                                   TAccessLevel accessLevel) {
  RouteCall call{request, response, accessLevel};
  std::string_view number;
  const Route* route = FindRoute(request.document, &number, call.numbers);
  if (route == nullptr) {
    return false;
  }
  if (route->perSlot) {
    call.slot = slots_.slot ? slots_.slot(DigitsToInt(std::string(number))) : nullptr;
    if (call.slot == nullptr) {
      SendNotFound(response);
      return true;
    }
  }
  if (route->access == TAccessLevel::alAdmin && accessLevel != TAccessLevel::alAdmin) {
    response.status = 403;
    response.SetText("forbidden");
    return true;
  }
  route->handle(*this, call);
  return true;
}

}  // namespace velloran::web
