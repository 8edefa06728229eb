#include "core/DiskSpace.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <array>
#include <filesystem>

namespace velloran {

namespace {

bool IsNetworkFileSystem(const struct statfs& info) {
  // f_type magic numbers of the kernel's network file systems (linux/magic.h and the file
  // systems' own headers).
  constexpr std::array<uint64_t, 9> kNetwork = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x5346414F,  // AFS
      0x6B414653,  // kAFS
      0x00C36400,  // Ceph
      0x01021997,  // 9P
      0x564C,      // NCP
  };
  const auto type = static_cast<uint64_t>(static_cast<uint32_t>(info.f_type));
  for (const uint64_t magic : kNetwork) {
    if (type == magic) {
      return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// The nearest existing folder of an absolute path; false when there is none.
bool ExistingFolder(const std::string& folder, std::filesystem::path& path) {
  path = folder;
  if (!path.is_absolute()) {
    return false;
  }
  std::error_code error;
  while (!std::filesystem::exists(path, error)) {
    if (!path.has_relative_path()) {
      return false;
    }
    path = path.parent_path();
  }
  return true;
}

// Free and total bytes of a local file system; false for a network one or on failure.
bool LocalSpace(const std::filesystem::path& path, int64_t& freeBytes, int64_t& totalBytes) {
  struct statfs fsInfo {};
  if (statfs(path.c_str(), &fsInfo) != 0 || IsNetworkFileSystem(fsInfo)) {
    return false;
  }
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) {
    return false;
  }
  const auto unit = static_cast<int64_t>(info.f_frsize);
  freeBytes = static_cast<int64_t>(info.f_bavail) * unit;
  totalBytes = static_cast<int64_t>(info.f_blocks) * unit;
  return true;
}

}  // namespace

int64_t FreeBytesAvailable(const std::string& folder) {
  std::filesystem::path path;
  int64_t freeBytes = -1;
  int64_t totalBytes = -1;
  if (!ExistingFolder(folder, path) || !LocalSpace(path, freeBytes, totalBytes)) {
    return -1;
  }
  return freeBytes;
}

bool VolumeOf(const std::string& folder, VolumeSpace& volume) {
  std::filesystem::path path;
  if (!ExistingFolder(folder, path)) {
    return false;
  }
  path = path.lexically_normal();
  if (!LocalSpace(path, volume.freeBytes, volume.totalBytes)) {
    return false;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return false;
  }
  volume.id = static_cast<uint64_t>(info.st_dev);
  // Up the path while the parent lies on the same file system.
  std::filesystem::path top = path;
  while (top.has_relative_path()) {
    std::filesystem::path parent = top.parent_path();
    struct stat parentInfo {};
    if (::stat(parent.c_str(), &parentInfo) != 0 || parentInfo.st_dev != info.st_dev) {
      break;
    }
    top = parent;
  }
  volume.mountPoint = top.string();
  if (volume.mountPoint.size() > 1 && volume.mountPoint.back() == '/') {
    volume.mountPoint.pop_back();
  }
  return true;
}

}  // namespace velloran
