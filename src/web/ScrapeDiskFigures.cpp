#include "web/ScrapeDiskFigures.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

#include "core/DiskSpace.h"

namespace velloran::web {
namespace {

// The mount point of a file system by its device number, from the kernel's mount table; ""
// when not found.
std::string ReadMountPoint(uint64_t device) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  const auto dev = static_cast<dev_t>(device);
  const std::string wanted = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::string found;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, mountPoint;
    if (fields >> id >> parent >> numbers >> root >> mountPoint && numbers == wanted) {
      found = mountPoint;  // the last mount of the device is the one in force
    }
  }
  // The table writes blanks and other special characters as octal escapes ("\040").
  std::string out;
  for (size_t i = 0; i < found.size(); ++i) {
    if (found[i] == '\\' && i + 3 < found.size()) {
      const std::string digits = found.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(found[i]);
  }
  return out;
}

}  // namespace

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
    volume.freeBytes = FreeBytesAvailable(slot.folder);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = mountPoints_.find(device);
      if (it != mountPoints_.end() && now >= it->second.second && now - it->second.second < 60000) {
        volume.mountPoint = it->second.first;
        continue;
      }
    }
    volume.mountPoint = ReadMountPoint(static_cast<uint64_t>(device));
    std::lock_guard<std::mutex> lock(mutex_);
    mountPoints_[device] = {volume.mountPoint, now};
  }
  std::lock_guard<std::mutex> lock(mutex_);
  kept_ = figures;
  return figures;
}

}  // namespace velloran::web
