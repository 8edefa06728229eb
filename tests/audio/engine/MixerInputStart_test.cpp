// How a paced source starts and stops in a mixer input: a source that has ended plays its last
// frames however few (also before it ever reached its level, and through the resampler), and a
// source that continues a dropped one starts early and is then held at the level it started
// with instead of being steered towards the usual one. Simulated time: the test renders blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/engine/MixerInput.h"
#include "audio/engine/MixerSource.h"

namespace velloran::audio::engine {
namespace {

// A paced stereo source holding frames of a constant value; ended once told so.
class HeldSource final : public MixerSource {
 public:
  explicit HeldSource(uint32_t rate) : MixerSource(Format(rate)) {}
  void Add(size_t frames) { held_ += frames; }
  void End() { ended_ = true; }
  size_t AvailableFrames() const noexcept override { return held_; }
  size_t ReadFloat(float* out, size_t frames) noexcept override {
    const size_t n = std::min(frames, held_);
    std::fill(out, out + n * 2, 0.5f);
    held_ -= n;
    return n;
  }
  size_t Skip(size_t frames) noexcept override {
    const size_t n = std::min(frames, held_);
    held_ -= n;
    return n;
  }
  bool Ended() const noexcept override { return ended_; }

 private:
  static ChannelFormat Format(uint32_t rate) {
    ChannelFormat format;
    format.rate = rate;
    format.channels = 2;
    return format;
  }
  size_t held_ = 0;
  bool ended_ = false;
};

constexpr uint32_t kMixRate = 48000;
constexpr size_t kBlock = 2400;  // 50 ms

// Renders one block; the count of frames that carry sound.
size_t RenderBlock(MixerInput& input) {
  std::vector<float> mix(kBlock * 2, 0.0f);
  input.Render(mix.data(), kBlock);
  size_t sounding = 0;
  for (size_t f = 0; f < kBlock; ++f) {
    sounding += mix[f * 2] != 0.0f ? 1 : 0;
  }
  return sounding;
}

TEST(MixerInputStart, AnEndedSourcePlaysItsLastFramesHoweverFew) {
  DriftController::Settings settings;
  settings.targetSeconds = 4.0;
  struct Case {
    uint32_t sourceRate;  // 44100: through the resampler
    size_t primedFrames;  // held before the remainder (0: it never reached its level)
  };
  for (const Case& c : {Case{48000, 0}, Case{44100, 0}, Case{44100, 4 * 44100 + 3000}}) {
    SCOPED_TRACE(testing::Message() << c.sourceRate << " Hz, " << c.primedFrames << " primed");
    auto source = std::make_shared<HeldSource>(c.sourceRate);
    MixerInput input(source, kMixRate, 2, kBlock, settings);
    source->Add(c.primedFrames);
    while (source->AvailableFrames() >= 4000) {
      ASSERT_EQ(RenderBlock(input), kBlock);
    }
    RenderBlock(input);
    RenderBlock(input);  // by now the resampler waits for a block's worth
    source->Add(700);
    const size_t before = source->AvailableFrames();
    // Not yet ended: the remainder waits (for the level, or for a block's worth).
    EXPECT_EQ(RenderBlock(input), 0u);
    EXPECT_EQ(source->AvailableFrames(), before);
    source->End();
    size_t sounding = RenderBlock(input);
    sounding += RenderBlock(input);
    EXPECT_EQ(source->AvailableFrames(), 0u);
    EXPECT_GE(sounding, before * kMixRate / c.sourceRate - 64);
  }
}

TEST(MixerInputStart, AContinuationStartsEarlyAndKeepsItsLevel) {
  DriftController::Settings settings;
  settings.targetSeconds = 4.0;
  settings.bandSeconds = 0.5;
  for (const double prime : {0.0, 0.5}) {
    SCOPED_TRACE(prime);
    settings.primeSeconds = prime;
    auto source = std::make_shared<HeldSource>(kMixRate);
    MixerInput input(source, kMixRate, 2, kBlock, settings);
    source->Add(kMixRate * 6 / 10);  // 0.6 s in hand
    EXPECT_EQ(RenderBlock(input) == kBlock, prime > 0.0);
    EXPECT_EQ(input.Primed(), prime > 0.0);
    if (prime == 0.0) {
      continue;
    }
    // A minute fed exactly at the pull's pace: no steering towards the usual 4 s.
    for (int block = 0; block < 1200; ++block) {
      source->Add(kBlock);
      ASSERT_EQ(RenderBlock(input), kBlock) << block;
    }
    EXPECT_FALSE(input.DriftControlEngaged());
    EXPECT_EQ(input.Correction(), 0.0);
    EXPECT_EQ(input.Underruns(), 0u);
    // Running dry and starting again waits for the usual level.
    while (source->AvailableFrames() > 0) {
      RenderBlock(input);
    }
    RenderBlock(input);
    source->Add(kMixRate);
    EXPECT_EQ(RenderBlock(input), 0u);
    source->Add(3 * kMixRate);
    EXPECT_EQ(RenderBlock(input), kBlock);
  }
}

}  // namespace
}  // namespace velloran::audio::engine
