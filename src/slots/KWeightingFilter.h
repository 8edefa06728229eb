#pragma once
// KWeightingFilter: the K-weighting of loudness measurement (a high-shelf that lifts the
// presence range by about 4 dB, then a high-pass below about 38 Hz, as one fourth-order filter
// with the coefficients libebur128 derives for the sample rate), applied to interleaved stereo
// float audio, and the energy of the result: the sum over the frames of the squared left and
// right outputs. Loudness is 10 log10 of that energy per frame, less 0.691.
//
// A slot's audio is filtered once here, and every measurement (the live momentary and
// short-term values, a file's and a minute's gated loudness, the loudness range) is made from
// the energies of the stretches it needs, instead of filtering the same audio once for each.
//
// Thread contract: one thread at a time (the loudness worker); no lock, no allocation.
#include <cstddef>
#include <cstdint>

namespace velloran::slots {

class KWeightingFilter {
 public:
  explicit KWeightingFilter(uint32_t sampleRate);

  // Filters count frames (continuing the signal of the calls before) and returns the sum of the
  // squares of both channels' outputs.
  double Energy(const float* frames, size_t count);

 private:
  double b_[5] = {};
  double a_[5] = {};
  // The filter's state per channel (transposed direct form II).
  double state_[2][4] = {};
};

}  // namespace velloran::slots
