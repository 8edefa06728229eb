#include "slots/TruePeakMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velloran::slots {

TruePeakMeter::TruePeakMeter(uint32_t sampleRate) {
  const int factor = sampleRate < 96000 ? 4 : sampleRate < 192000 ? 2 : 1;
  if (factor == 1) {
    coefficient_[0][0] = coefficient_[0][1] = 1.0f;  // the samples themselves
    return;
  }
  depth_ = (kTaps + factor - 1) / factor;
  constexpr double kPi = 3.14159265358979323846;
  for (int j = 0; j < kTaps; ++j) {
    const double m = j - (kTaps - 1) / 2.0;
    double c = 1.0;
    if (std::fabs(m) > 1e-9) {
      c = std::sin(m * kPi / factor) / (m * kPi / factor);
    }
    c *= 0.5 * (1.0 - std::cos(2.0 * kPi * j / (kTaps - 1)));  // Hann window
    const int phase = j % factor;
    const int back = j / factor;
    coefficient_[back][2 * phase] = static_cast<float>(c);
    coefficient_[back][2 * phase + 1] = static_cast<float>(c);
  }
}

namespace {

// Four lanes of floats (GCC and clang vector extension: one SSE register on x86-64).
using Lanes4 = float __attribute__((vector_size(16)));

Lanes4 Load(const float* p) {
  Lanes4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

Lanes4 Magnitude(Lanes4 v) {
  return v < 0 ? -v : v;
}

Lanes4 Larger(Lanes4 a, Lanes4 b) {
  return a > b ? a : b;
}

}  // namespace

template <int kDepth>
void TruePeakMeter::Interpolate(size_t n, float* peak) {
  // Two frames side by side, each as two groups of four lanes: four sums that do not wait for
  // each other's additions.
  const size_t history = kDepth - 1;
  Lanes4 high0 = Load(peak);
  Lanes4 high1 = Load(peak + 4);
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    Lanes4 a0 = {};
    Lanes4 a1 = {};
    Lanes4 b0 = {};
    Lanes4 b1 = {};
    for (int k = 0; k < kDepth; ++k) {
      const Lanes4 c0 = Load(coefficient_[k]);
      const Lanes4 c1 = Load(coefficient_[k] + 4);
      const float* x = spread_[history + i - static_cast<size_t>(k)];
      const float* y = spread_[history + i + 1 - static_cast<size_t>(k)];
      a0 += c0 * Load(x);
      a1 += c1 * Load(x + 4);
      b0 += c0 * Load(y);
      b1 += c1 * Load(y + 4);
    }
    high0 = Larger(high0, Larger(Magnitude(a0), Magnitude(b0)));
    high1 = Larger(high1, Larger(Magnitude(a1), Magnitude(b1)));
  }
  for (; i < n; ++i) {
    Lanes4 a0 = {};
    Lanes4 a1 = {};
    for (int k = 0; k < kDepth; ++k) {
      const float* x = spread_[history + i - static_cast<size_t>(k)];
      a0 += Load(coefficient_[k]) * Load(x);
      a1 += Load(coefficient_[k] + 4) * Load(x + 4);
    }
    high0 = Larger(high0, Magnitude(a0));
    high1 = Larger(high1, Magnitude(a1));
  }
  std::memcpy(peak, &high0, sizeof high0);
  std::memcpy(peak + 4, &high1, sizeof high1);
}

void TruePeakMeter::Process(const float* frames, size_t count, double* left, double* right) {
  alignas(32) float peak[kLanes] = {};
  float samplePeak[2] = {0.0f, 0.0f};
  const int history = depth_ - 1;
  while (count > 0) {
    const size_t n = std::min(count, kChunk);
    for (size_t i = 0; i < n; ++i) {
      const float l = frames[2 * i];
      const float r = frames[2 * i + 1];
      samplePeak[0] = std::max(samplePeak[0], std::fabs(l));
      samplePeak[1] = std::max(samplePeak[1], std::fabs(r));
      float* lanes = spread_[history + i];
      for (int lane = 0; lane < kLanes; lane += 2) {
        lanes[lane] = l;
        lanes[lane + 1] = r;
      }
    }
    switch (depth_) {
      case 13:  // four times (below 96 kHz)
        Interpolate<13>(n, peak);
        break;
      case 25:  // twice
        Interpolate<25>(n, peak);
        break;
      default:
        Interpolate<1>(n, peak);
        break;
    }
    // The last frames are the next pass's history.
    std::memmove(spread_, spread_[n], sizeof(spread_[0]) * static_cast<size_t>(history));
    frames += 2 * n;
    count -= n;
  }
  float l = samplePeak[0];
  float r = samplePeak[1];
  for (int lane = 0; lane < kLanes; lane += 2) {
    l = std::max(l, peak[lane]);
    r = std::max(r, peak[lane + 1]);
  }
  *left = l;
  *right = r;
}

}  // namespace velloran::slots
