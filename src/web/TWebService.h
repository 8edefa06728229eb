#pragma once
// TWebService: the recordings web service, the GET routes under "/ws/" that the frame reaches
// after authentication and the static files:
//   /ws/slots                              JSON list of every slot
//   /ws/slots/N/name|source|recording|silence|lastmetadata|currenttitle   one value as text
//   /ws/slots/N/stats                      JSON count, oldest and newest start
//   /ws/slots/N/calendarevents?start=&end= JSON events of the recordings in the window (at
//                                          most 400 days, written as it is sent)
//   /ws/slots/N/list/Y/M/D                 JSON listing of one local day
//   /ws/slots/N/getfile/ID                 the recording (whole, or one byte range)
//   /ws/slots/N/export?start=&end=&format= the slot's audio of a range as one WAV or MP3 file
//                                          (slots/RangeExport.h), made while it is sent; the
//                                          stretches without a recording are silence and are
//                                          listed in the header X-Velloran-Gaps; a bad range
//                                          is a 400 with the reason
//   /ws/slots/N/peaks/ID                   the recording's waveform peaks (slots/RecordingPeaks.h),
//                                          from the cache beside it or computed (503 when every
//                                          place for a computation stays taken)
//   /ws/storage                            JSON list of the volumes of the slot folders: free
//                                          space, bytes per hour written, hours left, how far
//                                          back the recordings reach
//   /ws/slots/N/loudness?start=&end=       JSON loudness of files and minutes
//   /ws/slots/N/verify[?start=&end=]       JSON check against the hash chain (admin only)
//   /metrics                               every slot's state and counters, the free space,
//                                          hours left and retention of the slot folders'
//                                          volumes, uptime and version, in
//                                          the Prometheus text format
//   /health                                200 {"status": "ok"} when every slot that should
//                                          record does so without error, else 503 with the
//                                          slots that do not (load balancers, watchdogs)
// (loudness and verify: SlotEvidenceAnswers.h). "/ws/slot/" may stand for "/ws/slots/". The first
// six routes, loudness and verify end there; anything may follow stats, calendarevents, list and
// getfile (a download path carries the file name for the browser). A number too large
// for a 32-bit integer fails the request; an unknown slot or route is 404.
// The remote commands ("/execute", "/ws/execute") go to ExecuteCommand (RemoteCommand.h) with
// the "command" parameter; the answer is an empty 200 whatever the command, given before the
// main thread acts on it.
//
// Thread contract: HandleWebService and ExecuteCommand run on the connection threads,
// concurrently. The slot array is fixed while the server runs (created before it starts, freed
// after it stops); slot texts are read through the slot's locked readers, and every request
// that needs the database opens its own connection. The answers built from a slot's database
// alone (stats, calendarevents, list) are kept in a TAnswerCache shared by the copies of the
// service and answered from it until the database changes; when many ask for one of them at
// once, one builds it on the pool and the others wait for its text (a calendar answer of a
// usual size is made whole on the pool, so no database work falls to the thread that sends
// it). Answered at once on the web server's event threads (AnswersAtOnce): the slot list,
// storage, health and a slot's plain values from memory; /metrics and calendarevents when what
// they need is in memory (the disk figures read within the last second, a kept calendar answer
// with a stamp from memory), else they hand the request to the pool.
#include <functional>
#include <memory>
#include <string>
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

  // The six plain values of a slot as the routes send them.
  static std::string SourceText(const slots::TSlotInfo& slot, const std::string& noDevice);
  static uint64_t SecondsSince(uint64_t tick);
  // The same as of now (a tick of the program's clock); 0 for a tick after now.
  static uint64_t SecondsSince(uint64_t tick, uint64_t now);

 private:
  void SlotList(THttpResponse& response) const;
  void StorageList(THttpResponse& response) const;
  void Metrics(const THttpRequest& request, THttpResponse& response) const;
  void Health(THttpResponse& response) const;
  void Stats(slots::TSlotInfo& slot, THttpResponse& response) const;
  void CalendarEvents(slots::TSlotInfo& slot, const THttpRequest& request,
                      THttpResponse& response) const;
  void DayList(slots::TSlotInfo& slot, int year, int month, int day, THttpResponse& response) const;
  void GetFile(slots::TSlotInfo& slot, int id, const THttpRequest& request,
               THttpResponse& response) const;
  void Export(slots::TSlotInfo& slot, const THttpRequest& request, THttpResponse& response) const;
  void Peaks(slots::TSlotInfo& slot, int id, THttpResponse& response) const;

  TWebSlots slots_;
  TSlotRequests requests_;
  // Shared by the copies of the service and every connection thread.
  std::shared_ptr<slots::TPeaksJobs> peaks_ = std::make_shared<slots::TPeaksJobs>();
  std::shared_ptr<TAnswerCache> answers_ = std::make_shared<TAnswerCache>();
  std::shared_ptr<TScrapeDiskFigures> disk_ = std::make_shared<TScrapeDiskFigures>();
  std::shared_ptr<TMetricsLinesKept> metricsLines_ = std::make_shared<TMetricsLinesKept>();
  std::shared_ptr<TScrapeSlotPlaces> slotPlaces_ = std::make_shared<TScrapeSlotPlaces>();
  std::shared_ptr<TRecentScrape> recentScrape_ = std::make_shared<TRecentScrape>();
  std::shared_ptr<TSlotListText> slotList_ = std::make_shared<TSlotListText>();
};

}  // namespace velloran::web
