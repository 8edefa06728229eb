#pragma once
// THandlerPool: the threads the web server's request handlers run on. The connections
// themselves are served by a few event threads that must never wait; a handler may (a database
// query, a log-in's slow-down, a hand-off to the main thread), so each request's handler runs
// here. Threads are made as requests need them, up to maxThreads (then requests queue), kept
// while work comes and ended after idleMs without any, down to keptThreads.
//
// Thread contract: Submit from any thread (the event threads); Start and Stop from the owning
// thread. One mutex guards the queue and the counts; a job runs without it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velloran::web {

class THandlerPool {
 public:
  THandlerPool(size_t maxThreads, size_t keptThreads, uint32_t idleMs = 30000);
  ~THandlerPool();  // Stop()
  THandlerPool(const THandlerPool&) = delete;
  THandlerPool& operator=(const THandlerPool&) = delete;

  // Accepts new jobs (after a Stop).
  void Start();
  // Queues job unless the pool is stopping; accepted runs under the pool's lock when the job is
  // accepted, before any thread can start it. False (and accepted not called) when stopping.
  bool Submit(std::function<void()> job, const std::function<void()>& accepted = {});
  // Refuses new jobs, waits until every queued and running job has ended (calling whileWaiting
  // over and over meanwhile) and ends the threads.
  void Stop(const std::function<void()>& whileWaiting = {});

  size_t ThreadCount() const;

 private:
  void Run();

  const size_t maxThreads_;
  const size_t keptThreads_;
  const uint32_t idleMs_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> ended_;  // threads that left on their own, to be joined
  size_t waiting_ = 0;                  // threads waiting for a job
  size_t running_ = 0;                  // jobs being run
  bool stopping_ = false;
  bool ending_ = false;  // the threads are to leave
};

}  // namespace velloran::web
