#pragma once
// TMetricsBlocks: the text of each per-slot family of a scrape (its head and its slots' lines)
// with the values it was written from, kept for the next scrape: a family whose values are all
// the same again is copied whole instead of being written line by line. Most families (flags,
// states, counters that seldom move) are the same from one scrape to the next. A block's text
// is written again in place (its memory kept) when its values changed.
// The blocks hold only for slots with the line beginnings (TMetricsLines) they were written
// with; Begin tells whether the ones of this scrape are those.
// Thread contract: used by one scrape at a time, on any thread: it is kept in a set of
// TScrapeSlotPlaces and used only by the holder of that set's lease.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/MetricsLines.h"

namespace velloran::web {

class TMetricsBlocks {
 public:
  using Values = std::vector<std::optional<double>>;  // per slot; none: no sample

  // Starts a scrape whose lines begin as in lines: the blocks kept are dropped when they were
  // written for other slots.
  void Begin(const std::shared_ptr<const TMetricsLines>& lines);
  // The text of the next family of the scrape (families come in the same order every time):
  // the kept one when it was written for family from values, bit for bit (a -0 is written
  // otherwise than a 0), else written now by write(text).
  template <class Write>
  const std::string& Next(std::string_view family, const Values& values, const Write& write) {
    if (next_ == blocks_.size()) {
      blocks_.emplace_back();
    }
    Block& block = blocks_[next_++];
    if (!block.Holds(family, values)) {  // a new block's empty name holds no family
      block.name = family;
      block.values = values;
      block.text.clear();
      write(block.text);
    }
    return block.text;
  }
  // Ends the scrape: the blocks now stand for these line beginnings.
  void End(std::shared_ptr<const TMetricsLines> lines);

 private:
  struct Block {
    std::string name;
    Values values;
    std::string text;
    bool Holds(std::string_view family, const Values& other) const;
  };
  std::vector<Block> blocks_;
  size_t next_ = 0;
  std::shared_ptr<const TMetricsLines> lines_;  // the blocks were written with
};

}  // namespace velloran::web
