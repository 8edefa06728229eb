#pragma once
// HashChainWorker: a slot's normal-priority thread that adds closed recordings to the slot's
// hash chain (see HashChain.h). A request (a file's duration written, a deletion by the
// clean-up, the start of the slot after crash repair) makes it look for every row that has a
// duration and no file entry, hash its file (SHA-256, read from disk) and append its entry in
// id order; then it brings the day manifests up to the new chain head. Hashing never runs on
// the pull thread or the main thread, and a slow disk delays only the chain.
//
// A file that cannot be read is reported once ("Cannot add recording %s to the hash chain:
// %s") and tried again at the next request; a database that cannot be written is reported
// once per run of failures ("Error updating hash chain: %s") and tried again every kRetryMs.
// The worker never logs itself: its lines wait for TakeReports (the slot logs them from the
// main thread).
//
// Thread contract: SetTarget, Request, WaitUntilIdle and TakeReports from any thread; Close
// and destruction from the owning (main) thread. One mutex guards the target, the request flag
// and the reports; it is never held while a file is hashed or the database is written.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/SimpleThread.h"

namespace velloran::slots {

class HashChainWorker {
 public:
  static constexpr uint32_t kRetryMs = 1000;
  static constexpr int kBusyTimeoutMs = 2000;

  explicit HashChainWorker(std::string threadName);
  ~HashChainWorker();  // Close(0)
  HashChainWorker(const HashChainWorker&) = delete;
  HashChainWorker& operator=(const HashChainWorker&) = delete;

  // The database and slot folder the entries belong to.
  void SetTarget(const std::string& databaseFile, const std::string& slotFolder);
  // Seal what is due and update the manifests, soon.
  void Request();
  // Waits up to timeoutMs until no request is pending or running; true when idle.
  bool WaitUntilIdle(uint32_t timeoutMs);
  // Waits at most timeoutMs for the work in hand, then stops the thread (a file being hashed
  // is given up; it is sealed at the next start).
  void Close(uint32_t timeoutMs);
  std::vector<std::string> TakeReports();

 private:
  void WorkerProc();
  // One pass; raises velloran::Error for the database.
  void SealPending(const std::string& databaseFile, const std::string& slotFolder);
  void UpdateManifests(const std::string& databaseFile, const std::string& slotFolder);
  void Report(const std::string& line);

  std::mutex fMutex;
  std::condition_variable fChanged;
  std::string fDatabaseFile;
  std::string fSlotFolder;
  bool fRequested = false;
  bool fBusy = false;
  bool fFailing = false;
  std::atomic<bool> fClosed{false};
  std::vector<std::string> fReports;
  // Worker thread only.
  std::set<int64_t> fUnreadableReported;
  int64_t fManifestSeq = -1;  // the last seq written to a manifest (-1: not read yet)
  std::string fManifestFolder;
  std::unique_ptr<TSimpleThread> fThread;
};

}  // namespace velloran::slots
