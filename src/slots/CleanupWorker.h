#pragma once
// CleanupWorker: runs the slots' retention clean-up on a thread of its own, one pass at a
// time, so that deleting files and rows (a backlog of hundreds of thousands of them, a slow
// disk, a database held by another program) never holds up the main thread: its file
// boundaries, the silence checks or a stop request.
//
// The clean-up timer calls Tick every second: a pass is started unless one still runs, and
// the timer stays on while one runs or the last one reported work, as it did when the pass
// ran on the timer itself.
//
// Thread contract: Tick, Stop, WaitIdle and destruction on the main thread. The pass runs on
// the worker's TSimpleThread; it may log (a log line is a hand-off to the main thread, which
// Stop keeps serving while it waits).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "core/SimpleThread.h"

namespace velloran::slots {

class CleanupWorker {
 public:
  // One pass over the slots; true while work remains. It should return soon once stop is set.
  using Pass = std::function<bool(const std::atomic<bool>& stop)>;

  explicit CleanupWorker(Pass pass);
  ~CleanupWorker();  // Stop()
  CleanupWorker(const CleanupWorker&) = delete;
  CleanupWorker& operator=(const CleanupWorker&) = delete;

  // Starts a pass unless one runs (or the last one found no work, which ends the round: the
  // next Tick starts afresh). True while a pass runs or the last one found work.
  bool Tick();
  // Asks a running pass to end and waits for the thread; later Ticks start nothing.
  void Stop();
  // True when no pass runs within timeoutMs (tests).
  bool WaitIdle(uint32_t timeoutMs);

 private:
  void ThreadProc();

  Pass pass_;
  std::unique_ptr<TSimpleThread> thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable idleCv_;
  bool requested_ = false;  // a pass is wanted or running
  bool hasResult_ = false;  // a pass ended and its result was not yet taken by Tick
  bool lastResult_ = false;
  bool stopped_ = false;
};

}  // namespace velloran::slots
