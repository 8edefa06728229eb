#pragma once
// The body of a calendar-events answer, written while it is sent: the rows of the window are
// read a page at a time (ordered by start time and id, each page one short query, so no read
// lock is held while the client takes its time) and turned into the JSON array of events
// piece by piece. An answer of any number of rows thus needs the memory of one page (read ahead:
// of the bound given and one page), and its text is the same as that of the whole array
// written at once. The first page is read when
// the stream is made, so a database failure still fails the request (500); a failure of a
// later page ends the answer early (the client sees a cut connection, never a false end).
// Event rules as in the web service: an unfinished row is shown only when it is the slot's
// current file (with the seconds recorded so far), a row whose start cannot be read or does not
// exist in local time is left out.
// Thread contract: made and read ahead on one of the server's pool threads; then read by the
// thread that sends it, one call at a time. It holds its own database connection; the slot must
// outlive it (the slot list lives until the server has stopped).
#include <cstdint>
#include <memory>
#include <string>

#include "core/DateTime.h"
#include "web/BodyStream.h"

namespace velloran::slots {
class ISQLConnection;
class ISQLResultSet;
class TSlotInfo;
}  // namespace velloran::slots

namespace velloran::web {

class TCalendarEventStream : public TBodyStream {
 public:
  static constexpr int kPageRows = 1000;

  TCalendarEventStream(slots::TSlotInfo& slot, TDateTime start, TDateTime end,
                       int pageRows = kPageRows);
  ~TCalendarEventStream() override;

  int64_t Size() const override { return -1; }
  ssize_t Read(uint64_t pos, char* buffer, size_t max) override;

  // The whole answer at once (tests and small callers).
  std::string ReadAll();

  // The slot's values the stream read when it was made.
  const std::string& Title() const { return title_; }
  int64_t CurrentId() const { return currentId_; }

  // Reads on until the answer is complete or holds more than maxBytes, before the first Read
  // (on the thread that made the stream, never on the one that sends it); true when the whole
  // text is in hand (TakeText). A database failure raises velloran::Error.
  bool ReadAhead(size_t maxBytes);
  // The whole text after a ReadAhead that returned true.
  std::string TakeText();
  // True once an event of the file being recorded was written (its end moves every second: the
  // text is true for this moment only).
  bool Live() const { return live_; }

 private:
  // Reads the next page; false when there are no more rows.
  bool FetchPage();
  // Appends the events of the current page to pending_.
  void WritePage();
  // Appends the next piece of the answer (a page's events, or the closing bracket).
  void AppendNext();

  slots::TSlotInfo& slot_;
  TDateTime start_;
  TDateTime end_;
  int pageRows_;
  std::string title_;
  int64_t currentId_ = 0;
  std::shared_ptr<slots::ISQLConnection> connection_;
  std::shared_ptr<slots::ISQLResultSet> page_;
  int pageCount_ = 0;
  bool havePage_ = false;
  bool morePages_ = true;
  bool anyEvent_ = false;
  bool finished_ = false;
  std::string lastStart_;  // the keyset of the last row read
  int64_t lastId_ = 0;
  std::string pending_;
  size_t pendingOffset_ = 0;
  bool live_ = false;
};

}  // namespace velloran::web
