#include "web/MetricsLines.h"

#include <utility>

#include "web/MetricsText.h"

namespace velloran::web {

TMetricsLines::TMetricsLines(std::vector<Slot> slots) : slots_(std::move(slots)) {
  labelTexts_.reserve(slots_.size());
  for (const Slot& slot : slots_) {
    labelTexts_.push_back(
        TMetricsText::LabelText({{"slot", std::to_string(slot.number)}, {"name", slot.name}}));
  }
}

std::string TMetricsLines::Key(std::string_view name, std::string_view moreLabels) {
  std::string key(name);
  key += '{';  // never part of a name
  key.append(moreLabels);
  return key;
}

bool TMetricsLines::KeyIs(const std::string& key, std::string_view name,
                          std::string_view moreLabels) {
  return key.size() == name.size() + 1 + moreLabels.size() &&
         key.compare(0, name.size(), name) == 0 && key[name.size()] == '{' &&
         key.compare(name.size() + 1, std::string::npos, moreLabels) == 0;
}

const std::vector<std::string>& TMetricsLines::Add(std::string_view name,
                                                   std::string_view moreLabels) {
  std::string key = Key(name, moreLabels);
  const auto found = byKey_.find(key);
  if (found != byKey_.end()) {
    return families_[found->second].lines;
  }
  std::vector<std::string> lines;
  lines.reserve(labelTexts_.size());
  for (const std::string& labels : labelTexts_) {
    std::string line(name);
    line += '{';
    line += labels;
    if (!moreLabels.empty()) {
      line += ',';
      line.append(moreLabels);
    }
    line += "} ";
    lines.push_back(std::move(line));
  }
  byKey_.emplace(key, families_.size());
  families_.push_back({std::move(key), std::move(lines)});
  return families_.back().lines;
}

const std::vector<std::string>* TMetricsLines::Find(std::string_view name,
                                                    std::string_view moreLabels,
                                                    size_t* cursor) const {
  if (cursor != nullptr && *cursor < families_.size() &&
      KeyIs(families_[*cursor].key, name, moreLabels)) {
    return &families_[(*cursor)++].lines;
  }
  const auto found = byKey_.find(Key(name, moreLabels));
  if (found == byKey_.end()) {
    return nullptr;
  }
  if (cursor != nullptr) {
    *cursor = found->second + 1;
  }
  return &families_[found->second].lines;
}

std::shared_ptr<const TMetricsLines> TMetricsLinesKept::For(
    const std::vector<TMetricsLines::Slot>& slots) const {
  std::shared_ptr<const TMetricsLines> lines;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines = lines_;
  }
  if (lines != nullptr && lines->Slots() == slots) {
    return lines;
  }
  return nullptr;
}

void TMetricsLinesKept::Keep(std::shared_ptr<const TMetricsLines> lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_ = std::move(lines);
}

}  // namespace velloran::web
