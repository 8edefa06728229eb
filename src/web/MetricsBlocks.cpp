#include "web/MetricsBlocks.h"

#include <cstring>
#include <utility>

namespace velloran::web {

bool TMetricsBlocks::Block::Holds(std::string_view family,
                                  const std::vector<std::optional<double>>& other) const {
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

std::shared_ptr<const TMetricsBlocks::Block> TMetricsBlocks::At(size_t position) const {
  return position < blocks_.size() ? blocks_[position] : nullptr;
}

void TMetricsBlocks::Add(std::shared_ptr<const Block> block) {
  blocks_.push_back(std::move(block));
}

std::shared_ptr<const TMetricsBlocks> TMetricsBlocksKept::For(const TMetricsLines* lines) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines != nullptr && lines == lines_.get() ? blocks_ : nullptr;
}

void TMetricsBlocksKept::Keep(std::shared_ptr<const TMetricsLines> lines,
                              std::shared_ptr<const TMetricsBlocks> blocks) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_ = std::move(lines);
  blocks_ = std::move(blocks);
}

}  // namespace velloran::web
