#include "slots/sql/DatabaseGeneration.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/Clock.h"

namespace velloran::slots {
namespace {

struct TGenerationTable {
  std::mutex mutex;
  // Every spelling asked for so far, and every canonical path, to the one counter of the file.
  std::unordered_map<std::string, std::shared_ptr<TDatabaseGenerationCounter>> bySpelling;
  std::unordered_map<std::string, std::shared_ptr<TDatabaseGenerationCounter>> byCanonical;
  // The last stamp read per spelling, with the tick it was read at.
  std::unordered_map<std::string, std::pair<TDatabaseStamp, uint64_t>> lastRead;
};

TGenerationTable& Table() {
  static TGenerationTable table;
  return table;
}

}  // namespace

std::shared_ptr<TDatabaseGenerationCounter> DatabaseGenerationCounter(const std::string& path) {
  TGenerationTable& table = Table();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.bySpelling.find(path);
    if (it != table.bySpelling.end()) {
      return it->second;
    }
  }
  // The canonical path outside the lock: it asks the file system.
  std::error_code ec;
  std::string canonical =
      std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec || canonical.empty()) {
    canonical = path;
  }
  std::lock_guard<std::mutex> lock(table.mutex);
  auto& counter = table.byCanonical[canonical];
  if (!counter) {
    counter = std::make_shared<TDatabaseGenerationCounter>(0);
  }
  table.bySpelling.emplace(path, counter);
  return counter;
}

TDatabaseStamp DatabaseStamp(const std::string& path) {
  TDatabaseStamp stamp;
  // The generation first: a write that ends between the two readings then moves it past this
  // stamp.
  stamp.generation = DatabaseGenerationCounter(path)->load(std::memory_order_acquire);
  const uint64_t readAt = TickCount64();
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<int64_t>(info.st_size);
    stamp.modifiedNs =
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  }
  TGenerationTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto& last = table.lastRead[path];
  // Kept as read at the time the file was looked at; a stamp read earlier but stored later
  // never replaces a newer one.
  if (last.second <= readAt) {
    last = {stamp, readAt};
  }
  return stamp;
}

std::optional<TDatabaseStamp> KeptDatabaseStamp(const std::string& path, uint64_t now) {
  TGenerationTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto counter = table.bySpelling.find(path);
  const auto last = table.lastRead.find(path);
  if (counter == table.bySpelling.end() || last == table.lastRead.end() ||
      now < last->second.second || now - last->second.second >= kKeptStampMs) {
    return std::nullopt;
  }
  TDatabaseStamp stamp = last->second.first;
  stamp.generation = counter->second->load(std::memory_order_acquire);
  return stamp;
}

}  // namespace velloran::slots
