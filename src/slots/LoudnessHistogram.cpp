/*
 * Keeps loudness blocks as per-bin counts and energy sums, and derives gated loudness and loudness
 * range from them. Add places each block in a bin by its loudness and also adds it to a running
 * total. GatedLoudness and Range both set a relative threshold from the exact mean of all counted
 * energies. They then find the first bin at or above it with FirstBinAbove and read only the bins
 * from there up.
 */
#include "slots/LoudnessHistogram.h"

#include <algorithm>
#include <cmath>

namespace velloran::slots {

namespace {

constexpr double kLoudnessOffset = -0.691;

// Silence (energy 0 or less) maps to -infinity rather than to a finite loudness.
double LoudnessOf(double energy) {
  return energy > 0 ? 10.0 * std::log10(energy) + kLoudnessOffset : -HUGE_VAL;
}

// The inverse of LoudnessOf, used to turn the -70 LUFS absolute gate into an energy.
double EnergyOf(double loudness) {
  return std::pow(10.0, (loudness - kLoudnessOffset) / 10.0);
}

}  // namespace

LoudnessHistogram::LoudnessHistogram() : counts_(kBins, 0), sums_(kBins, 0.0) {}

void LoudnessHistogram::Add(double energy) {
  // Computed once, on first use, and shared by every histogram.
  static const double kGate = EnergyOf(kLowest);
  // The comparison is negated so that a NaN energy is rejected along with anything below the gate.
  if (!(energy >= kGate)) {
    return;
  }
  // Bin from loudness: -23 LUFS gives (-23 + 70) / 0.02 = 2350, and anything at or above +10 LUFS
  // is clamped into bin 3999.
  const double above = (LoudnessOf(energy) - kLowest) / kBinWidth;
  const size_t bin = std::min(static_cast<size_t>(std::max(above, 0.0)), kBins - 1);
  ++counts_[bin];
  sums_[bin] += energy;
  ++blocks_;
  total_ += energy;
}

void LoudnessHistogram::Clear() {
  // Skips the two 4000-entry fills when nothing has been added.
  if (blocks_ == 0) {
    return;
  }
  std::fill(counts_.begin(), counts_.end(), 0u);
  std::fill(sums_.begin(), sums_.end(), 0.0);
  blocks_ = 0;
  total_ = 0;
}

size_t LoudnessHistogram::FirstBinAbove(double energyThreshold) const {
  const double above = (LoudnessOf(energyThreshold) - kLowest) / kBinWidth;
  // Negated so that a zero threshold (loudness -infinity) or a NaN starts at bin 0.
  if (!(above > 0)) {
    return 0;
  }
  // The bin holding the threshold is counted whole.
  return std::min(static_cast<size_t>(above), kBins - 1);
}

double LoudnessHistogram::GatedLoudness() const {
  if (blocks_ == 0) {
    return -HUGE_VAL;
  }
  // The mean energy of all counted blocks times 0.1, which is 10 LU below that mean.
  const double threshold = total_ / static_cast<double>(blocks_) * std::pow(10.0, -10.0 / 10.0);
  uint64_t count = 0;
  double sum = 0;
  for (size_t bin = FirstBinAbove(threshold); bin < kBins; ++bin) {
    count += counts_[bin];
    sum += sums_[bin];
  }
  // The mean energy of the gated blocks is exact, because bins hold sums and not representatives.
  return count > 0 ? LoudnessOf(sum / static_cast<double>(count)) : -HUGE_VAL;
}

double LoudnessHistogram::Range() const {
  if (blocks_ == 0) {
    return 0.0;
  }
  // A factor of 0.01, which is 20 LU below the mean.
  const double threshold = total_ / static_cast<double>(blocks_) * std::pow(10.0, -20.0 / 10.0);
  const size_t first = FirstBinAbove(threshold);
  uint64_t gated = 0;
  for (size_t bin = first; bin < kBins; ++bin) {
    gated += counts_[bin];
  }
  if (gated == 0) {
    return 0.0;
  }
  // The block at a percentile of the gated ones, in ascending order; its bin's mean stands
  // for it.
  const auto at = [&](double percentile) {
    // Nearest-rank index, zero-based: with 21 gated blocks, 0.95 gives 20 * 0.95 + 0.5 = 19.5, so
    // 19, and 0.10 gives 2.5, so 2.
    const auto index = static_cast<uint64_t>(static_cast<double>(gated - 1) * percentile + 0.5);
    uint64_t seen = 0;
    for (size_t bin = first; bin < kBins; ++bin) {
      seen += counts_[bin];
      // The index is zero-based, so the bin that holds it is the first whose running count exceeds
      // it.
      if (seen > index) {
        return sums_[bin] / counts_[bin];
      }
    }
    return sums_[kBins - 1] / std::max<uint32_t>(counts_[kBins - 1], 1);
  };
  return LoudnessOf(at(0.95)) - LoudnessOf(at(0.10));
}

}  // namespace velloran::slots
