#include "slots/TSlotList.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "core/Clock.h"
#include "core/DiskSpace.h"
#include "slots/CleanupWorker.h"
#include "slots/SlotStartChecks.h"

namespace velloran::slots {

TSlotList::TSlotList(ConfigFile& config, const audio::DeviceCatalogue* catalogue,
                     std::function<void()> onFileRotated)
    : config_(config), catalogue_(catalogue), onFileRotated_(std::move(onFileRotated)) {}

TSlotList::~TSlotList() {
  CloseRecordings();
  for (int i = 0; i < Count(); ++i) {
    DestroySlot(i);
  }
}

void TSlotList::CreateSlot(int index, bool alarmOnly, TSlotInfo::TLogMessageEvent log) {
  if (index < 0) {
    return;
  }
  if (static_cast<size_t>(index) >= slots_.size()) {
    slots_.resize(static_cast<size_t>(index) + 1);
  }
  auto slot = std::make_unique<TSlotInfo>(config_, alarmOnly, index, catalogue_);
  slot->OnLogMessage = std::move(log);
  for (const std::string& note : SlotSettingsFallbacks(config_, index, alarmOnly)) {
    slot->DoLogMessage(note);
  }
  slot->Initialize();
  slot->StartRecording();
  // Space clean-up deletes the recordings of a slot that records or has recorded.
  std::error_code ec;
  if (!alarmOnly && (slot->Settings().fRecordSource != rsDisabled ||
                     std::filesystem::exists(slot->Settings().fFolder, ec))) {
    const std::string warning =
        LowSpaceWarning(slot->Settings(), FreeBytesAvailable(slot->Settings().fFolder));
    if (!warning.empty()) {
      slot->DoLogMessage(warning);
    }
  }
  slots_[static_cast<size_t>(index)] = std::move(slot);
}

void TSlotList::SetEnabled(int index, bool enabled) {
  if (TSlotInfo* slot = Slot(index)) {
    slot->SetEnabled(enabled);
  }
}

void TSlotList::CheckRotation() {
  bool rotated = false;
  for (const auto& slot : slots_) {
    if (slot && slot->CheckRotation()) {
      rotated = true;
    }
  }
  if (rotated && onFileRotated_) {
    onFileRotated_();
  }
}

bool TSlotList::Cleanup(const TSlotInfo::TLogMessageEvent& log) {
  if (!cleanup_) {
    cleanupLog_ = log;
    cleanup_ = std::make_unique<CleanupWorker>(
        [this](const std::atomic<bool>& stop) { return CleanupPass(cleanupLog_, stop); });
  }
  return cleanup_->Tick();
}

bool TSlotList::WaitForCleanup(uint32_t timeoutMs) {
  return !cleanup_ || cleanup_->WaitIdle(timeoutMs);
}

void TSlotList::StopCleanup() {
  if (cleanup_) {
    cleanup_->Stop();
  }
}

bool TSlotList::CleanupPass(const TSlotInfo::TLogMessageEvent& log, const std::atomic<bool>& stop) {
  bool work = false;
  const auto failed = [&](const TSlotInfo& slot, const std::exception& e) {
    if (log) {
      log(this, "Cleanup error in " + slot.Name() + ": " + e.what());
    }
    work = false;
  };
  // The age rule of every slot, and the slots whose volume is short of the space they keep
  // free, with the start of their oldest recording.
  struct Short {
    std::string volume;
    TDateTime oldest = 0;
    TSlotInfo* slot = nullptr;
  };
  std::vector<Short> shortOfSpace;
  std::vector<TSlotInfo*> byAge;
  for (const auto& slot : slots_) {
    if (stop.load()) {
      return false;
    }
    if (!slot) {
      continue;
    }
    try {
      if (slot->CleanUpByAge()) {
        work = true;
        byAge.push_back(slot.get());
      }
      if (slot->SpaceCleanupDue()) {
        VolumeSpace space;
        const std::string folder = slot->Folder();
        shortOfSpace.push_back({VolumeOf(folder, space) ? space.mountPoint : folder,
                                slot->QueryOldestRecording(), slot.get()});
      }
    } catch (const std::exception& e) {
      failed(*slot, e);
    }
  }
  // Slots sharing a volume share its room: the oldest recording there goes first, whichever
  // slot made it, one per volume and pass. (Each slot deleting its own oldest would take a
  // newly started slot's fresh recordings while another slot's old ones stay.) A slot with
  // nothing it can delete passes its turn to the next oldest.
  std::stable_sort(shortOfSpace.begin(), shortOfSpace.end(), [](const Short& a, const Short& b) {
    if (a.volume != b.volume) {
      return a.volume < b.volume;
    }
    return (a.oldest == 0 ? 1e300 : a.oldest) < (b.oldest == 0 ? 1e300 : b.oldest);
  });
  std::vector<TSlotInfo*> bySpace;
  std::set<std::string> served;
  for (const Short& candidate : shortOfSpace) {
    if (stop.load()) {
      return false;
    }
    if (served.count(candidate.volume) != 0) {
      continue;
    }
    try {
      if (candidate.slot->CleanupBySpace()) {
        work = true;
        served.insert(candidate.volume);
        bySpace.push_back(candidate.slot);
      }
    } catch (const std::exception& e) {
      failed(*candidate.slot, e);
    }
  }
  // The oldest recording changes only when one is deleted.
  for (const auto& slot : slots_) {
    if (!slot || !slot->SpaceCleanupHasDeleted()) {
      continue;
    }
    const bool deleted = std::find(byAge.begin(), byAge.end(), slot.get()) != byAge.end() ||
                         std::find(bySpace.begin(), bySpace.end(), slot.get()) != bySpace.end();
    if (deleted || slot->OldestRecording() == 0) {
      try {
        slot->MeasureRetention();
      } catch (const std::exception& e) {
        failed(*slot, e);
      }
    }
  }
  return work;
}

void TSlotList::CloseRecordings() {
  StopCleanup();  // it holds the slots; a pass in progress ends after its current batch
  for (const auto& slot : slots_) {
    if (slot) {
      slot->CloseCurrentRecording(false);
    }
  }
  // Nothing needs the inputs and the pull any more: stopped first, they leave the cores to the
  // encoders' closes and to the workers.
  for (const auto& slot : slots_) {
    if (slot) {
      slot->StopForShutdown();
    }
  }
  // The encoders finish side by side; together they get the time one slot gets.
  const auto deadline = std::chrono::steady_clock::now() + TSlotInfo::kShutdownEncoderWait;
  for (const auto& slot : slots_) {
    if (slot) {
      slot->FinishClosedEncoders(deadline);
    }
  }
  // The slots' workers run side by side: waiting for one after the other costs about what the
  // slowest one takes.
  const auto drained = std::chrono::steady_clock::now() + kShutdownDrainWait;
  for (const auto& slot : slots_) {
    if (slot) {
      slot->WaitForShutdown(drained);
    }
  }
}

void TSlotList::DestroySlot(int index) {
  StopCleanup();
  if (index >= 0 && static_cast<size_t>(index) < slots_.size()) {
    slots_[static_cast<size_t>(index)].reset();
  }
}

TSlotInfo* TSlotList::Slot(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= slots_.size()) {
    return nullptr;
  }
  return slots_[static_cast<size_t>(index)].get();
}

void TSlotList::UpdateStorage(uint64_t tick) {
  constexpr int64_t kBytesPerGiB = 1024LL * 1024 * 1024;
  std::vector<StorageSource> sources;
  for (const auto& slot : slots_) {
    if (!slot || slot->AlarmOnly()) {
      continue;  // an alarm-only slot writes no files
    }
    const TSlotSettings& settings = slot->Settings();
    StorageSource source;
    source.slot = slot->Index();
    source.folder = slot->Folder();
    source.currentFile = slot->CurrentFilename();
    source.keepFreeBytes = settings.fCleanupSpaceEnabled
                               ? std::max<int64_t>(settings.fCleanupSpace, 0) * kBytesPerGiB
                               : 0;
    source.expectedBytesPerHour = ExpectedBytesPerHour(settings, slot->AlarmOnly());
    source.keepDays = settings.fCleanupDaysEnabled ? std::max(settings.fCleanupDays, 0) : 0;
    source.spaceLimited = slot->SpaceCleanupHasDeleted();
    source.oldestRecording = slot->OldestRecording();
    sources.push_back(std::move(source));
  }
  storage_.Update(sources, tick, NowLocal());
}

}  // namespace velloran::slots
