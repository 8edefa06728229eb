/*
 * Keeps the last measured volume figures behind one mutex: Set replaces the whole list, Get
 * returns a copy, and ForSlot copies out the first volume whose slot list holds the index.
 */
#include "slots/StorageFigures.h"

#include <algorithm>
#include <utility>

namespace velloran::slots {

void StorageFigures::Set(std::vector<VolumeStorage> volumes) {
  std::lock_guard<std::mutex> lock(mutex_);
  volumes_ = std::move(volumes);
}

std::vector<VolumeStorage> StorageFigures::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return volumes_;
}

bool StorageFigures::ForSlot(int index, VolumeStorage& volume) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const VolumeStorage& v : volumes_) {
    if (std::find(v.slots.begin(), v.slots.end(), index) != v.slots.end()) {
      volume = v;
      return true;
    }
  }
  return false;
}

}  // namespace velloran::slots
