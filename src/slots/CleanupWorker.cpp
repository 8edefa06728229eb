#include "slots/CleanupWorker.h"

#include <chrono>

namespace velloran::slots {

CleanupWorker::CleanupWorker(Pass pass) : pass_(std::move(pass)) {}

CleanupWorker::~CleanupWorker() {
  Stop();
}

bool CleanupWorker::Tick() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      return false;
    }
    if (requested_) {
      return true;  // still running
    }
    if (hasResult_) {
      hasResult_ = false;
      if (!lastResult_) {
        return false;  // the round is over; the next rotation switches the timer on again
      }
    }
    requested_ = true;
  }
  if (!thread_) {
    thread_ = std::make_unique<TSimpleThread>(
        true, [this] { ThreadProc(); }, "Cleanup");
    thread_->Start();
  }
  thread_->SignalEvent();
  return true;
}

void CleanupWorker::ThreadProc() {
  while (!thread_->Terminated()) {
    bool run = false;
    {
      std::lock_guard lock(mutex_);
      run = requested_;
    }
    if (!run) {
      thread_->WaitForEvent(1000);  // a signal that comes while busy is seen by the check above
      continue;
    }
    bool result = false;
    try {
      result = pass_(stop_);
    } catch (const std::exception&) {
      result = false;  // the pass logs its own failures; this one only ends the round
    }
    {
      std::lock_guard lock(mutex_);
      requested_ = false;
      hasResult_ = true;
      lastResult_ = result;
    }
    idleCv_.notify_all();
  }
}

void CleanupWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stop_.store(true);
  if (thread_) {
    thread_->Destroy();  // serves the main-thread hand-off meanwhile
    thread_.reset();
  }
  {
    std::lock_guard lock(mutex_);
    requested_ = false;
  }
  idleCv_.notify_all();
}

bool CleanupWorker::WaitIdle(uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  return idleCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return !requested_; });
}

}  // namespace velloran::slots
