// The true peak against libebur128's own on the same audio, block by block: inter-sample peaks
// (a quarter-rate sine between its samples, a square wave's overshoot), noise and a lone
// impulse, at the rates of each oversampling factor, in blocks of awkward sizes so that the
// interpolation's memory carries over between calls.
#include "slots/TruePeakMeter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace velloran::slots {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> Signal(uint32_t rate, double seconds,
                          const std::function<float(size_t, int)>& f) {
  std::vector<float> samples(2 * static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < samples.size() / 2; ++i) {
    samples[2 * i] = f(i, 0);
    samples[2 * i + 1] = f(i, 1);
  }
  return samples;
}

TEST(TruePeakMeterTest, AgreesWithLibebur128BlockByBlock) {
  uint32_t noise = 12345;
  const auto random = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(noise)) / 2147483648.0f;
  };
  const struct {
    const char* name;
    std::function<float(size_t, int)> sample;
    bool betweenSamples = false;  // its top lies half a step between two samples
  } signals[] = {
      {"quarter-rate sine between its samples",
       [](size_t i, int c) {
         return static_cast<float>((c == 0 ? 0.5 : 0.25) * std::sin(kPi / 2 * i + kPi / 4));
       },
       true},
      {"square wave",
       [](size_t i, int c) { return (i / 4) % 2 == 0 ? 0.8f : (c == 0 ? -0.8f : 0.f); }},
      {"noise", [&random](size_t, int) { return 0.9f * random(); }},
      {"lone impulse", [](size_t i, int c) { return i == 1000 && c == 1 ? 1.0f : 0.0f; }},
  };
  for (const uint32_t rate : {44100u, 48000u, 96000u, 192000u}) {
    for (const auto& signal : signals) {
      SCOPED_TRACE(std::string(signal.name) + " at " + std::to_string(rate));
      const std::vector<float> audio = Signal(rate, 0.5, signal.sample);
      TruePeakMeter meter(rate);
      ebur128_state* reference = ebur128_init(2, rate, EBUR128_MODE_TRUE_PEAK);
      ASSERT_NE(reference, nullptr);
      double highest = 0;
      double highestSample = 0;
      size_t at = 0;
      for (const size_t block : {1u, 333u, 4800u, 7u, 1000000u}) {
        const size_t n = std::min(block, audio.size() / 2 - at);
        if (n == 0) {
          break;
        }
        double left = 0;
        double right = 0;
        meter.Process(audio.data() + 2 * at, n, &left, &right);
        ebur128_add_frames_float(reference, audio.data() + 2 * at, n);
        double expected[2] = {0, 0};
        ebur128_prev_true_peak(reference, 0, &expected[0]);
        ebur128_prev_true_peak(reference, 1, &expected[1]);
        EXPECT_NEAR(left, expected[0], 1e-5 + 1e-5 * expected[0]) << "block at " << at;
        EXPECT_NEAR(right, expected[1], 1e-5 + 1e-5 * expected[1]) << "block at " << at;
        highest = std::max(highest, left);
        for (size_t i = at; i < at + n; ++i) {
          highestSample = std::max(highestSample, static_cast<double>(std::fabs(audio[2 * i])));
        }
        at += n;
      }
      ebur128_destroy(&reference);
      EXPECT_GE(highest, highestSample);
      if (rate < 96000 && signal.betweenSamples) {
        // Half a step between the samples, the sine's top is 3 dB above them (and the
        // interpolation's gain at a quarter of the rate adds a tenth of a decibel).
        const double above = 20 * std::log10(highest / highestSample);
        EXPECT_GT(above, 2.9);
        EXPECT_LT(above, 3.2);
      }
    }
  }
}

}  // namespace
}  // namespace velloran::slots
