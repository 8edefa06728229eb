// The rows a slot writes into its recordings database, through its write queue: never on the
// main thread, so a locked database does not hold up a file boundary.
#include <filesystem>
#include <utility>

#include "core/Clock.h"
#include "slots/HashChainWorker.h"
#include "slots/LoudnessMeter.h"
#include "slots/RecordingsDatabase.h"
#include "slots/RecordingsWriteQueue.h"
#include "slots/TSlotInfo.h"

namespace velloran::slots {

void TSlotInfo::RecordFileStart(const std::string& relativeName, TDateTime start) {
  std::lock_guard<std::recursive_mutex> lock(fCS);
  if (!fRecordingsWrites) {
    fRecordingsWrites = std::make_unique<RecordingsWriteQueue>(
        "DatabaseThread Slot " + std::to_string(fIndex), [this] { RequestHashChain(); });
  }
  const std::string database = ChooseDatabaseFile(
      fSettings.fDatabaseFile, fSettings.fDatabaseFolder, fSettings.fFolder, fIndex);
  if (fHashChain) {
    fHashChain->SetTarget(database, fSettings.fFolder);
  }
  fCurrentRecordingID = fRecordingsWrites->FileStarted(database, start, relativeName, fContinuity);
  if (fLoudness) {
    fLoudness->FileStarted(fRecordStartPos / 8, database, relativeName, start);
  }
}

void TSlotInfo::ReportLoudness() {
  if (!fLoudness) {
    return;
  }
  for (const std::string& line : fLoudness->TakeReports()) {
    DoLogMessage(line);
  }
}

bool TSlotInfo::WaitForLoudness(uint32_t timeoutMs) {
  return !fLoudness || fLoudness->WaitUntilIdle(timeoutMs);
}

void TSlotInfo::StartHashChain() {
  if (fAlarmOnly) {
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(fCS);
  fHashChain = std::make_unique<HashChainWorker>("HashChainThread Slot " + std::to_string(fIndex));
  const std::string database = ChooseDatabaseFile(
      fSettings.fDatabaseFile, fSettings.fDatabaseFolder, fSettings.fFolder, fIndex);
  std::error_code ec;
  fHashChain->SetTarget(database, fSettings.fFolder);
  if (std::filesystem::exists(database, ec)) {
    fHashChain->Request();  // files closed by crash repair, or not sealed before the last stop
  }
}

void TSlotInfo::RequestHashChain() {
  // Called by the write queue's worker: fHashChain lives from Initialize until after the
  // write queue is closed, so it needs no lock here.
  if (fHashChain) {
    fHashChain->Request();
  }
}

void TSlotInfo::ReportHashChain() {
  if (!fHashChain) {
    return;
  }
  for (const std::string& line : fHashChain->TakeReports()) {
    DoLogMessage(line);
  }
}

void TSlotInfo::CloseHashChain() {
  if (!fHashChain) {
    return;
  }
  fHashChain->Close(kHashChainDrainMs);
  ReportHashChain();
  fHashChain.reset();
}

bool TSlotInfo::WaitForHashChain(uint32_t timeoutMs) {
  return !fHashChain || fHashChain->WaitUntilIdle(timeoutMs);
}

void TSlotInfo::QueueDeferredFinish() {
  std::lock_guard<std::recursive_mutex> lock(fCS);
  const DeferredFinish finish = std::exchange(fDeferredFinish, {});
  if (finish.token != 0 && fRecordingsWrites) {
    fRecordingsWrites->FileFinished(finish.token, finish.seconds, finish.record);
  }
}

void TSlotInfo::ReportDatabaseWrites() {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::recursive_mutex> lock(fCS);
    if (fRecordingsWrites) {
      lines = fRecordingsWrites->TakeReports();
    }
  }
  for (const std::string& line : lines) {
    DoLogMessage(line);
  }
}

void TSlotInfo::CloseDatabaseWrites() {
  QueueDeferredFinish();
  std::unique_ptr<RecordingsWriteQueue> writes;
  {
    std::lock_guard<std::recursive_mutex> lock(fCS);
    writes = std::move(fRecordingsWrites);
    fCurrentRecordingID = 0;
  }
  if (!writes) {
    return;
  }
  writes->Close(kDatabaseDrainMs);
  for (const std::string& line : writes->TakeReports()) {
    DoLogMessage(line);
  }
}

bool TSlotInfo::WaitForDatabaseWrites(uint32_t timeoutMs) {
  RecordingsWriteQueue* writes = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(fCS);
    writes = fRecordingsWrites.get();
  }
  return writes == nullptr || writes->WaitUntilWritten(timeoutMs);
}

std::string TSlotInfo::DatabaseFile() const {
  std::lock_guard<std::recursive_mutex> lock(fCS);
  return ChooseDatabaseFile(fSettings.fDatabaseFile, fSettings.fDatabaseFolder, fSettings.fFolder,
                            fIndex);
}

std::shared_ptr<ISQLConnection> TSlotInfo::GetDatabaseConnection(int busyTimeoutMs) const {
  std::string file;
  {
    std::lock_guard<std::recursive_mutex> lock(fCS);
    file = ChooseDatabaseFile(fSettings.fDatabaseFile, fSettings.fDatabaseFolder, fSettings.fFolder,
                              fIndex);
  }
  return OpenRecordingsDatabase(file, busyTimeoutMs);
}

void TSlotInfo::RepairDatabase() {
  if (fAlarmOnly) {
    return;
  }
  try {
    std::string file;
    int64_t current = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(fCS);
      file = ChooseDatabaseFile(fSettings.fDatabaseFile, fSettings.fDatabaseFolder,
                                fSettings.fFolder, fIndex);
      current = CurrentRecordingID();
    }
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
      return;  // nothing recorded yet
    }
    auto connection = OpenRecordingsDatabase(file);
    RepairUnfinishedRecordings(
        *connection, fSettings.fFolder, [this](const std::string& line) { DoLogMessage(line); },
        current);
  } catch (const std::exception& e) {
    DoLogMessage(std::string("Error updating database: ") + e.what());
  }
}

}  // namespace velloran::slots
