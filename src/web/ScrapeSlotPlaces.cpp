#include "web/ScrapeSlotPlaces.h"

namespace velloran::web {

void TScrapeSlotPlaces::Place::Ask(const std::string& currentFile, const std::string& folder) {
  if (asked.currentFile != currentFile) {
    asked.currentFile = currentFile;
    heldFrom.reset();
  }
  if (asked.folder != folder) {
    asked.folder = folder;
    heldFrom.reset();
  }
}

bool TScrapeSlotPlaces::Place::HeldBy(
    const std::shared_ptr<const TScrapeDiskFigures::Figures>& figures) {
  if (figures == nullptr) {
    return false;
  }
  if (heldFrom == figures) {
    return true;
  }
  if (!figures->Hold(asked, held)) {
    return false;
  }
  heldFrom = figures;
  return true;
}

TScrapeSlotPlaces::Lease TScrapeSlotPlaces::Take() {
  Lease lease;
  for (Kept& kept : kept_) {
    std::unique_lock<std::mutex> lock(kept.mutex, std::try_to_lock);
    if (lock.owns_lock()) {
      lease.lock_ = std::move(lock);
      lease.set_ = &kept.set;
      break;
    }
  }
  return lease;
}

}  // namespace velloran::web
