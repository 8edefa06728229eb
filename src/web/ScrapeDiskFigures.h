#pragma once
// What a metrics scrape shows of the recordings' disk: the size of each slot's file being
// written and, per volume of the slot folders, its mount point and the bytes free for the
// program. They are read together at most once a second, on a handler-pool thread; a scrape
// within that second takes them from memory, so it can be answered on the web server's event
// thread without a call to the file system (which a busy or failing disk could hold up).
// Thread contract: any thread. Read calls the file system (never on an event thread); Kept
// never does. One lock guards the pointer to the figures, held only to copy it; the figures
// themselves are never changed once kept.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace velloran::web {

class TScrapeDiskFigures {
 public:
  static constexpr uint64_t kKeepMs = 1000;

  // What a scrape asks of one slot.
  struct Asked {
    std::string currentFile;  // empty: none being written
    std::string folder;       // empty: none
  };
  struct Volume {
    // The topmost folder of the slot folder's path on the volume, as the storage meter names
    // it (core/DiskSpace VolumeOf); "" for a network file system or unreadable.
    std::string mountPoint;
    int64_t freeBytes = -1;  // -1: a network file system or unreadable
  };
  struct Figures {
    uint64_t readAt = 0;                                    // tick of the program's clock
    std::unordered_map<std::string, int64_t> fileBytes;     // by path; -1: unreadable
    std::unordered_map<std::string, int64_t> folderDevice;  // by folder; -1: unreadable
    std::map<int64_t, Volume> volumes;                      // by device
    // What the figures say of one slot asked: its file's size and its folder's device (-1 for
    // unreadable or nothing asked).
    struct Held {
      int64_t fileBytes = -1;
      int64_t folderDevice = -1;
    };
    // Whether these figures hold the file and folder asked of a slot (a file started since they
    // were read is not among them); when they do, held says what they say of them (its file's
    // size, its folder's device), else it is left as it was.
    bool Hold(const Asked& asked, Held& held) const;
  };

  // The figures read within kKeepMs before now, or null.
  std::shared_ptr<const Figures> Kept(uint64_t now) const;
  // Reads the figures of what is asked now, keeps them and returns them.
  std::shared_ptr<const Figures> Read(const std::vector<Asked>& asked, uint64_t now);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Figures> kept_;
  // Volume names hardly change: each is found again after a minute.
  std::map<int64_t, std::pair<std::string, uint64_t>> mountPoints_;  // under mutex_
};

}  // namespace velloran::web
