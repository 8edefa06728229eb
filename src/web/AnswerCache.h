#pragma once
// TAnswerCache: built answers of the web service that depend only on a slot's database, kept
// so that the same request is answered again without the database work while the database has
// not changed. An entry is found by the request's key (route, slot, parameters and every slot
// value the text holds) and is valid only with the database stamp it was built under
// (slots/sql/DatabaseGeneration.h): the stamp is taken before the build reads, so a row
// written meanwhile makes the entry out of date at once. The entries are bounded in bytes;
// the least recently used go first, and a text above the bound of one entry is not kept (a
// calendar stream copies its text while it is sent, and many may be sent at once).
// Thread contract: any thread (the connection threads); one internal lock, held only for the
// look-up and the store, never while an answer is built or sent.
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "slots/sql/DatabaseGeneration.h"

namespace velloran::web {

class TAnswerCache {
 public:
  static constexpr size_t kDefaultMaxBytes = 16 * 1024 * 1024;
  static constexpr size_t kDefaultMaxEntryBytes = 512 * 1024;

  explicit TAnswerCache(size_t maxBytes = kDefaultMaxBytes,
                        size_t maxEntryBytes = kDefaultMaxEntryBytes)
      : maxBytes_(maxBytes), maxEntryBytes_(maxEntryBytes) {}

  // The text kept for key under this stamp; null when there is none (an entry of another stamp
  // is dropped).
  std::shared_ptr<const std::string> Find(const std::string& key,
                                          const slots::TDatabaseStamp& stamp);
  // Keeps text for key under stamp (the one taken before the text's rows were read).
  void Store(const std::string& key, const slots::TDatabaseStamp& stamp, std::string text);

  // The largest entry kept (key and text).
  size_t MaxEntryBytes() const { return maxEntryBytes_; }
  size_t Bytes() const;

 private:
  struct Entry {
    std::string key;
    slots::TDatabaseStamp stamp;
    std::shared_ptr<const std::string> text;
  };
  void Drop(std::list<Entry>::iterator it);

  const size_t maxBytes_;
  const size_t maxEntryBytes_;
  mutable std::mutex mutex_;
  size_t bytes_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace velloran::web
