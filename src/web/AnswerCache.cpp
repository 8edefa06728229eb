#include "web/AnswerCache.h"

namespace velloran::web {

std::shared_ptr<const std::string> TAnswerCache::Find(const std::string& key,
                                                      const slots::TDatabaseStamp& stamp) {
  std::lock_guard<std::mutex> lock(mutex_);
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
