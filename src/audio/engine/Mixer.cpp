/*
 * Implements the mixer's pull pass and its control side. Control threads change the source list
 * under writeMutex_ by copying the current list, editing the copy and publishing it through the
 * snapshot cell; the pull thread reads the snapshot between Enter and Leave without a lock.
 * GetData splits a request into blocks of at most kBlockFrames, adopts any requested cut before
 * each block, renders and sums the inputs, advances position_, and then publishes the capture
 * anchor under a sequence count that LastCaptureAnchor checks.
 */
#include "audio/engine/Mixer.h"

#include <algorithm>
#include <cstring>

#include "core/Clock.h"

namespace velloran::audio::engine {

namespace {
ChannelFormat MixerFormat(uint32_t rate, uint32_t channels, uint32_t flags) {
  ChannelFormat format;
  format.rate = rate;
  format.channels = channels;
  format.flags = flags;
  // The output is float whatever the flags say.
  format.isFloat = true;
  return format;
}
}  // namespace

Mixer::Mixer(uint32_t rate, uint32_t channels, uint32_t flags)
    : Channel(MixerFormat(rate, channels, flags)),
      inputs_(std::make_unique<Inputs>()),
      scratch_(kBlockFrames * channels, 0.0f) {}

void Mixer::SetDriftSettings(const DriftController::Settings& settings) {
  std::lock_guard lock(writeMutex_);
  drift_ = settings;
}

Mixer::AddResult Mixer::AddSource(const std::shared_ptr<MixerSource>& source) {
  std::lock_guard lock(writeMutex_);
  // The input is built and checked before Attach, so a source with an unusable format is never
  // attached.
  auto input = std::make_shared<MixerInput>(source, Format().rate, Format().channels, kBlockFrames,
                                            source->DriftSettings(drift_));
  if (!input->Valid()) {
    return AddResult::kFormat;
  }
  // When Attach fails the input built above is dropped and the list stays as it was.
  if (!source->Attach(shared_from_this())) {
    return AddResult::kAlready;
  }
  // The pull keeps reading the old list until its next Enter.
  auto next = std::make_unique<Inputs>(*inputs_.Current());
  next->push_back(std::move(input));
  inputs_.Publish(std::move(next));
  return AddResult::kOk;
}

bool Mixer::RemoveSource(const MixerSource* source) {
  std::shared_ptr<MixerInput> removed;  // freed after the lock, off the pull thread
  {
    std::lock_guard lock(writeMutex_);
    const Inputs& current = *inputs_.Current();
    auto next = std::make_unique<Inputs>();
    for (const auto& input : current) {
      if (input->Source().get() == source) {
        removed = input;
      } else {
        next->push_back(input);
      }
    }
    // When no input matches, nothing is published.
    if (!removed) {
      return false;
    }
    inputs_.Publish(std::move(next));
  }
  // Detach runs only after the list without the source is out, and outside the lock.
  removed->Source()->Detach();
  return true;
}

void Mixer::RemoveAll() {
  Inputs removed;
  {
    std::lock_guard lock(writeMutex_);
    removed = *inputs_.Current();
    inputs_.Publish(std::make_unique<Inputs>());
  }
  for (const auto& input : removed) {
    input->Source()->Detach();
  }
}

size_t Mixer::SourceCount() const {
  std::lock_guard lock(writeMutex_);
  return inputs_.Current()->size();
}

double Mixer::InputLatencySeconds() const {
  std::lock_guard lock(writeMutex_);
  double latency = 0.0;
  for (const auto& input : *inputs_.Current()) {
    // One unmeasured paced input makes the whole answer -1; otherwise it is the largest value, for
    // example 0.3 from inputs at 0.3 and 0.1, and 0 without sources.
    if (input->LatencySeconds() < 0) {
      return -1.0;
    }
    latency = std::max(latency, input->LatencySeconds());
  }
  return latency;
}

void Mixer::AdoptCut(uint64_t first) noexcept {
  const uint64_t requested = requestedCut_.load(std::memory_order_acquire);
  if (requested == blockCut_) {
    return;
  }
  // Cleared at once; moved only while the handover lies ahead (the earlier file has taken
  // everything before this block, the later one nothing yet).
  if (requested != kNoCut && blockCut_ != kNoCut && blockCut_ <= first) {
    return;
  }
  // Worked cases: with no cut in force, a request for frame 1000 seen before the block at 4096
  // becomes 4096. With 8192 in force at block 4096, a request for 6000 is taken. With 2000 in
  // force, no later request is taken.
  blockCut_ = requested == kNoCut ? kNoCut : std::max(requested, first);
  effectiveCut_.store(blockCut_, std::memory_order_release);
}

bool Mixer::LastCaptureAnchor(CaptureAnchor* anchor) const noexcept {
  // A pass that publishes while this reads makes it read again; a handful of tries is plenty,
  // since a pass publishes once at its end.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint32_t before = anchorSeq_.load(std::memory_order_acquire);
    // An odd count means the pull is writing the fields; this try is skipped.
    if ((before & 1u) != 0) {
      continue;
    }
    // Acquiring loads keep the second look at the count after them.
    const bool known = anchorKnown_.load(std::memory_order_acquire);
    CaptureAnchor read{anchorFrame_.load(std::memory_order_acquire),
                       anchorCaptureMs_.load(std::memory_order_acquire)};
    if (anchorSeq_.load(std::memory_order_relaxed) == before) {
      // A count of 0 means no pass has published yet.
      if (!known || before == 0) {
        return false;
      }
      *anchor = read;
      return true;
    }
  }
  // If every try found a write in progress, report no anchor rather than spin on.
  return false;
}

const MixerInput* Mixer::InputFor(const MixerSource* source) const {
  std::lock_guard lock(writeMutex_);
  for (const auto& input : *inputs_.Current()) {
    if (input->Source().get() == source) {
      return input.get();
    }
  }
  return nullptr;
}

void Mixer::Render(float* out, size_t frames, uint32_t handle) noexcept {
  const uint32_t channels = Format().channels;
  // The inputs add into the buffer, so it starts at zero.
  std::fill(out, out + frames * channels, 0.0f);
  const Inputs* inputs = inputs_.Enter();
  bool known = true;
  double earliest = 0.0;
  bool any = false;
  for (const auto& input : *inputs) {
    input->Render(out, frames);
    double capture = 0.0;
    // A single input without a known capture time makes the block unknown, though the earliest
    // known time is still kept.
    if (!input->NextCaptureTick(&capture)) {
      known = false;
    } else if (!any || capture < earliest) {
      earliest = capture;
      any = true;
    }
  }
  inputs_.Leave();
  blockCaptureKnown_ = known;
  // Without sources the output is silence made as it is rendered.
  blockCaptureMs_ = any ? earliest : static_cast<double>(TickCount64());
  chain_.Run(out, frames, channels, handle);
}

size_t Mixer::GetData(void* buffer, size_t bytes, uint32_t handle) noexcept {
  const uint32_t channels = Format().channels;
  const size_t frameBytes = sizeof(float) * channels;
  // Partial frames are dropped: stereo frames take 8 bytes, so 4100 bytes give 512 frames and 4096
  // bytes are returned.
  const size_t frames = bytes / frameBytes;
  // The exchange is the only guard for a pass: it returns true while another pass holds it.
  if (pulling_.exchange(true, std::memory_order_acquire)) {
    return kReentered;  // a pass is running: waiting here could deadlock a DSP or block a puller
  }
  auto* dst = static_cast<uint8_t*>(buffer);
  // An unaligned buffer is rendered into scratch_ and then copied out; a block never exceeds
  // scratch_'s kBlockFrames frames.
  const bool aligned = reinterpret_cast<uintptr_t>(buffer) % alignof(float) == 0;
  size_t done = 0;
  while (done < frames) {
    const size_t n = std::min(kBlockFrames, frames - done);
    // position_ counts bytes; dividing by frameBytes gives the output frame that starts this
    // block.
    AdoptCut(position_.load(std::memory_order_relaxed) / frameBytes);
    uint8_t* at = dst + done * frameBytes;
    if (aligned) {
      Render(reinterpret_cast<float*>(at), n, handle);
    } else {
      Render(scratch_.data(), n, handle);
      std::memcpy(at, scratch_.data(), n * frameBytes);
    }
    done += n;
    // Advanced per block, so the next block's AdoptCut sees its own first frame.
    position_.fetch_add(n * frameBytes, std::memory_order_acq_rel);
  }
  // A request for no whole frame publishes no anchor.
  if (frames > 0) {
    // The odd count goes out before the fields (an acquiring exchange keeps the stores after
    // it), the even one after them.
    const uint32_t seq = anchorSeq_.fetch_add(1, std::memory_order_acq_rel);
    anchorKnown_.store(blockCaptureKnown_, std::memory_order_relaxed);
    // The frame rendered next, paired with the last block's capture time.
    anchorFrame_.store(position_.load(std::memory_order_relaxed) / frameBytes,
                       std::memory_order_relaxed);
    anchorCaptureMs_.store(blockCaptureMs_, std::memory_order_relaxed);
    anchorSeq_.store(seq + 2, std::memory_order_release);
  }
  pulling_.store(false, std::memory_order_release);
  return frames * frameBytes;
}

}  // namespace velloran::audio::engine
