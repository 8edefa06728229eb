#include "web/AnswerCache.h"

namespace velloran::web {

std::shared_ptr<const std::string> TAnswerCache::Find(const std::string& key,
                                                      const slots::TDatabaseStamp& stamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindLocked(key, stamp);
}

std::shared_ptr<const std::string> TAnswerCache::FindOrClaim(const std::string& key,
                                                             const slots::TDatabaseStamp& stamp,
                                                             TClaim& claim,
                                                             std::chrono::milliseconds maxWait) {
  claim.End();
  std::unique_lock<std::mutex> lock(mutex_);
  if (auto text = FindLocked(key, stamp)) {
    return text;
  }
  const auto build = building_.find(key);
  if (build != building_.end() && build->second.stamp == stamp) {
    const uint64_t serial = build->second.serial;
    ++waiting_;
    buildEnded_.wait_for(lock, maxWait, [&] {
      const auto now = building_.find(key);
      return now == building_.end() || now->second.serial != serial;
    });
    --waiting_;
    return FindLocked(key, stamp);
  }
  // Nobody builds it, or builds it under an older stamp: this build replaces that one.
  building_[key] = Build{stamp, ++serial_};
  claim.cache_ = this;
  claim.key_ = key;
  claim.serial_ = serial_;
  return nullptr;
}

void TAnswerCache::EndClaim(const std::string& key, uint64_t serial) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto build = building_.find(key);
    if (build == building_.end() || build->second.serial != serial) {
      return;
    }
    building_.erase(build);
  }
  buildEnded_.notify_all();
}

TAnswerCache::TClaim& TAnswerCache::TClaim::operator=(TClaim&& other) noexcept {
  if (this != &other) {
    End();
    cache_ = other.cache_;
    key_ = std::move(other.key_);
    serial_ = other.serial_;
    other.cache_ = nullptr;
  }
  return *this;
}

void TAnswerCache::TClaim::End() {
  if (cache_ != nullptr) {
    cache_->EndClaim(key_, serial_);
    cache_ = nullptr;
  }
}

std::shared_ptr<const std::string> TAnswerCache::FindLocked(const std::string& key,
                                                            const slots::TDatabaseStamp& stamp) {
  const auto found = index_.find(key);
  if (found == index_.end()) {
    return nullptr;
  }
  const auto it = found->second;
  if (!(it->stamp == stamp)) {
    Drop(it);
    return nullptr;
  }
  order_.splice(order_.begin(), order_, it);
  return it->text;
}

void TAnswerCache::Store(const std::string& key, const slots::TDatabaseStamp& stamp,
                         std::string text) {
  const size_t size = key.size() + text.size();
  if (size > MaxEntryBytes()) {
    return;
  }
  auto shared = std::make_shared<const std::string>(std::move(text));
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = index_.find(key);
  if (found != index_.end()) {
    Drop(found->second);
  }
  order_.push_front(Entry{key, stamp, std::move(shared)});
  index_.emplace(key, order_.begin());
  bytes_ += size;
  while (bytes_ > maxBytes_ && !order_.empty()) {
    Drop(std::prev(order_.end()));
  }
}

size_t TAnswerCache::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

size_t TAnswerCache::Bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

void TAnswerCache::Drop(std::list<Entry>::iterator it) {
  bytes_ -= it->key.size() + it->text->size();
  index_.erase(it->key);
  order_.erase(it);
}

}  // namespace velloran::web
