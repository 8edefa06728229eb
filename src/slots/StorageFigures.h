#pragma once
// The storage figures of the volumes that hold slot folders, as the storage meter last measured
// them: free space, the bytes per hour the slots write there, and the hours left before
// clean-up by space starts deleting recordings and before the volume is full. The web service
// (and anything else that shows them) reads a copy.
// Thread contract: Set on the main thread (the storage meter); Get from any thread. One mutex,
// held only to copy.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace velloran::slots {

struct VolumeStorage {
  std::string volume;      // mount point of the file system
  std::vector<int> slots;  // indexes of the slots whose folders lie on it
  int64_t freeBytes = -1;
  int64_t totalBytes = -1;
  // The most that a slot's clean-up by space keeps free there (0: no slot deletes by space).
  int64_t keepFreeBytes = 0;
  // What the slots write there: measured over the last hour once ten minutes have been seen,
  // until then expected from their formats; -1 when not known yet (custom encoders).
  double bytesPerHour = -1;
  bool measured = false;
  // -1: never (nothing written) or not known.
  double hoursUntilCleanup = -1;  // -1 too when no slot deletes by space
  double hoursUntilFull = -1;
  bool low = false;  // the storage alarm is raised for this volume
  // Where clean-up by space deletes: how far back the recordings of the slots whose clean-up by
  // space has deleted reach (seconds from their oldest recording to now; -1 while none has
  // deleted), and the most days a slot there keeps by age (0: none asks).
  double retentionSeconds = -1;
  int32_t keepDays = 0;

  // The hours that the alarm watches: until clean-up by space starts deleting where a slot
  // deletes by space, else until the volume is full; -1 when not known or never.
  double HoursLeft() const { return keepFreeBytes > 0 ? hoursUntilCleanup : hoursUntilFull; }
};

class StorageFigures {
 public:
  void Set(std::vector<VolumeStorage> volumes);
  std::vector<VolumeStorage> Get() const;
  // The volume that holds slot index; false when none does (no folder measured yet).
  bool ForSlot(int index, VolumeStorage& volume) const;

 private:
  mutable std::mutex mutex_;
  std::vector<VolumeStorage> volumes_;
};

}  // namespace velloran::slots
