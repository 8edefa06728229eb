#pragma once
// TAnswerCache: built answers of the web service that depend only on a slot's database, kept
// so that the same request is answered again without the database work while the database has
// not changed. An entry is found by the request's key (route, slot, parameters and every slot
// value the text holds) and is valid only with the database stamp it was built under
// (slots/sql/DatabaseGeneration.h): the stamp is taken before the build reads, so a row
// written meanwhile makes the entry out of date at once. The entries are bounded in bytes;
// the least recently used go first, and a text above the bound of one entry is not kept (such
// an answer is sent as it is read instead, in bounded memory).
// An answer asked for by many clients at once (every open calendar after a new recording) is
// built once: the first to find nothing claims the build, the others wait for its text.
// Thread contract: any thread (the web server's event and handler-pool threads); one internal lock,
// held only for the look-up and the store, never while an answer is built or sent. FindOrClaim may
// wait for another thread's build: never on an event thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
  // A build announced by FindOrClaim; ending it (destruction, or another claim moved in) lets
  // those waiting for it look again.
  class TClaim {
   public:
    TClaim() = default;
    TClaim(TClaim&& other) noexcept { *this = std::move(other); }
    TClaim& operator=(TClaim&& other) noexcept;
    TClaim(const TClaim&) = delete;
    TClaim& operator=(const TClaim&) = delete;
    ~TClaim() { End(); }
    bool Held() const { return cache_ != nullptr; }

   private:
    friend class TAnswerCache;
    void End();
    TAnswerCache* cache_ = nullptr;
    std::string key_;
    uint64_t serial_ = 0;
  };

  static constexpr std::chrono::milliseconds kDefaultClaimWait{5000};

  // Find, and when nothing is kept: if another thread is building key under this stamp, waits
  // (at most maxWait) for its build to end and returns what it kept (null when it kept nothing:
  // the caller then builds without a claim); else claims the build for the caller (claim) and
  // returns null. The caller stores its text before its claim ends.
  std::shared_ptr<const std::string> FindOrClaim(
      const std::string& key, const slots::TDatabaseStamp& stamp, TClaim& claim,
      std::chrono::milliseconds maxWait = kDefaultClaimWait);

  // Keeps text for key under stamp (the one taken before the text's rows were read).
  void Store(const std::string& key, const slots::TDatabaseStamp& stamp, std::string text);

  // The largest entry kept (key and text).
  size_t MaxEntryBytes() const { return maxEntryBytes_; }
  size_t Bytes() const;
  // Callers of FindOrClaim waiting for another's build at this moment.
  size_t Waiting() const;

 private:
  struct Entry {
    std::string key;
    slots::TDatabaseStamp stamp;
    std::shared_ptr<const std::string> text;
  };
  struct Build {
    slots::TDatabaseStamp stamp;
    uint64_t serial = 0;
  };
  void Drop(std::list<Entry>::iterator it);
  // Caller holds mutex_.
  std::shared_ptr<const std::string> FindLocked(const std::string& key,
                                                const slots::TDatabaseStamp& stamp);
  void EndClaim(const std::string& key, uint64_t serial);

  const size_t maxBytes_;
  const size_t maxEntryBytes_;
  mutable std::mutex mutex_;
  size_t bytes_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  std::unordered_map<std::string, Build> building_;  // claimed builds by key
  uint64_t serial_ = 0;
  size_t waiting_ = 0;
  std::condition_variable buildEnded_;
};

}  // namespace velloran::web
