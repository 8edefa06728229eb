#pragma once
// The slots of the application, in index order: created one after the other (Create, log event,
// Initialize, StartRecording), rotated by the main timer, freed in index order.
// Thread contract: every member runs on the main thread; the clean-up passes run on the list's
// clean-up worker, which the list stops before it frees any slot.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/ConfigFile.h"
#include "slots/StorageMeter.h"
#include "slots/TSlotInfo.h"

namespace velloran::slots {

class CleanupWorker;

class TSlotList {
 public:
  // onFileRotated is called after a rotation check that ran CycleEncoder (the application
  // switches its clean-up timer on).
  TSlotList(ConfigFile& config, const audio::DeviceCatalogue* catalogue,
            std::function<void()> onFileRotated);
  ~TSlotList();  // frees the remaining slots in index order
  TSlotList(const TSlotList&) = delete;
  TSlotList& operator=(const TSlotList&) = delete;

  // Creates slot index (indexes come in ascending order) and starts it; a failing input keeps
  // the slot's error and the slot stays.
  void CreateSlot(int index, bool alarmOnly, TSlotInfo::TLogMessageEvent log);
  // Remote Start/Stop; an unknown index is ignored.
  void SetEnabled(int index, bool enabled);
  // The rotation check of every slot in index order.
  void CheckRotation();
  // The clean-up timer (every second while on). The passes run on the list's clean-up worker
  // (CleanupWorker), one at a time: the age rule of every slot in index order, one bounded
  // batch each; then, per volume short of space, the space rule of the slot there whose
  // recordings reach back furthest (the oldest recording on the volume goes first, whichever
  // slot made it). A slot whose clean-up fails is logged through log (the log of the
  // first call serves every pass) as "Cleanup error in %s: %s" and clears the result. Starts a
  // pass unless one runs; true while one runs or the last one reported work.
  bool Cleanup(const TSlotInfo::TLogMessageEvent& log);
  // True when no clean-up pass runs within timeoutMs (tests).
  bool WaitForCleanup(uint32_t timeoutMs);
  // Ends the clean-up worker (a pass in progress ends after the slot it is at); later calls
  // of Cleanup start nothing. CloseRecordings, DestroySlot and the destructor call it first.
  void StopCleanup();
  // Closes the file of every slot (the shutdown's first step): their durations go to the
  // slots' database writers at once instead of one slot after the other, and their encoders
  // finish side by side within TSlotInfo::kShutdownEncoderWait (then they are killed, logged).
  // Then every slot's input and threads are told to stop, and the slots' workers (rows, hash
  // chain, loudness) drain side by side within kShutdownDrainWait, so that freeing the slots
  // afterwards does not wait for them one slot after the other.
  void CloseRecordings();
  static constexpr std::chrono::milliseconds kShutdownDrainWait{5000};
  // Frees slot index (file closed, duration written, threads stopped, section written).
  void DestroySlot(int index);

  // The storage meter of the slot folders' volumes (see StorageMeter.h), updated by
  // UpdateStorage; its figures may be read from any thread.
  void UpdateStorage(uint64_t tick);
  StorageMeter& Storage() { return storage_; }
  const StorageFigures& StorageFiguresOf() const { return storage_.Figures(); }

  int Count() const { return static_cast<int>(slots_.size()); }
  // The slots by index (freed ones are null).
  const std::vector<std::unique_ptr<TSlotInfo>>& Slots() const { return slots_; }
  // nullptr for an unknown or freed index.
  TSlotInfo* Slot(int index) const;
  // The device catalogue the slots were made with (may be null).
  const audio::DeviceCatalogue* Catalogue() const { return catalogue_; }

 private:
  ConfigFile& config_;
  const audio::DeviceCatalogue* catalogue_;
  std::function<void()> onFileRotated_;
  std::vector<std::unique_ptr<TSlotInfo>> slots_;
  StorageMeter storage_;
  bool CleanupPass(const TSlotInfo::TLogMessageEvent& log, const std::atomic<bool>& stop);
  TSlotInfo::TLogMessageEvent cleanupLog_;
  std::unique_ptr<CleanupWorker> cleanup_;
};

}  // namespace velloran::slots
