#pragma once
// TruePeakMeter: the true peak of interleaved stereo float audio, as loudness meters define it:
// the signal oversampled (four times below 96 kHz, twice below 192 kHz, as it is above that) by
// a 49-tap Hann-windowed sinc, and the largest magnitude of the result per channel. It is the
// interpolation libebur128 uses for its true peak, computed for all phases and both channels
// of a frame at once (eight vector lanes) instead of one product at a time: the true peak was
// most of a slot's measuring cost.
//
// Thread contract: one thread at a time (the loudness worker); no lock, no allocation after
// construction.
#include <cstddef>
#include <cstdint>

namespace velloran::slots {

class TruePeakMeter {
 public:
  explicit TruePeakMeter(uint32_t sampleRate);

  // The true peak of the frames, per channel (linear, at least each channel's sample peak).
  // Consecutive calls continue one signal: the interpolation keeps the frames before.
  void Process(const float* frames, size_t count, double* left, double* right);

 private:
  static constexpr int kTaps = 49;
  static constexpr int kLanes = 8;       // phases (at most 4) x channels (2)
  static constexpr int kMaxDepth = 25;   // taps per phase (twice oversampled; 13 at four times)
  static constexpr size_t kChunk = 256;  // frames interpolated per pass

  // Interpolates the n frames after the history in spread_, raising peak[lane].
  template <int kDepth>
  void Interpolate(size_t n, float* peak);

  int depth_ = 1;  // taps per phase (1: no oversampling, the samples themselves)
  // coefficient_[k][lane]: the weight of the frame k frames back in the lane's phase (lane =
  // 2 x phase + channel); unused lanes are zero.
  alignas(32) float coefficient_[kMaxDepth][kLanes] = {};
  // The frames of a pass, each spread over the lanes (left, right, left, right ...), after the
  // depth_ - 1 frames before them.
  alignas(32) float spread_[kMaxDepth - 1 + kChunk][kLanes] = {};
};

}  // namespace velloran::slots
