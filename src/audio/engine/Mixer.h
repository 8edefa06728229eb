#pragma once
// A mixer: a float channel at its own rate and channel count that never stops. Each pull
// renders every source (converted to the mixer's format, see MixerInput), sums them, runs the
// processing chain and counts the bytes produced. Without sources, or when a source runs dry,
// the output is silence.
//
// Thread contract:
// - GetData: the pulling thread. It takes no lock and allocates nothing (scratch is sized at
//   construction; blocks are at most kBlockFrames frames). One pass runs at a time: a pull that
//   finds another pass running (another thread, or a DSP reading its own mixer) returns
//   kReentered at once instead of waiting.
// - AddSource/RemoveSource/RemoveAll/Chain() changes: any control thread; they publish a new
//   source list and wait for the running pass to end, so a removed source is no longer read
//   when they return (not from inside a DSP callback of this mixer, where they do not wait).
// - Position/Format: any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/engine/Channel.h"
#include "audio/engine/DriftController.h"
#include "audio/engine/EffectChain.h"
#include "audio/engine/MixerInput.h"
#include "audio/engine/SnapshotCell.h"

namespace velloran::audio::engine {

class Mixer final : public Channel, public std::enable_shared_from_this<Mixer> {
 public:
  static constexpr size_t kBlockFrames = 4096;

  Mixer(uint32_t rate, uint32_t channels, uint32_t flags);

  // Attaches a source (fails when it is attached elsewhere or its format is unusable).
  enum class AddResult { kOk, kAlready, kFormat };
  AddResult AddSource(const std::shared_ptr<MixerSource>& source);
  bool RemoveSource(const MixerSource* source);
  void RemoveAll();
  size_t SourceCount() const;
  // The largest LatencySeconds of the attached sources: how long before it is rendered a frame
  // of the input was captured (0 without a paced source; -1 while a paced source has not been
  // measured yet). Control threads.
  double InputLatencySeconds() const;
  // Where the capture clock stood at the end of the last pass: the output frame rendered next
  // and when the audio in it was captured (TickCount64 milliseconds, with a fraction; with
  // several sources, the earliest). The frame captured at tick t is then rendered as output
  // frame frame + (t - captureMs) * rate / 1000, for as long as the sources' latency holds.
  // False while a source primes or has run dry. Any thread (never blocks the pull).
  struct CaptureAnchor {
    uint64_t frame = 0;
    double captureMs = 0.0;
  };
  bool LastCaptureAnchor(CaptureAnchor* anchor) const noexcept;

  // The frame at which one file hands over to the next (encoders that follow it, see
  // Encoder::FollowMixerCut). A control thread requests it and may move it while the pull has
  // not reached it; the pull adopts a request at the start of a block, so every encoder sees
  // the same cut within a block. A request that comes after the handover has happened is not
  // adopted; one that names a frame already rendered hands over at the next block's first frame.
  static constexpr uint64_t kNoCut = UINT64_MAX;
  void RequestCut(uint64_t frame) noexcept {
    requestedCut_.store(frame, std::memory_order_release);
  }
  // The cut in force (kNoCut before the pull adopted a request). Any thread.
  uint64_t EffectiveCut() const noexcept { return effectiveCut_.load(std::memory_order_acquire); }
  // The cut for the block being rendered: the pull thread, inside a pass (encoders' intake).
  uint64_t BlockCut() const noexcept { return blockCut_; }

  // Drift-control settings for sources added from now on.
  void SetDriftSettings(const DriftController::Settings& settings);

  // Fills bytes (rounded down to whole frames) of float output; returns the bytes written, or
  // kReentered while a pass of this mixer runs (a DSP reading its mixer, or a second puller).
  // handle: this mixer's handle, passed to DSP callbacks.
  static constexpr size_t kReentered = static_cast<size_t>(-1);
  size_t GetData(void* buffer, size_t bytes, uint32_t handle) noexcept;
  uint64_t Position() const noexcept { return position_.load(std::memory_order_acquire); }

  EffectChain& Chain() noexcept { return chain_; }

  // Observation for tests and diagnostics (call between pulls).
  const MixerInput* InputFor(const MixerSource* source) const;

 private:
  using Inputs = std::vector<std::shared_ptr<MixerInput>>;
  void Render(float* out, size_t frames, uint32_t handle) noexcept;
  // Takes up a requested cut before the block that starts at output frame first.
  void AdoptCut(uint64_t first) noexcept;

  std::atomic<bool> pulling_{false};  // a pass is running
  mutable std::mutex writeMutex_;
  DriftController::Settings drift_;
  SnapshotCell<Inputs> inputs_;
  EffectChain chain_;
  std::vector<float> scratch_;  // for callers' buffers that are not float-aligned
  std::atomic<uint64_t> position_{0};
  // The pass's capture anchor: noted per block by Render, published by GetData under a sequence
  // count (odd while the pull writes it), so readers never see a frame of one pass with the
  // time of another.
  std::atomic<uint64_t> requestedCut_{kNoCut};
  std::atomic<uint64_t> effectiveCut_{kNoCut};
  uint64_t blockCut_ = kNoCut;  // pull thread
  bool blockCaptureKnown_ = false;
  double blockCaptureMs_ = 0.0;
  std::atomic<uint32_t> anchorSeq_{0};
  std::atomic<bool> anchorKnown_{false};
  std::atomic<uint64_t> anchorFrame_{0};
  std::atomic<double> anchorCaptureMs_{0.0};
};

}  // namespace velloran::audio::engine
