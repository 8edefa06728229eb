#pragma once
// Free space of the file system that holds a folder, for the space rule of the recordings
// clean-up.
// Thread contract: any thread; no state.
#include <cstdint>
#include <string>

namespace velloran {

// Bytes available to this process (not the root reserve) on the file system of folder, or of
// its nearest existing parent when the folder does not exist yet. -1 when that cannot be told:
// a relative path, no existing parent, or a network file system (NFS, SMB/CIFS, AFS, Ceph,
// 9P and the like), whose free space says nothing about this machine's disk.
int64_t FreeBytesAvailable(const std::string& folder);

// The local file system that holds a folder (or its nearest existing parent), for the storage
// figures per volume: id tells two folders on one volume apart from folders on two volumes.
struct VolumeSpace {
  uint64_t id = 0;          // the device number of the file system
  std::string mountPoint;   // the topmost folder of the path that lies on it
  int64_t freeBytes = -1;   // available to this process, as FreeBytesAvailable
  int64_t totalBytes = -1;  // size of the file system
};

// False where FreeBytesAvailable gives -1 (relative path, no existing parent, network file
// system).
bool VolumeOf(const std::string& folder, VolumeSpace& volume);

}  // namespace velloran
