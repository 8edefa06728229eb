#pragma once
// TRecentScrape: the text of the last metrics scrape and the tick it was made at. A scrape
// asked within kReuseMs of it is answered with that very text, sent from where it is kept:
// a tenth of a second is far below any monitoring system's scrape interval, and a burst of
// scrapes (several servers, a dashboard's refresh, a load test) then costs one scrape's making
// instead of one per request. Values are never older than that; a counter never goes back.
// Thread contract: any thread. One internal lock, held only to copy or replace the pointer;
// a kept text is never changed.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace velloran::web {

class TRecentScrape {
 public:
  static constexpr uint64_t kReuseMs = 100;

  // The text made within kReuseMs before now (ticks of the program's clock), or null.
  std::shared_ptr<const std::string> Recent(uint64_t now) const;
  // Keeps text as made at madeAt, unless a scrape made later is kept already.
  void Keep(std::shared_ptr<const std::string> text, uint64_t madeAt);

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const std::string> text_;
  uint64_t madeAt_ = 0;
};

}  // namespace velloran::web
