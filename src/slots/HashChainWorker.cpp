#include "slots/HashChainWorker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <utility>

#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/Sha256.h"
#include "slots/HashChain.h"
#include "slots/RecordingsDatabase.h"

namespace velloran::slots {

HashChainWorker::HashChainWorker(std::string threadName) {
  fThread = std::make_unique<TSimpleThread>(
      true, [this] { WorkerProc(); }, std::move(threadName));
  fThread->Start();
}

HashChainWorker::~HashChainWorker() {
  Close(0);
}

void HashChainWorker::SetTarget(const std::string& databaseFile, const std::string& slotFolder) {
  std::lock_guard<std::mutex> lock(fMutex);
  fDatabaseFile = databaseFile;
  fSlotFolder = slotFolder;
}

void HashChainWorker::Request() {
  std::lock_guard<std::mutex> lock(fMutex);
  fRequested = true;
  fChanged.notify_all();
}

bool HashChainWorker::WaitUntilIdle(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(fMutex);
  return fChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return (!fRequested && !fBusy) || fClosed.load(); }) &&
         !fRequested && !fBusy;
}

void HashChainWorker::Close(uint32_t timeoutMs) {
  if (!fThread) {
    return;
  }
  WaitUntilIdle(timeoutMs);
  {
    std::lock_guard<std::mutex> lock(fMutex);
    fClosed = true;
  }
  fChanged.notify_all();
  fThread->Terminate();
  fThread->Destroy();
  fThread.reset();
}

std::vector<std::string> HashChainWorker::TakeReports() {
  std::lock_guard<std::mutex> lock(fMutex);
  return std::exchange(fReports, {});
}

void HashChainWorker::Report(const std::string& line) {
  std::lock_guard<std::mutex> lock(fMutex);
  fReports.push_back(line);
}

void HashChainWorker::SealPending(const std::string& databaseFile, const std::string& slotFolder) {
  const auto connection = OpenRecordingsDatabase(databaseFile, kBusyTimeoutMs);
  const auto rows = SelectUnsealedRecordings(*connection);
  while (rows->Next() && !fClosed.load()) {
    const int64_t id = rows->GetInt(1);
    const std::string name = rows->GetString(4);
    const FileDigest digest = Sha256File(ResolveRecordingPath(slotFolder, name), &fClosed);
    if (!digest.ok) {
      if (digest.error != ECANCELED && fUnreadableReported.insert(id).second) {
        Report("Cannot add recording " + name +
               " to the hash chain: " + std::strerror(digest.error));
      }
      continue;
    }
    AppendFileEntry(*connection, id, digest.size, digest.sha256,
                    FormatDateTime("yyyy-mm-dd hh:nn:ss", NowLocal()));
  }
  UpdateManifests(databaseFile, slotFolder);
}

void HashChainWorker::UpdateManifests(const std::string& databaseFile,
                                      const std::string& slotFolder) {
  if (fManifestSeq < 0 || fManifestFolder != slotFolder) {
    // Days already written stay as they are: only entries newer than the newest head found in
    // the manifests are written, so a manifest keeps what the chain was when it was written.
    fManifestFolder = slotFolder;
    fManifestSeq = 0;
    for (const Manifest& manifest : ReadManifests(slotFolder)) {
      fManifestSeq = std::max(fManifestSeq, manifest.headSeq);
    }
  }
  const auto connection = OpenRecordingsDatabase(databaseFile, kBusyTimeoutMs);
  const std::vector<HashChainEntry> chain = ReadHashChain(*connection);
  if (chain.empty() || chain.back().seq <= fManifestSeq) {
    return;
  }
  std::vector<std::string> days;
  for (const HashChainEntry& entry : chain) {
    const std::string day = entry.recorded.substr(0, 10);
    if (entry.seq > fManifestSeq && (days.empty() || days.back() != day)) {
      days.push_back(day);
    }
  }
  for (const std::string& day : days) {
    if (const std::string error = WriteDayManifest(slotFolder, chain, day); !error.empty()) {
      Report("Cannot write the hash chain manifest: " + error);
      return;  // tried again with the next request
    }
  }
  fManifestSeq = chain.back().seq;
}

void HashChainWorker::WorkerProc() {
  std::unique_lock<std::mutex> lock(fMutex);
  while (!fClosed.load()) {
    if (!fRequested) {
      fChanged.wait(lock, [this] { return fRequested || fClosed.load(); });
      continue;
    }
    fRequested = false;
    fBusy = true;
    const std::string databaseFile = fDatabaseFile;
    const std::string slotFolder = fSlotFolder;
    lock.unlock();
    std::string error;
    if (!databaseFile.empty()) {
      try {
        SealPending(databaseFile, slotFolder);
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    lock.lock();
    fBusy = false;
    if (!error.empty()) {
      if (!fFailing) {
        fFailing = true;
        fReports.push_back("Error updating hash chain: " + error);
      }
      fRequested = true;  // the same pass again after a pause
      fChanged.notify_all();
      fChanged.wait_for(lock, std::chrono::milliseconds(kRetryMs),
                        [this] { return fClosed.load(); });
    } else if (fFailing) {
      fFailing = false;
      fReports.push_back("Hash chain written again");
    }
    fChanged.notify_all();
  }
  fChanged.notify_all();
}

}  // namespace velloran::slots
