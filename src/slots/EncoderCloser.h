#pragma once
// EncoderCloser: finishes the encoders of a slot's closed files, each on a thread of its own.
//
// Closing a file must not wait for its encoder: an encoder program that uploads or
// post-processes after the end of its input can run for a long time, and the thread that
// closes a file is the main thread, holding the slot's lock, at another slot's file boundary.
// So the slot detaches the encoder (it takes no more audio) and hands it here; Stop then
// writes out the queue, ends the input and waits for the program with the encoder's own
// time-outs (SIGTERM, then SIGKILL). Closes that had to give up audio or signal the program
// are kept as outcomes for the slot to log.
//
// At shutdown (Finish) the closes still running are given until a deadline, then killed.
//
// Thread contract: Close, TakeOutcomes, Finish, WaitIdle and destruction from one thread (the
// main thread); the close threads touch only the internal list under the object's mutex.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velloran::audio {
class Encoder;
}

namespace velloran::slots {

class EncoderCloser {
 public:
  struct Outcome {
    std::string file;             // the file the encoder wrote
    bool queueAbandoned = false;  // audio still queued was given up
    int signal = 0;               // SIGTERM or SIGKILL was needed (0: it ended by itself)
    bool killed = false;          // ended by Finish at its deadline
  };

  EncoderCloser() = default;
  ~EncoderCloser();  // Finish(now): whatever still runs is killed
  EncoderCloser(const EncoderCloser&) = delete;
  EncoderCloser& operator=(const EncoderCloser&) = delete;

  // Starts finishing encoder (already detached from its channel). Returns at once; when no
  // thread can be had, the encoder is stopped on the calling thread.
  void Close(std::shared_ptr<audio::Encoder> encoder, std::string file);
  // The closes that ended abnormally since the last call, in the order they ended.
  std::vector<Outcome> TakeOutcomes();
  // Waits until every close has ended or deadline has passed; the encoders still running then
  // are killed and awaited (a killed encoder ends at once).
  void Finish(std::chrono::steady_clock::time_point deadline);
  // True when no close is running within timeout (tests, benchmarks).
  bool WaitIdle(std::chrono::milliseconds timeout);
  size_t Running() const;

 private:
  struct Job {
    std::shared_ptr<audio::Encoder> encoder;
    std::string file;
    std::thread thread;
    bool done = false;
  };
  void Run(Job& job);
  void JoinDoneLocked(std::unique_lock<std::mutex>& lock);
  bool AllDoneLocked() const;

  mutable std::mutex mutex_;
  std::condition_variable doneCv_;
  std::list<std::unique_ptr<Job>> jobs_;
  std::vector<Outcome> outcomes_;
};

}  // namespace velloran::slots
