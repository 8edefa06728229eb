#include "web/MetricsBlocks.h"

#include <cstring>
#include <utility>

namespace velloran::web {

bool TMetricsBlocks::Block::Holds(std::string_view family, const Values& other) const {
  if (name != family || values.size() != other.size()) {
    return false;
  }
  for (size_t k = 0; k < values.size(); ++k) {
    if (values[k].has_value() != other[k].has_value()) {
      return false;
    }
    if (values[k] && std::memcmp(&*values[k], &*other[k], sizeof(double)) != 0) {
      return false;
    }
  }
  return true;
}

void TMetricsBlocks::Begin(const std::shared_ptr<const TMetricsLines>& lines) {
  next_ = 0;
  // A table made by another scrape for the same slots (one more family's lines, say) begins
  // every line as the one the blocks were written with.
  if (lines == nullptr || lines_ == nullptr ||
      (lines != lines_ && lines->Slots() != lines_->Slots())) {
    blocks_.clear();
  }
}

void TMetricsBlocks::End(std::shared_ptr<const TMetricsLines> lines) {
  blocks_.resize(next_);
  lines_ = std::move(lines);
}

}  // namespace velloran::web
