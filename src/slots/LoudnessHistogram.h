#pragma once
// LoudnessHistogram: the blocks of a loudness measurement (their mean-square energies), kept in
// bins of 0.02 LU between -70 LUFS (the absolute gate: quieter blocks are not counted) and
// +10 LUFS (louder blocks go to the top bin), each bin with its count and the sum of its
// energies, so an hour or a day of blocks takes the same small, fixed room. From it:
// - the gated (integrated) loudness of 400 ms blocks: the mean of the blocks no more than 10 LU
//   below the mean of all counted blocks;
// - the loudness range of 3 s blocks: the spread between the 10th and the 95th percentile of
//   the blocks no more than 20 LU below their mean.
// The mean energies are exact; the relative gate and the percentiles are placed to the bin.
//
// Thread contract: plain value; one thread at a time.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velloran::slots {

class LoudnessHistogram {
 public:
  LoudnessHistogram();

  // Counts a block of this energy (nothing below the absolute gate).
  void Add(double energy);
  void Clear();
  bool Empty() const { return blocks_ == 0; }

  // LUFS; -infinity when no block is counted.
  double GatedLoudness() const;
  // LU; 0 when no block is counted.
  double Range() const;

 private:
  static constexpr double kLowest = -70.0;  // LUFS
  static constexpr double kHighest = 10.0;
  static constexpr double kBinWidth = 0.02;  // LU
  static constexpr size_t kBins = 4000;      // (kHighest - kLowest) / kBinWidth

  // The first bin whose blocks are counted by a relative gate this far below the mean.
  size_t FirstBinAbove(double energyThreshold) const;

  std::vector<uint32_t> counts_;
  std::vector<double> sums_;
  uint64_t blocks_ = 0;
  double total_ = 0;
};

}  // namespace velloran::slots
