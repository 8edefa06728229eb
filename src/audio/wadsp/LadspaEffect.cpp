/*
 * Runs a LADSPA plug-in in place on interleaved float blocks. Create accepts a module only if its
 * audio inputs and outputs are equal in number, and that number is one or the stream's channel
 * count. It then makes channels / ins instances, each with its own control array and audio
 * buffers, connects them, loads the starting control values and activates them. Process cuts a
 * block into pieces of at most kMaxFrames. RunPiece deinterleaves each piece into the instances'
 * inputs, copies the atomic control values in, runs every instance and interleaves the outputs
 * back. The first piece with a non-finite output is replaced by its input and sets the bypass flag
 * that stops later processing.
 */
#include "audio/wadsp/LadspaEffect.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "audio/bass.h"

namespace velloran::audio::wadsp {

LadspaEffect::LadspaEffect(std::shared_ptr<const LadspaLibrary> library,
                           const LADSPA_Descriptor& descriptor, uint32_t rate, uint32_t channels)
    : library_(std::move(library)), descriptor_(descriptor), rate_(rate), channels_(channels) {}

std::shared_ptr<LadspaEffect> LadspaEffect::Create(std::shared_ptr<const LadspaLibrary> library,
                                                   const LADSPA_Descriptor& descriptor,
                                                   uint32_t rate, uint32_t channels,
                                                   const std::vector<float>& values, int* error) {
  // A zero rate or channel count fails here, which also keeps count below at one or more.
  if (!IsUsable(descriptor) || channels == 0 || rate == 0) {
    *error = BASS_ERROR_FORMAT;
    return nullptr;
  }
  const AudioPorts audio = AudioPortsOf(descriptor);
  const size_t ins = audio.inputs.size();
  // Example: stereo with a mono module (ins 1) gives two instances, and stereo with a two-in,
  // two-out module gives one. A two-in module on a six-channel stream fails, since 2 is neither 1
  // nor 6.
  if (ins == 0 || ins != audio.outputs.size() || (ins != 1 && ins != channels)) {
    *error = BASS_ERROR_FORMAT;
    return nullptr;
  }
  const std::vector<ControlPort> controls = InputControls(descriptor, rate);
  std::shared_ptr<LadspaEffect> effect(
      new LadspaEffect(std::move(library), descriptor, rate, channels));
  effect->channelsPerInstance_ = ins;
  // One atomic per input control, in InputControls order. SetControl writes them from any thread
  // and RunPiece reads them for each piece.
  effect->values_ = std::make_unique<std::atomic<float>[]>(controls.size());
  for (size_t i = 0; i < controls.size(); ++i) {
    effect->controlPorts_.push_back(controls[i].port);
    // A shorter values list leaves the remaining controls at their defaults; extra entries are
    // ignored.
    effect->values_[i].store(i < values.size() ? values[i] : controls[i].def);
  }
  const size_t count = channels / ins;
  for (size_t n = 0; n < count; ++n) {
    Instance instance;
    instance.handle = descriptor.instantiate(&descriptor, rate);
    if (instance.handle == nullptr) {
      *error = BASS_ERROR_CREATE;
      return nullptr;  // the destructor cleans up the instances made so far
    }
    // Sized to PortCount so a control's port number indexes it directly; the slots of audio ports
    // stay unused.
    instance.ports.assign(descriptor.PortCount, 0.0f);
    instance.inputs.assign(ins, std::vector<float>(kMaxFrames, 0.0f));
    instance.outputs.assign(ins, std::vector<float>(kMaxFrames, 0.0f));
    // The buffers are connected only after the move into instances_. Moving a std::vector keeps
    // its heap storage, so the pointers given to connect_port stay valid when instances_ grows.
    effect->instances_.push_back(std::move(instance));
    Instance& made = effect->instances_.back();
    // Output controls get a slot too, so each control port has storage connected before the first
    // run.
    for (unsigned long port = 0; port < descriptor.PortCount; ++port) {
      if (LADSPA_IS_PORT_CONTROL(descriptor.PortDescriptors[port])) {
        descriptor.connect_port(made.handle, port, &made.ports[port]);
      }
    }
    for (size_t k = 0; k < ins; ++k) {
      descriptor.connect_port(made.handle, audio.inputs[k], made.inputs[k].data());
      descriptor.connect_port(made.handle, audio.outputs[k], made.outputs[k].data());
    }
    for (size_t i = 0; i < effect->controlPorts_.size(); ++i) {
      made.ports[effect->controlPorts_[i]] = effect->values_[i].load();
    }
  }
  // activate is optional in a LADSPA descriptor, so a null pointer is skipped.
  if (descriptor.activate != nullptr) {
    for (Instance& instance : effect->instances_) {
      descriptor.activate(instance.handle);
    }
  }
  // Set only once every instance exists; after an earlier failure the destructor calls cleanup
  // without deactivate.
  effect->activated_ = true;
  return effect;
}

LadspaEffect::~LadspaEffect() {
  for (Instance& instance : instances_) {
    if (activated_ && descriptor_.deactivate != nullptr) {
      descriptor_.deactivate(instance.handle);
    }
    descriptor_.cleanup(instance.handle);
  }
}

void LadspaEffect::SetControl(size_t index, float value) noexcept {
  if (index < controlPorts_.size()) {
    values_[index].store(value, std::memory_order_relaxed);
  }
}

void LadspaEffect::Process(float* samples, size_t frames) noexcept {
#if defined(__SSE__)
  // Denormal numbers in a decaying filter or envelope can cost a plug-in a hundred times its
  // usual time; flushed to zero they cannot stall the pull thread.
  const unsigned int mxcsr = _mm_getcsr();
  _mm_setcsr(mxcsr | 0x8040u);  // flush-to-zero and denormals-are-zero
#endif
  // bypassed_ is checked before each piece, so once RunPiece sets it the rest of the block stays
  // as it came in. Example: 10000 frames run as 4096, 4096 and 1808.
  for (size_t done = 0; done < frames && !bypassed_.load(std::memory_order_relaxed);) {
    const size_t n = std::min(kMaxFrames, frames - done);
    RunPiece(samples + done * channels_, n);
    done += n;
  }
#if defined(__SSE__)
  // Restores the caller's floating-point mode so the flush setting does not stay on the pull
  // thread after this call.
  _mm_setcsr(mxcsr);
#endif
}

void LadspaEffect::RunPiece(float* samples, size_t frames) noexcept {
  const size_t per = channelsPerInstance_;
  // Channel c goes to instance c / per, buffer c % per. With per 1 on stereo, channel 1 lands in
  // instance 1, buffer 0; with per 2, in instance 0, buffer 1.
  for (size_t c = 0; c < channels_; ++c) {
    float* in = instances_[c / per].inputs[c % per].data();
    for (size_t i = 0; i < frames; ++i) {
      in[i] = samples[i * channels_ + c];
    }
  }
  for (Instance& instance : instances_) {
    // Control values are copied into every instance before each run, so a SetControl takes effect
    // from the next piece on.
    for (size_t i = 0; i < controlPorts_.size(); ++i) {
      instance.ports[controlPorts_[i]] = values_[i].load(std::memory_order_relaxed);
    }
    descriptor_.run(instance.handle, static_cast<unsigned long>(frames));
  }
  bool finite = true;
  for (size_t c = 0; c < channels_; ++c) {
    const float* out = instances_[c / per].outputs[c % per].data();
    for (size_t i = 0; i < frames; ++i) {
      // The flag only accumulates; the copy goes on so the whole piece is written before any
      // fallback.
      finite = finite && std::isfinite(out[i]);
      samples[i * channels_ + c] = out[i];
    }
  }
  if (!finite) {
    // NaN or infinity would reach the encoders as noise or full-scale clicks, and silence would
    // lose the programme: the block's own input goes on instead, and so does every later
    // block (a plug-in whose state holds a NaN rarely recovers by itself).
    for (size_t c = 0; c < channels_; ++c) {
      // Copies this piece's deinterleaved input back over the output just written.
      const float* in = instances_[c / per].inputs[c % per].data();
      for (size_t i = 0; i < frames; ++i) {
        samples[i * channels_ + c] = in[i];
      }
    }
    invalidBlocks_.fetch_add(1, std::memory_order_relaxed);
    // Process sees this before its next piece, and every later Process call leaves the audio
    // unchanged.
    bypassed_.store(true, std::memory_order_relaxed);
  }
}

}  // namespace velloran::audio::wadsp
