// The generator's signals and its pacing by the program's clock.
#include "audio/generator/SignalGenerator.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "core/SimpleThread.h"
#include "support/WaitUntil.h"

namespace velloran::audio::generator {
namespace {

struct Collected {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> blockLengths;
};

void Collect(const void* buffer, uint32_t length, void* user) {
  auto* c = static_cast<Collected*>(user);
  const auto* p = static_cast<const uint8_t*>(buffer);
  c->bytes.insert(c->bytes.end(), p, p + length);
  c->blockLengths.push_back(length);
}

class SignalGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<ManualClock>();
    SetClock(clock_);
  }
  void TearDown() override { SetClock(nullptr); }

  // Samples of channel `channel` as float, whatever the format.
  static std::vector<float> Channel(const Collected& c, bool sixteenBit, int channel) {
    std::vector<float> out;
    const size_t sampleBytes = sixteenBit ? 2 : 4;
    for (size_t i = channel * sampleBytes; i + sampleBytes <= c.bytes.size();
         i += 2 * sampleBytes) {
      if (sixteenBit) {
        int16_t v;
        std::memcpy(&v, &c.bytes[i], 2);
        out.push_back(static_cast<float>(v) / 32768.0f);
      } else {
        float v;
        std::memcpy(&v, &c.bytes[i], 4);
        out.push_back(v);
      }
    }
    return out;
  }

  std::shared_ptr<ManualClock> clock_;
};

TEST_F(SignalGeneratorTest, RampStepsByOnePerFrameAndWrapsInBothFormats) {
  for (bool sixteenBit : {true, false}) {
    SCOPED_TRACE(sixteenBit ? "16-bit" : "float");
    Collected c;
    SignalGenerator gen(SignalKind::Ramp, 48000, sixteenBit, &Collect, &c);
    gen.Start(false);
    // 1.5 s in uneven steps: 72000 frames, past one wrap of the 16-bit ramp (65536).
    for (int i = 0; i < 100; ++i) {
      clock_->Advance(15);
      gen.Pump();
    }
    const auto left = Channel(c, sixteenBit, 0);
    const auto right = Channel(c, sixteenBit, 1);
    ASSERT_EQ(left.size(), 72000u);
    ASSERT_EQ(left, right);
    for (size_t n = 0; n < left.size(); ++n) {
      const float expected = static_cast<float>(SignalGenerator::RampValue(n)) / 32768.0f;
      ASSERT_EQ(left[n], expected) << "frame " << n;
    }
    EXPECT_EQ(left[32767], 32767.0f / 32768.0f);
    EXPECT_EQ(left[32768], -1.0f);  // wraps from 32767 to -32768
  }
}

TEST_F(SignalGeneratorTest, ToneIsOneKilohertzAtMinus18dBFS) {
  for (bool sixteenBit : {true, false}) {
    SCOPED_TRACE(sixteenBit ? "16-bit" : "float");
    Collected c;
    SignalGenerator gen(SignalKind::Tone, 44100, sixteenBit, &Collect, &c);
    gen.Start(false);
    clock_->Advance(1000);
    gen.Pump();
    const auto left = Channel(c, sixteenBit, 0);
    ASSERT_EQ(left.size(), 44100u);
    EXPECT_EQ(left, Channel(c, sixteenBit, 1));
    double peak = 0;
    double sumSquares = 0;
    int upwardCrossings = 0;
    for (size_t n = 0; n < left.size(); ++n) {
      peak = std::max(peak, std::fabs(static_cast<double>(left[n])));
      sumSquares += static_cast<double>(left[n]) * left[n];
      if (n > 0 && left[n - 1] < 0 && left[n] >= 0) {
        ++upwardCrossings;
      }
    }
    EXPECT_NEAR(20 * std::log10(peak), -18.0, 0.05);
    EXPECT_NEAR(20 * std::log10(std::sqrt(sumSquares / left.size())), -18.0 - 3.01, 0.05);
    EXPECT_NEAR(upwardCrossings, 1000, 1);
  }
}

// A tone program changes the level at the frame its accumulated time rounds to, inside a block
// as well as between blocks, keeps the sine's phase across the change and ends in silence. It
// reaches only tone generators started while it is set.
TEST_F(SignalGeneratorTest, ToneProgramStepsAtItsFramesAndThenFallsSilent) {
  struct Restore {
    ~Restore() { SignalGenerator::SetToneProgram({}); }
  } restore;
  // Step ends at 445.41, 1336.23 and 1556.73 frames: 445, 1336 and 1557.
  SignalGenerator::SetToneProgram({{-6, 0.0101}, {-20, 0.0202}, {-40, 0.005}});
  Collected c;
  SignalGenerator gen(SignalKind::Tone, 44100, false, &Collect, &c);
  gen.Start(false);
  Collected ramp;
  SignalGenerator rampGen(SignalKind::Ramp, 44100, true, &Collect, &ramp);
  rampGen.Start(false);
  for (int i = 0; i < 10; ++i) {  // 7 ms passes: blocks of 308 or 309 frames
    clock_->Advance(7);
    gen.Pump();
    rampGen.Pump();
  }
  const auto left = Channel(c, false, 0);
  ASSERT_EQ(left.size(), 3087u);
  EXPECT_EQ(left, Channel(c, false, 1));
  const struct {
    size_t from, to;
    double levelDb;
  } stretches[] = {{0, 445, -6}, {445, 1336, -20}, {1336, 1557, -40}, {1557, 3087, -HUGE_VAL}};
  for (const auto& stretch : stretches) {
    const double amplitude = std::pow(10.0, stretch.levelDb / 20.0);
    for (size_t n = stretch.from; n < stretch.to; ++n) {
      const double expected = amplitude * std::sin(2.0 * std::numbers::pi *
                                                   static_cast<double>(n * 1000 % 44100) / 44100.0);
      ASSERT_NEAR(left[n], expected, 1e-6) << "frame " << n;
    }
  }
  const auto rampLeft = Channel(ramp, true, 0);
  ASSERT_EQ(rampLeft.size(), 3087u);
  EXPECT_EQ(rampLeft[1000], 1000.0f / 32768.0f);

  // Cleared, the next tone is the steady one again.
  SignalGenerator::SetToneProgram({});
  Collected steady;
  SignalGenerator steadyGen(SignalKind::Tone, 44100, false, &Collect, &steady);
  steadyGen.Start(false);
  clock_->Advance(100);
  steadyGen.Pump();
  const auto samples = Channel(steady, false, 0);
  EXPECT_NEAR(20 * std::log10(*std::max_element(samples.begin(), samples.end())), -18.0, 0.01);
}

TEST_F(SignalGeneratorTest, SilenceIsDigitalZero) {
  Collected c;
  SignalGenerator gen(SignalKind::Silence, 48000, false, &Collect, &c);
  gen.Start(false);
  clock_->Advance(100);
  gen.Pump();
  ASSERT_EQ(c.bytes.size(), 4800u * 2 * 4);
  EXPECT_TRUE(std::all_of(c.bytes.begin(), c.bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(SignalGeneratorTest, DeliversExactlyWhatTheClockSaysIsDueInBlocksOfAtMost20ms) {
  Collected c;
  SignalGenerator gen(SignalKind::Ramp, 44100, true, &Collect, &c);
  gen.Start(false);
  EXPECT_EQ(gen.Pump(), 0u);  // no time has passed
  // 7 ms steps at 44.1 kHz: 308.7 frames each; rounding must not accumulate.
  for (int i = 1; i <= 1000; ++i) {
    clock_->Advance(7);
    gen.Pump();
    ASSERT_EQ(gen.FramesDelivered(), static_cast<uint64_t>(i) * 7 * 44100 / 1000);
  }
  // A long gap is caught up in 20 ms blocks (882 frames).
  c.blockLengths.clear();
  clock_->Advance(1000);
  EXPECT_EQ(gen.Pump(), 44100u);
  for (uint32_t length : c.blockLengths) {
    EXPECT_LE(length, 882u * 4);
  }
  EXPECT_EQ(c.blockLengths.size(), 50u);
}

// The scheduling a thread is running with: policy, real-time priority and nice value.
struct Scheduling {
  int policy = -1;
  int priority = -1;
  int nice = 0;
};

Scheduling CurrentScheduling() {
  Scheduling s;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &s.policy, &param);
  s.priority = param.sched_priority;
  s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return s;
}

TEST(SignalGeneratorThread, RunsJustAboveThePullThreadsTimeCriticalPriority) {
  // The slots' inputs hold only a quarter of a second of the generator's output: its thread
  // must not wait behind normal threads, nor behind the pull threads that read it when all
  // are due at once. Where the system grants SCHED_FIFO it runs one step above what a
  // time-critical thread gets; else as a time-critical thread (the strongest nice value).
  Scheduling timeCritical;
  std::thread probe([&] {
    SetCurrentThreadPriority(ThreadPriority::TimeCritical);
    timeCritical = CurrentScheduling();
  });
  probe.join();
  struct Seen {
    std::atomic<bool> done{false};
    Scheduling scheduling;
  } seen;
  SignalGenerator gen(
      SignalKind::Tone, 48000, true,
      [](const void*, uint32_t, void* user) {
        auto* s = static_cast<Seen*>(user);
        if (!s->done.load()) {
          s->scheduling = CurrentScheduling();
          s->done.store(true);
        }
      },
      &seen);
  gen.Start(true);
  ASSERT_TRUE(test::WaitUntil([&] { return seen.done.load(); }));
  gen.Stop();
  EXPECT_EQ(seen.scheduling.policy, timeCritical.policy);
  EXPECT_EQ(seen.scheduling.nice, timeCritical.nice);
  if (timeCritical.policy == SCHED_FIFO) {
    EXPECT_EQ(seen.scheduling.priority,
              std::min(timeCritical.priority + 1, sched_get_priority_max(SCHED_FIFO)));
  } else {
    EXPECT_EQ(seen.scheduling.priority, timeCritical.priority);
  }
}

TEST(SignalGeneratorKind, ParsesNamesIgnoringCase) {
  SignalKind kind{};
  EXPECT_TRUE(SignalGenerator::ParseKind("TONE", kind));
  EXPECT_EQ(kind, SignalKind::Tone);
  EXPECT_TRUE(SignalGenerator::ParseKind("ramp", kind));
  EXPECT_EQ(kind, SignalKind::Ramp);
  EXPECT_FALSE(SignalGenerator::ParseKind("noise", kind));
}

}  // namespace
}  // namespace velloran::audio::generator
