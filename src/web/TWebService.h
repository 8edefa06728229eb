#pragma once
// TWebService: the recordings web service, the GET routes under "/ws/" (and /metrics, /health)
// that the frame reaches after authentication and the static files. The routes are one table,
// Routes() in TWebServiceRoutes.cpp: each with its path, who may ask, whether it is answered
// on the web server's event thread, what it sends and its handler; the dispatcher reads it and
// nothing else names a route. The handlers live by subject: TWebServiceStatus.cpp (slot list,
// storage, health), TWebServiceMetrics.cpp (/metrics), TWebServiceRecordings.cpp (stats,
// calendar, day list, downloads, export, peaks) and SlotEvidenceAnswers.h (loudness,
// continuity, verify).
// The remote commands ("/execute", "/ws/execute") go to ExecuteCommand (RemoteCommand.h) with
// the "command" parameter; the answer is an empty 200 whatever the command, given before the
// main thread acts on it.
//
// Thread contract: HandleWebService and ExecuteCommand run on the web server's event threads
// (the routes answered at once) and on its handler pool, concurrently. The slot array is fixed
// while the server runs (created before it starts, freed after it stops); slot texts are read
// through the slot's locked readers, and every request that needs the database opens its own
// connection. The answers built from a slot's database alone (stats, calendarevents, list) are kept
// in a TAnswerCache shared by the copies of the service and answered from it until the database
// changes; when many ask for one of them at once, one builds it on the pool and the others wait for
// its text (a calendar answer of a usual size is made whole on the pool, so no database work falls
// to the thread that sends it). Answered at once on the web server's event threads (AnswersAtOnce):
// the slot list, storage, health and a slot's plain values from memory; /metrics and calendarevents
// when what they need is in memory (the disk figures read within the last second, a kept calendar
// answer with a stamp from memory), else they hand the request to the pool.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slots/RecordingPeaks.h"
#include "slots/StorageFigures.h"
#include "web/AnswerCache.h"
#include "web/MetricsLines.h"
#include "web/RecentScrape.h"
#include "web/RemoteCommand.h"
#include "web/ScrapeDiskFigures.h"
#include "web/ScrapeSlotPlaces.h"
#include "web/SlotListText.h"
#include "web/WebDispatch.h"

namespace velloran::slots {
class TSlotInfo;
}  // namespace velloran::slots

namespace velloran::web {

// Access to the application's slots by number (0-based); nullptr for an unknown number.
struct TWebSlots {
  std::function<int()> count;
  std::function<slots::TSlotInfo*(int index)> slot;
  // The storage figures of the slot folders' volumes (none: an empty list).
  std::function<std::vector<slots::VolumeStorage>()> storage;
};

class TWebService : public IWebDispatch {
 public:
  // The longest window a calendar request may ask for; a longer one is answered 400.
  static constexpr int kMaxCalendarDays = 400;

  // requests: where the remote commands queue their starts and stops (none: commands are
  // parsed and answered, and change nothing).
  explicit TWebService(TWebSlots slots, TSlotRequests requests = {})
      : slots_(std::move(slots)), requests_(std::move(requests)) {}

  void ExecuteCommand(const THttpRequest& request, THttpResponse& response,
                      TAccessLevel accessLevel) override;
  bool HandleWebService(const THttpRequest& request, THttpResponse& response,
                        TAccessLevel accessLevel) override;
  // The slot list, the storage figures, the health answer and a slot's plain values: read
  // from the slots' memory under their locks.
  bool AnswersAtOnce(const THttpRequest& request) const override;

  // What a route's handler is given: the request and its answer, the access granted, the slot
  // (a slot's route: never null) and the numbers read from the path.
  struct RouteCall {
    const THttpRequest& request;
    THttpResponse& response;
    TAccessLevel accessLevel;
    slots::TSlotInfo* slot = nullptr;
    int numbers[3] = {0, 0, 0};
  };
  // One route. A slot's route is "/ws/slots/<number>/" (or "/ws/slot/<number>/") followed by its
  // word, then its runs of digits, each after a '/'; an open-ended one takes anything after
  // them (a download path carries the file name for the browser).
  struct Route {
    const char* pattern;  // as the service is described: N for the slot's number
    const char* word;     // the whole path, or a slot's route's word after its number
    bool perSlot;
    int numbers;          // runs of digits after the word (at most 3)
    bool openEnded;       // anything may follow what is read
    bool atOnce;          // answered on the web server's event thread (from memory)
    TAccessLevel access;  // alReadOnly: any granted access; alAdmin: admin only (else 403)
    const char* answer;   // what it sends
    void (*handle)(const TWebService& service, RouteCall& call);
  };
  static const std::vector<Route>& Routes();

  // The six plain values of a slot as the routes send them.
  static std::string SourceText(const slots::TSlotInfo& slot, const std::string& noDevice);
  static uint64_t SecondsSince(uint64_t tick);
  // The same as of now (a tick of the program's clock); 0 for a tick after now.
  static uint64_t SecondsSince(uint64_t tick, uint64_t now);

 private:
  // The route of a path (nullptr: none); number: the slot's number as written, numbers: what
  // the route read after its word.
  static const Route* FindRoute(std::string_view path, std::string_view* number, int* numbers);

  // Whether a slot is meant to record now: enabled, with a source, and not an alarm-only slot.
  static bool ShouldRecord(const slots::TSlotInfo& slot);

  void SlotList(THttpResponse& response) const;
  void StorageList(THttpResponse& response) const;
  void Metrics(const THttpRequest& request, THttpResponse& response) const;
  void Health(THttpResponse& response) const;
  void Stats(slots::TSlotInfo& slot, THttpResponse& response) const;
  void CalendarEvents(slots::TSlotInfo& slot, const THttpRequest& request,
                      THttpResponse& response) const;
  void DayList(slots::TSlotInfo& slot, int year, int month, int day, THttpResponse& response) const;
  // The file of a recording row by its id: the name stored in the row, the path below the slot
  // folder, and whether the recording is finished (not the one being written). Nothing for an
  // unknown id or a stored name that would leave the slot folder.
  struct RecordingPath {
    std::string storedName;
    std::string path;
    bool finished = false;
  };
  static std::optional<RecordingPath> RecordingPathById(slots::TSlotInfo& slot, int id);
  void GetFile(slots::TSlotInfo& slot, int id, const THttpRequest& request,
               THttpResponse& response) const;
  void Export(slots::TSlotInfo& slot, const THttpRequest& request, THttpResponse& response) const;
  void Peaks(slots::TSlotInfo& slot, int id, THttpResponse& response) const;

  TWebSlots slots_;
  TSlotRequests requests_;
  // Shared by the copies of the service and every request thread.
  std::shared_ptr<slots::TPeaksJobs> peaks_ = std::make_shared<slots::TPeaksJobs>();
  std::shared_ptr<TAnswerCache> answers_ = std::make_shared<TAnswerCache>();
  std::shared_ptr<TScrapeDiskFigures> disk_ = std::make_shared<TScrapeDiskFigures>();
  std::shared_ptr<TMetricsLinesKept> metricsLines_ = std::make_shared<TMetricsLinesKept>();
  std::shared_ptr<TScrapeSlotPlaces> slotPlaces_ = std::make_shared<TScrapeSlotPlaces>();
  std::shared_ptr<TRecentScrape> recentScrape_ = std::make_shared<TRecentScrape>();
  std::shared_ptr<TSlotListText> slotList_ = std::make_shared<TSlotListText>();
};

}  // namespace velloran::web
