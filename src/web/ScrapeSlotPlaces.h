#pragma once
// TScrapeSlotPlaces: what a metrics scrape keeps of each slot for the next one: the slot's number
// and name (which its lines begin with), its file being written and its folder, and what the
// disk figures said of those two; the text of each family (TMetricsBlocks) and of the volumes.
// The next scrape compares the slot's texts with them under the slot's lock without copying
// them, and looks the file and folder up again only when one of them or the disk figures
// changed; most scrapes find every slot as it was.
//
// Thread contract: any thread (the web server's event threads, side by side). Two sets, each
// under its own mutex taken with try_lock by Take: two scrapes at once never wait for each
// other, and a third at the same moment works on an empty set of its own. A set is used only
// by the holder of its Lease.
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "web/MetricsBlocks.h"
#include "web/MetricsLines.h"
#include "web/ScrapeDiskFigures.h"

namespace velloran::web {

class TScrapeSlotPlaces {
 public:
  struct Place {
    TScrapeDiskFigures::Asked asked;
    // The figures held was looked up in; null: not looked up since asked changed.
    std::shared_ptr<const TScrapeDiskFigures::Figures> heldFrom;
    TScrapeDiskFigures::Figures::Held held;

    // Sets what is asked of the slot's disk, dropping held when it changed.
    void Ask(const std::string& currentFile, const std::string& folder);
    // Whether figures hold what is asked; held then says what they do (looked up only when
    // the figures or the question changed).
    bool HeldBy(const std::shared_ptr<const TScrapeDiskFigures::Figures>& figures);
  };
  struct Set {
    std::vector<TMetricsLines::Slot> keys;  // by position in the scrape
    std::vector<Place> places;              // alongside keys
    TMetricsBlocks blocks;                  // the families' texts of the last scrape
    // The volumes' lines, written from these disk figures for slots of these numbers whose
    // folders lie on these devices.
    std::shared_ptr<const TScrapeDiskFigures::Figures> volumesFrom;
    std::vector<std::pair<int, int64_t>> volumesFor;
    std::string volumesText;
    size_t textBytes = 0;  // of the last scrape's whole text
  };

  // One set for the length of a scrape: a kept one when one is free, else an empty one.
  class Lease {
   public:
    Set& Places() { return set_ != nullptr ? *set_ : own_; }

   private:
    friend class TScrapeSlotPlaces;
    std::unique_lock<std::mutex> lock_;
    Set* set_ = nullptr;
    Set own_;
  };
  Lease Take();

 private:
  struct Kept {
    std::mutex mutex;
    Set set;
  };
  std::array<Kept, 2> kept_;
};

}  // namespace velloran::web
