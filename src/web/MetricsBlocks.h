#pragma once
// TMetricsBlocks: the text of each per-slot family of a scrape (its head and its slots' lines)
// with the values it was written from, kept for the next scrape: a family whose values are all
// the same again is copied whole instead of being written line by line. Most families (flags,
// states, counters that seldom move) are the same from one scrape to the next.
// TMetricsBlocksKept keeps the blocks of the last scrape together with the line beginnings
// (TMetricsLines) they were written with; they hold only for those.
// Thread contract: a TMetricsBlocks is filled (Add) by the one scrape that made it, then kept
// and only read by any thread. TMetricsBlocksKept: any thread, one internal lock held for a
// pointer's copy.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/MetricsLines.h"

namespace velloran::web {

class TMetricsBlocks {
 public:
  struct Block {
    std::string name;
    std::vector<std::optional<double>> values;  // per slot; none: no sample
    std::string text;
    // Whether this is family name written from these values, bit for bit (a -0 is written
    // otherwise than a 0).
    bool Holds(std::string_view family, const std::vector<std::optional<double>>& other) const;
  };

  // The family at this position of the scrape (families come in the same order every time);
  // null beyond the last.
  std::shared_ptr<const Block> At(size_t position) const;
  size_t Size() const { return blocks_.size(); }
  void Add(std::shared_ptr<const Block> block);

 private:
  std::vector<std::shared_ptr<const Block>> blocks_;
};

class TMetricsBlocksKept {
 public:
  // The blocks kept for these line beginnings; null when the last ones kept were for others.
  std::shared_ptr<const TMetricsBlocks> For(const TMetricsLines* lines) const;
  void Keep(std::shared_ptr<const TMetricsLines> lines,
            std::shared_ptr<const TMetricsBlocks> blocks);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const TMetricsLines> lines_;  // held, so that no other table takes its place
  std::shared_ptr<const TMetricsBlocks> blocks_;
};

}  // namespace velloran::web
