#pragma once
// TMetricsLines: the fixed beginnings of a scrape's per-slot sample lines
// ("velloran_slot_recording{slot="3",name="Studio"} "), made once for a set of slots and reused
// by every scrape while the slots' numbers and names stay the same; a scrape of 32 slots writes
// some 800 of them, and writing each from its pieces was most of its work.
// TMetricsLinesKept keeps the table of the slots last scraped.
// Thread contract: a TMetricsLines is filled (Add) by the one scrape that made it, then handed
// to TMetricsLinesKept and only read (Find) by any thread. TMetricsLinesKept: any thread, one
// internal lock held for a pointer's copy.
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velloran::web {

class TMetricsLines {
 public:
  struct Slot {
    int number = 0;
    std::string name;
    bool operator==(const Slot&) const = default;
  };

  explicit TMetricsLines(std::vector<Slot> slots);

  const std::vector<Slot>& Slots() const { return slots_; }
  // Slot k's labels as they stand between the braces: slot="N",name="escaped name".
  const std::string& LabelText(size_t k) const { return labelTexts_[k]; }

  // The beginnings of family name's lines, one per slot, with more labels after the slot's
  // ("" for none, else key="escaped value" pairs); made and kept when not there yet.
  const std::vector<std::string>& Add(std::string_view name, std::string_view moreLabels = {});
  // The same lines when they are kept; null otherwise. A scrape asks for the families in the
  // same order every time: cursor (0 before the first family of a scrape) follows that order, so
  // that the family looked for is mostly the one after the last one found.
  const std::vector<std::string>* Find(std::string_view name, std::string_view moreLabels = {},
                                       size_t* cursor = nullptr) const;

 private:
  struct Family {
    std::string key;  // name{moreLabels
    std::vector<std::string> lines;
  };
  static std::string Key(std::string_view name, std::string_view moreLabels);
  static bool KeyIs(const std::string& key, std::string_view name, std::string_view moreLabels);

  std::vector<Slot> slots_;
  std::vector<std::string> labelTexts_;
  std::deque<Family> families_;                       // in the order added; stays in place
  std::map<std::string, size_t, std::less<>> byKey_;  // position in families_
};

class TMetricsLinesKept {
 public:
  // The kept table when it was made for these slots; null otherwise.
  std::shared_ptr<const TMetricsLines> For(const std::vector<TMetricsLines::Slot>& slots) const;
  void Keep(std::shared_ptr<const TMetricsLines> lines);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const TMetricsLines> lines_;
};

}  // namespace velloran::web
