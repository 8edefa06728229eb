#include "web/RecentScrape.h"

namespace velloran::web {

std::shared_ptr<const std::string> TRecentScrape::Recent(uint64_t now) const {
  std::lock_guard<std::mutex> guard(lock_);
  // A text made "after" now (now was read before it was kept) is as recent as can be.
  if (text_ && (now <= madeAt_ || now - madeAt_ < kReuseMs)) {
    return text_;
  }
  return nullptr;
}

void TRecentScrape::Keep(std::shared_ptr<const std::string> text, uint64_t madeAt) {
  std::shared_ptr<const std::string> replaced;  // freed after the lock is let go
  std::lock_guard<std::mutex> guard(lock_);
  if (text_ && madeAt < madeAt_) {
    return;
  }
  replaced = std::move(text_);
  text_ = std::move(text);
  madeAt_ = madeAt;
}

}  // namespace velloran::web
