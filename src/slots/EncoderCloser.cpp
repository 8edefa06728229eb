/*
 * Runs each encoder's Stop on a thread of its own and collects the abnormal results. Close starts
 * a job, and Run stops the encoder and marks the job done under the mutex. Every later entry point
 * reaps done jobs by joining their threads, and Finish bounds the wait and kills what is left.
 */
#include "slots/EncoderCloser.h"

#include <pthread.h>

#include <system_error>

#include "audio/encode/Encoder.h"

namespace velloran::slots {

namespace {

EncoderCloser::Outcome OutcomeOf(const audio::Encoder& encoder, const std::string& file) {
  const auto stop = encoder.LastStopOutcome();
  return EncoderCloser::Outcome{file, stop.queueAbandoned, stop.signal, stop.killed};
}

bool Abnormal(const EncoderCloser::Outcome& outcome) {
  return outcome.queueAbandoned || outcome.signal != 0 || outcome.killed;
}

}  // namespace

EncoderCloser::~EncoderCloser() {
  Finish(std::chrono::steady_clock::now());
}

void EncoderCloser::Close(std::shared_ptr<audio::Encoder> encoder, std::string file) {
  if (!encoder) {
    return;
  }
  std::unique_lock lock(mutex_);
  JoinDoneLocked(lock);
  auto job = std::make_unique<Job>();
  job->encoder = std::move(encoder);
  job->file = std::move(file);
  // The Job sits in a unique_ptr, so the reference the thread holds stays valid when the pointer
  // moves into jobs_. The lock is held while the thread starts, so Run cannot mark the job done
  // before it is in the list.
  Job& ref = *job;
  try {
    ref.thread = std::thread([this, &ref] { Run(ref); });
  } catch (const std::system_error&) {
    // No thread to be had: better a wait here than an encoder that is never finished.
    lock.unlock();
    ref.encoder->Stop();
    lock.lock();
    if (const Outcome outcome = OutcomeOf(*ref.encoder, ref.file); Abnormal(outcome)) {
      outcomes_.push_back(outcome);
    }
    return;
  }
  jobs_.push_back(std::move(job));
}

void EncoderCloser::Run(Job& job) {
  pthread_setname_np(pthread_self(), "enc-close");
  job.encoder->Stop();
  const Outcome outcome = OutcomeOf(*job.encoder, job.file);
  {
    std::lock_guard lock(mutex_);
    if (Abnormal(outcome)) {
      outcomes_.push_back(outcome);
    }
    job.done = true;
  }
  // Waiters in Finish and WaitIdle re-check AllDoneLocked on each wake.
  doneCv_.notify_all();
}

void EncoderCloser::JoinDoneLocked(std::unique_lock<std::mutex>& lock) {
  std::vector<std::unique_ptr<Job>> finished;
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if ((*it)->done) {
      finished.push_back(std::move(*it));
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
  if (finished.empty()) {
    return;
  }
  // Done jobs are moved out of the list first, so the lock can be released for the joins.
  lock.unlock();
  for (auto& job : finished) {
    job->thread.join();  // it has set done and is returning
  }
  lock.lock();
}

bool EncoderCloser::AllDoneLocked() const {
  for (const auto& job : jobs_) {
    if (!job->done) {
      return false;
    }
  }
  return true;
}

std::vector<EncoderCloser::Outcome> EncoderCloser::TakeOutcomes() {
  std::unique_lock lock(mutex_);
  JoinDoneLocked(lock);
  std::vector<Outcome> out;
  out.swap(outcomes_);
  return out;
}

void EncoderCloser::Finish(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The destructor passes the current time, so this checks once and goes straight to killing
  // whatever still runs.
  if (!doneCv_.wait_until(lock, deadline, [this] { return AllDoneLocked(); })) {
    for (const auto& job : jobs_) {
      if (!job->done) {
        job->encoder->Kill();
      }
    }
    doneCv_.wait(lock, [this] { return AllDoneLocked(); });
  }
  JoinDoneLocked(lock);
}

bool EncoderCloser::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const bool idle = doneCv_.wait_for(lock, timeout, [this] { return AllDoneLocked(); });
  JoinDoneLocked(lock);
  return idle;
}

size_t EncoderCloser::Running() const {
  std::lock_guard lock(mutex_);
  size_t running = 0;
  for (const auto& job : jobs_) {
    // A job that is done but not yet joined does not count.
    running += job->done ? 0 : 1;
  }
  return running;
}

}  // namespace velloran::slots
