#include "web/ScrapeDiskFigures.h"

#include <sys/stat.h>

#include "core/DiskSpace.h"

namespace velloran::web {

bool TScrapeDiskFigures::Figures::Hold(const Asked& asked, Held& held) const {
  Held found;
  if (!asked.currentFile.empty()) {
    const auto file = fileBytes.find(asked.currentFile);
    if (file == fileBytes.end()) {
      return false;
    }
    found.fileBytes = file->second;
  }
  if (!asked.folder.empty()) {
    const auto folder = folderDevice.find(asked.folder);
    if (folder == folderDevice.end()) {
      return false;
    }
    found.folderDevice = folder->second;
  }
  held = found;
  return true;
}

std::shared_ptr<const TScrapeDiskFigures::Figures> TScrapeDiskFigures::Kept(uint64_t now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (kept_ && now >= kept_->readAt && now - kept_->readAt < kKeepMs) {
    return kept_;
  }
  return nullptr;
}

std::shared_ptr<const TScrapeDiskFigures::Figures> TScrapeDiskFigures::Read(
    const std::vector<Asked>& asked, uint64_t now) {
  auto figures = std::make_shared<Figures>();
  figures->readAt = now;
  for (const Asked& slot : asked) {
    if (!slot.currentFile.empty() && figures->fileBytes.count(slot.currentFile) == 0) {
      struct stat info {};
      figures->fileBytes[slot.currentFile] =
          ::stat(slot.currentFile.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
    }
    if (slot.folder.empty() || figures->folderDevice.count(slot.folder) != 0) {
      continue;
    }
    struct stat info {};
    const int64_t device =
        ::stat(slot.folder.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_dev) : -1;
    figures->folderDevice[slot.folder] = device;
    if (device < 0 || figures->volumes.count(device) != 0) {
      continue;
    }
    Volume& volume = figures->volumes[device];
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = mountPoints_.find(device);
      if (it != mountPoints_.end() && now >= it->second.second && now - it->second.second < 60000) {
        volume.mountPoint = it->second.first;
        volume.freeBytes = FreeBytesAvailable(slot.folder);
        continue;
      }
    }
    // Named as the storage meter names it, so that every family of a scrape labels one volume
    // alike.
    VolumeSpace space;
    if (VolumeOf(slot.folder, space)) {
      volume.mountPoint = space.mountPoint;
      volume.freeBytes = space.freeBytes;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    mountPoints_[device] = {volume.mountPoint, now};
  }
  std::lock_guard<std::mutex> lock(mutex_);
  kept_ = figures;
  return figures;
}

}  // namespace velloran::web
