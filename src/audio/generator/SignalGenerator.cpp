#include "audio/generator/SignalGenerator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#include "audio/engine/SampleConvert.h"
#include "core/Clock.h"
#include "core/RealTimePriority.h"
#include "core/SimpleThread.h"

namespace velloran::audio::generator {

namespace {

uint32_t ClampRate(uint32_t rate) {
  return std::clamp<uint32_t>(rate, 1, 384000);
}

}  // namespace

SignalGenerator::SignalGenerator(SignalKind kind, uint32_t rate, bool sixteenBit, Callback callback,
                                 void* user)
    : kind_(kind),
      rate_(ClampRate(rate)),
      sixteenBit_(sixteenBit),
      callback_(callback),
      user_(user),
      blockFrames_(std::max<uint32_t>(1, rate_ * kBlockMs / 1000)) {
  block_.resize(static_cast<size_t>(blockFrames_) * kChannels * (sixteenBit_ ? 2 : 4));
}

SignalGenerator::~SignalGenerator() {
  Stop();
}

bool SignalGenerator::ParseKind(const std::string& text, SignalKind& kind) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "tone") {
    kind = SignalKind::Tone;
  } else if (lower == "silence") {
    kind = SignalKind::Silence;
  } else if (lower == "ramp") {
    kind = SignalKind::Ramp;
  } else {
    return false;
  }
  return true;
}

void SignalGenerator::SetToneProgram(std::vector<ToneStep> steps) {
  std::lock_guard<std::mutex> lock(programMutex_);
  program_ = std::move(steps);
}

void SignalGenerator::Start(bool ownThread) {
  Stop();
  startTick_ = TickCount64();
  ppm_ = clockErrorPpm_.load();
  programEnds_.clear();
  programAmplitudes_.clear();
  if (kind_ == SignalKind::Tone) {
    std::lock_guard<std::mutex> lock(programMutex_);
    // The step boundaries from the accumulated time, so rounding never adds up over the steps.
    double seconds = 0;
    for (const ToneStep& step : program_) {
      seconds += std::max(step.seconds, 0.0);
      programEnds_.push_back(static_cast<uint64_t>(std::llround(seconds * rate_)));
      programAmplitudes_.push_back(std::pow(10.0, step.levelDb / 20.0));
    }
  }
  delivered_.store(0, std::memory_order_relaxed);
  if (ownThread) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = false;
    }
    thread_ = std::thread([this] { ThreadMain(); });
  }
}

void SignalGenerator::Stop() {
  if (!thread_.joinable()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SignalGenerator::ThreadMain() {
  // The generator is the capture thread of a device without a buffer of its own: the slots'
  // inputs hold only their priming level (a quarter of a second) of its output, and the pull
  // threads take audio by the clock whether it has come or not. Left at normal priority, the
  // generator waits behind every busy normal thread (a start of hundreds of slots, other
  // programs) and each input it feeds runs dry although no audio was missing. Even level with
  // the pull threads it is not enough: when the machine stalls (a virtual machine's core held
  // by its host), every timer is due at once, and a pull thread that runs first takes the
  // stall's length from an input the generator has not filled yet. So it runs one step above
  // the pull threads' time-critical priority (below an audio server's threads), as a sound
  // card's capture comes before its readers, and re-applies it when that priority moves. A
  // pass is short and never blocks.
  uint32_t priorityGeneration = RealTimePriorityGeneration() - 1;  // applied on the first pass
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    lock.unlock();
    if (const uint32_t now = RealTimePriorityGeneration(); now != priorityGeneration) {
      priorityGeneration = now;
      SetCurrentThreadPriority(ThreadPriority::TimeCritical);
      SetCurrentThreadAboveTimeCritical();  // where granted; else time-critical as set
    }
    Pump();
    lock.lock();
    wake_.wait_for(lock, std::chrono::milliseconds(kPassIntervalMs), [this] { return stop_; });
  }
}

uint64_t SignalGenerator::Due() const {
  const uint64_t now = TickCount64();
  const uint64_t elapsed = now > startTick_ ? now - startTick_ : 0;
  const uint64_t base = elapsed * rate_;
  return ppm_ == 0 ? base / 1000
                   : static_cast<uint64_t>(static_cast<long double>(base) * (1e6L + ppm_) / 1e9L);
}

uint64_t SignalGenerator::SkipDue() {
  const uint64_t due = Due();
  const uint64_t done = delivered_.load(std::memory_order_relaxed);
  if (due <= done) {
    return 0;
  }
  delivered_.store(due, std::memory_order_relaxed);
  return due - done;
}

uint64_t SignalGenerator::Pump() {
  const uint64_t due = Due();
  uint64_t done = delivered_.load(std::memory_order_relaxed);
  const uint64_t first = done;
  while (done < due) {
    const auto frames = static_cast<uint32_t>(std::min<uint64_t>(due - done, blockFrames_));
    Fill(done, frames);
    callback_(block_.data(), frames * kChannels * (sixteenBit_ ? 2u : 4u), user_);
    done += frames;
    delivered_.store(done, std::memory_order_relaxed);
  }
  return done - first;
}

void SignalGenerator::Fill(uint64_t firstFrame, uint32_t frames) {
  const size_t samples = static_cast<size_t>(frames) * kChannels;
  if (kind_ == SignalKind::Silence) {
    std::memset(block_.data(), 0, samples * (sixteenBit_ ? 2 : 4));
    return;
  }
  auto* out16 = reinterpret_cast<int16_t*>(block_.data());
  auto* outF = reinterpret_cast<float*>(block_.data());
  static const double kAmplitude = std::pow(10.0, kToneLevelDb / 20.0);
  double amplitude = kAmplitude;
  // The program's step that holds the first frame (the steps' count when it is over).
  size_t step =
      static_cast<size_t>(std::upper_bound(programEnds_.begin(), programEnds_.end(), firstFrame) -
                          programEnds_.begin());
  for (uint32_t i = 0; i < frames; ++i) {
    const uint64_t frame = firstFrame + i;
    int16_t v16 = 0;
    float vF = 0.0f;
    if (!programEnds_.empty()) {
      while (step < programEnds_.size() && frame >= programEnds_[step]) {
        ++step;
      }
      amplitude = step < programEnds_.size() ? programAmplitudes_[step] : 0.0;
    }
    if (kind_ == SignalKind::Ramp) {
      v16 = RampValue(frame);
      vF = Pcm16ToFloat(v16);
    } else {
      // Phase from the absolute frame number (modulo one second), so it never drifts.
      const uint64_t cycles = (frame % rate_) * static_cast<uint64_t>(kToneFrequency);
      const double phase =
          2.0 * std::numbers::pi * static_cast<double>(cycles % rate_) / static_cast<double>(rate_);
      const double v = amplitude * std::sin(phase);
      vF = static_cast<float>(v);
      v16 = FloatToPcm16(vF);
    }
    if (sixteenBit_) {
      out16[i * 2] = v16;
      out16[i * 2 + 1] = v16;
    } else {
      outF[i * 2] = vF;
      outF[i * 2 + 1] = vF;
    }
  }
}

}  // namespace velloran::audio::generator
