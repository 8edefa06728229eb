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

const std::vector<std::string>& TMetricsLines::Add(std::string_view name,
                                                   std::string_view moreLabels) {
  std::string key = Key(name, moreLabels);
  const auto found = families_.find(key);
  if (found != families_.end()) {
    return found->second;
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
  return families_.emplace(std::move(key), std::move(lines)).first->second;
}

const std::vector<std::string>* TMetricsLines::Find(std::string_view name,
                                                    std::string_view moreLabels) const {
  const auto found = families_.find(Key(name, moreLabels));
  return found != families_.end() ? &found->second : nullptr;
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
