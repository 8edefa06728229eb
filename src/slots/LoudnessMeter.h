#pragma once
// LoudnessMeter: the EBU R128 loudness of a slot's audio, measured on a worker of
// background priority (ThreadPriority::Background). The pull thread only copies each block of the
// mixer's output (interleaved stereo float) into a preallocated lock-free ring; a full ring drops
// the block from the measurement (counted, never from the recording). The worker reads the ring and
// keeps:
// - live values: momentary and short-term loudness of the last 100 ms step, the true peak of
//   that step, and since when the short-term loudness has been outside the alarm band;
// - per file: integrated loudness (LUFS), loudness range (LU), maximum true peak (dBTP);
// - per minute of a file: momentary maximum, short-term maximum, integrated loudness of that
//   minute and its maximum true peak.
// File and minute values go into the side tables loudness_files and loudness_minutes of the
// slot's recordings database (the recordings table is not touched) when the minute or the
// file ends. A database that cannot be written keeps the values in memory (up to
// kMaxPendingRows) and is tried again every second; the first failure of a run is reported.
//
// File boundaries are given as positions in frames of the mixer's output, the same count the
// pull thread's blocks carry, so a file's values cover exactly its own audio.
//
// The audio is K-weighted once (KWeightingFilter) and every value is made from the energies of
// 100 ms steps: the live values from steps counted from the first frame measured, a file's and
// its minutes' from steps counted from the file's first frame (400 ms blocks every step, 3 s
// blocks every second, as a meter started at the file's start would take them).
//
// Thread contract: Feed from the pull thread only (real-time safe: no lock, no allocation, no
// system call). FileStarted, FileEnded, Close and TakeReports from the owning (main) thread.
// The live readers and WaitUntilIdle from any thread. One mutex guards the event list, the
// pending rows and the reports; it is never held while measuring or writing the database.
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine/SpscFifo.h"
#include "core/DateTime.h"
#include "core/SimpleThread.h"
#include "slots/KWeightingFilter.h"
#include "slots/LoudnessHistogram.h"
#include "slots/TruePeakMeter.h"

namespace velloran::slots {

// A loudness or peak value; -infinity (silence) is stored as NULL and sent as null.
inline bool HasLoudness(double value) {
  return std::isfinite(value);
}

struct LoudnessOfFile {
  std::string filename;
  std::string starttime;  // the file's start, local, "yyyy-mm-dd hh:nn:ss.zzz"
  double integrated = -HUGE_VAL;
  double range = 0;
  double truePeak = -HUGE_VAL;  // dBTP
  int64_t frames = 0;           // the file's length in frames
  int64_t droppedFrames = 0;    // of them not measured (ring full)
};

struct LoudnessOfMinute {
  std::string filename;
  std::string starttime;  // of this minute
  int minute = 0;         // 0 for the file's first minute
  double momentaryMax = -HUGE_VAL;
  double shortTermMax = -HUGE_VAL;
  double integrated = -HUGE_VAL;
  double truePeak = -HUGE_VAL;
};

class LoudnessMeter {
 public:
  static constexpr double kRingSeconds = 10.0;
  static constexpr size_t kMaxPendingRows = 100000;
  static constexpr uint32_t kPollMs = 50;
  static constexpr uint32_t kRetryMs = 1000;

  // Alarm band of the live short-term value: outside when |short-term - target| > tolerance.
  // And the true peak limit (dBTP) of the true-peak alarm.
  struct Band {
    double target = -23.0;
    double tolerance = 6.0;
    double truePeakLimit = -1.0;
  };

  LoudnessMeter(uint32_t sampleRate, std::string threadName);
  ~LoudnessMeter();  // Close(0)
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  // Pull thread: `frames` interleaved stereo frames, the first being frame `position` of the
  // mixer's output.
  void Feed(const float* samples, uint32_t frames, int64_t position) noexcept;

  // A file starts at frame position (main thread); its values go to databaseFile.
  void FileStarted(int64_t position, const std::string& databaseFile,
                   const std::string& relativeName, TDateTime startLocal);
  // The current file ends at frame position.
  void FileEnded(int64_t position);
  void SetBand(Band band);

  // Live values (any thread): -infinity while silent or before the first 400 ms / 3 s.
  double ShortTerm() const { return fShortTerm.load(std::memory_order_relaxed); }
  double Momentary() const { return fMomentary.load(std::memory_order_relaxed); }
  // True peak of the last 100 ms step (dBTP).
  double StepTruePeak() const { return fStepTruePeak.load(std::memory_order_relaxed); }
  // Clock tick since which the short-term value has been outside the band (-1: inside, or no
  // value: silence is the silence alarm's business).
  int64_t OutOfBandSince() const { return fOutOfBandSince.load(std::memory_order_relaxed); }
  // Clock tick when the true peak was last above the band's limit; -1 when never.
  int64_t LastTruePeakOver() const { return fTruePeakOverTick.load(std::memory_order_relaxed); }
  uint64_t DroppedFrames() const { return fDropped.load(std::memory_order_relaxed); }

  // Waits up to timeoutMs until everything fed and every finished minute and file are stored.
  bool WaitUntilIdle(uint32_t timeoutMs);
  // Measures what is in the ring, ends an open file at what was measured, stores what it can
  // within timeoutMs and stops the worker.
  void Close(uint32_t timeoutMs);
  std::vector<std::string> TakeReports();

 private:
  struct Event {
    bool start = false;
    int64_t position = 0;
    std::string databaseFile;
    std::string relativeName;
    TDateTime startLocal = 0;
  };
  struct Pending {
    std::string databaseFile;
    bool isFile = false;
    LoudnessOfFile file;
    LoudnessOfMinute minute;
  };
  struct Header {
    int64_t position;
    uint32_t frames;
    uint32_t reserved;
  };
  void WorkerProc();
  // Measures what the ring holds; true when it found something.
  bool Drain();
  void Process(const float* samples, int64_t frames, int64_t position);
  void ApplyEventsUpTo(int64_t position, bool all);
  void StartFile(const Event& event);
  void EndFile();
  void EndMinute();
  // Moves the measured position on to until over frames that never arrived (dropped), keeping
  // the files' minutes in step with the recording.
  void Skip(int64_t until);
  void Step();      // a 100 ms step of the live values is complete
  void FileStep();  // a 100 ms step of the file is complete
  bool Store();     // false when the database refused the rows

  const uint32_t fSampleRate;
  const int64_t fStepFrames;  // 100 ms
  audio::engine::SpscFifo fRing;
  std::atomic<uint64_t> fDropped{0};
  std::atomic<double> fShortTerm{-HUGE_VAL};
  std::atomic<double> fMomentary{-HUGE_VAL};
  std::atomic<double> fStepTruePeak{-HUGE_VAL};
  std::atomic<int64_t> fOutOfBandSince{-1};
  std::atomic<int64_t> fTruePeakOverTick{-1};
  std::atomic<int64_t> fMeasuredUpTo{-1};  // fNextPosition, for WaitUntilIdle

  std::mutex fMutex;
  std::deque<Event> fEvents;
  std::deque<Pending> fPending;
  std::vector<std::string> fReports;
  Band fBand;
  bool fFailing = false;
  bool fBusy = false;
  std::atomic<bool> fClosing{false};

  // Worker thread only.
  KWeightingFilter fFilter;
  TruePeakMeter fTruePeak;
  std::vector<float> fBlock;
  int64_t fNextPosition = -1;  // expected position of the next frame measured
  // Live steps.
  int64_t fStepFill = 0;
  double fStepSum = 0;                   // energy of the step so far
  std::array<double, 30> fStepEnergy{};  // mean energy of the last 30 steps (3 s), a ring
  size_t fStepAt = 0;                    // where the next step's energy goes
  double fStepPeak = -HUGE_VAL;
  // The file's steps.
  int64_t fFileStepFill = 0;
  double fFileStepSum = 0;
  std::array<double, 30> fFileStepEnergy{};
  int64_t fFileSteps = 0;            // complete steps of the file
  int64_t fMinuteSteps = 0;          // of them in the current minute
  LoudnessHistogram fFileBlocks;     // 400 ms blocks of the file
  LoudnessHistogram fFileShortTerm;  // 3 s blocks of the file, one a second
  LoudnessHistogram fMinuteBlocks;   // 400 ms blocks of the minute
  bool fFileOpen = false;
  Event fFileEvent;
  LoudnessOfFile fFileValues;
  LoudnessOfMinute fMinuteValues;
  int64_t fFileFrames = 0;
  std::unique_ptr<TSimpleThread> fThread;
};

}  // namespace velloran::slots
