#include "slots/KWeightingFilter.h"

#include <cfloat>
#include <cmath>

namespace velloran::slots {

KWeightingFilter::KWeightingFilter(uint32_t sampleRate) {
  const double rate = sampleRate > 0 ? static_cast<double>(sampleRate) : 48000.0;
  // The shelf: the analogue prototype's corner, gain and quality, bilinear at this rate.
  double f0 = 1681.974450955533;
  const double gain = 3.999843853973347;
  double q = 0.7071752369554196;
  double k = std::tan(M_PI * f0 / rate);
  const double vh = std::pow(10.0, gain / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  const double a0 = 1.0 + k / q + k * k;
  const double pb[3] = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                        (vh - vb * k / q + k * k) / a0};
  const double pa[3] = {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
  // The high-pass.
  f0 = 38.13547087602444;
  q = 0.5003270373238773;
  k = std::tan(M_PI * f0 / rate);
  const double rb[3] = {1.0, -2.0, 1.0};
  const double ra[3] = {1.0, 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k),
                        (1.0 - k / q + k * k) / (1.0 + k / q + k * k)};
  // Both in one: the products of their polynomials.
  b_[0] = pb[0] * rb[0];
  b_[1] = pb[0] * rb[1] + pb[1] * rb[0];
  b_[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
  b_[3] = pb[1] * rb[2] + pb[2] * rb[1];
  b_[4] = pb[2] * rb[2];
  a_[0] = pa[0] * ra[0];
  a_[1] = pa[0] * ra[1] + pa[1] * ra[0];
  a_[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
  a_[3] = pa[1] * ra[2] + pa[2] * ra[1];
  a_[4] = pa[2] * ra[2];
}

double KWeightingFilter::Energy(const float* frames, size_t count) {
  // Both channels side by side in the lanes of one vector.
  using Pair = double __attribute__((vector_size(16)));
  const double b0 = b_[0], b1 = b_[1], b2 = b_[2], b3 = b_[3], b4 = b_[4];
  const double a1 = a_[1], a2 = a_[2], a3 = a_[3], a4 = a_[4];
  Pair s1 = {state_[0][0], state_[1][0]};
  Pair s2 = {state_[0][1], state_[1][1]};
  Pair s3 = {state_[0][2], state_[1][2]};
  Pair s4 = {state_[0][3], state_[1][3]};
  Pair sum = {0.0, 0.0};
  for (size_t i = 0; i < count; ++i) {
    const Pair x = {static_cast<double>(frames[2 * i]), static_cast<double>(frames[2 * i + 1])};
    const Pair y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y + s3;
    s3 = b3 * x - a3 * y + s4;
    s4 = b4 * x - a4 * y;
    sum += y * y;
  }
  // A state decaying in silence is set to zero before it turns denormal (and slow).
  const Pair* states[4] = {&s1, &s2, &s3, &s4};
  for (int j = 0; j < 4; ++j) {
    for (int c = 0; c < 2; ++c) {
      const double v = (*states[j])[c];
      state_[c][j] = std::fabs(v) < DBL_MIN ? 0.0 : v;
    }
  }
  return sum[0] + sum[1];
}

}  // namespace velloran::slots
