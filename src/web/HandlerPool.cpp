#include "web/HandlerPool.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

namespace velloran::web {

THandlerPool::THandlerPool(size_t maxThreads, size_t keptThreads, uint32_t idleMs)
    : maxThreads_(std::max<size_t>(maxThreads, 1)),
      keptThreads_(std::min(keptThreads, std::max<size_t>(maxThreads, 1))),
      idleMs_(idleMs) {}

THandlerPool::~THandlerPool() {
  Stop();
}

void THandlerPool::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = false;
  ending_ = false;
}

bool THandlerPool::Submit(std::function<void()> job, const std::function<void()>& accepted) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) {
    return false;
  }
  // Threads that left while idle are joined here, never by themselves.
  for (const std::thread::id id : ended_) {
    const auto it = std::find_if(threads_.begin(), threads_.end(),
                                 [id](const std::thread& t) { return t.get_id() == id; });
    if (it != threads_.end()) {
      it->join();
      threads_.erase(it);
    }
  }
  ended_.clear();
  if (accepted) {
    accepted();
  }
  queue_.push_back(std::move(job));
  if (waiting_ < queue_.size() && threads_.size() < maxThreads_) {
    try {
      threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread to be had now: the job waits for one of those there are.
    }
  }
  work_.notify_one();
  return true;
}

void THandlerPool::Run() {
  pthread_setname_np(pthread_self(), "web-handler");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++waiting_;
    const bool woken = work_.wait_for(lock, std::chrono::milliseconds(idleMs_),
                                      [this] { return !queue_.empty() || ending_; });
    --waiting_;
    if (ending_ && queue_.empty()) {
      return;
    }
    if (!woken) {
      if (threads_.size() - ended_.size() > keptThreads_) {
        ended_.push_back(std::this_thread::get_id());
        return;
      }
      continue;
    }
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      job();
    } catch (...) {  // a job reports its own failures; none may end the thread
    }
    job = nullptr;
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) {
      idle_.notify_all();
    }
  }
}

void THandlerPool::Stop(const std::function<void()>& whileWaiting) {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  while (!queue_.empty() || running_ > 0) {
    lock.unlock();
    if (whileWaiting) {
      whileWaiting();
    }
    lock.lock();
    idle_.wait_for(lock, std::chrono::milliseconds(2),
                   [this] { return queue_.empty() && running_ == 0; });
  }
  ending_ = true;
  work_.notify_all();
  std::vector<std::thread> threads = std::move(threads_);
  threads_.clear();
  ended_.clear();
  lock.unlock();
  for (std::thread& t : threads) {
    t.join();
  }
}

size_t THandlerPool::ThreadCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size() - ended_.size();
}

}  // namespace velloran::web
