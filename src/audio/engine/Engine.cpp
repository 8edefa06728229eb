/*
 * Implements the engine-level lookups and channel freeing on top of the handle table singleton.
 * The counter lookups go from a handle to its push stream, then to the mixer it is attached to,
 * then to that mixer's input for the stream, and return a zero value as soon as any step is
 * missing. FreeChannel removes the handle from the table first, then tears the object down
 * according to its dynamic type.
 */
#include "audio/engine/Engine.h"

#include <utility>

#include "audio/bass.h"

namespace velloran::audio::engine {

std::shared_ptr<Mixer> FindMixer(uint32_t handle) {
  return HandleTable::Instance().FindAs<Mixer>(handle);
}

uint64_t DroppedBytes(uint32_t pushStream) {
  auto stream = FindPushStream(pushStream);
  return stream ? stream->DroppedBytes() : 0;
}

namespace {

// The mixer input of an attached push stream; the mixer keeps it alive while held.
template <typename Read>
auto ReadInput(uint32_t pushStream, Read read) -> decltype(read(std::declval<MixerInput&>())) {
  auto stream = FindPushStream(pushStream);
  auto mixer = stream ? stream->AttachedMixer() : nullptr;
  const MixerInput* input = mixer ? mixer->InputFor(stream.get()) : nullptr;
  // The value-initialised fallback makes the counters 0 and gives a default-constructed DryTotals.
  return input != nullptr ? read(*input) : decltype(read(std::declval<MixerInput&>())){};
}

}  // namespace

uint64_t Underruns(uint32_t pushStream) {
  return ReadInput(pushStream, [](const MixerInput& input) { return input.Underruns(); });
}

MixerInput::DryTotals InputDry(uint32_t pushStream) {
  return ReadInput(pushStream, [](const MixerInput& input) { return input.Dry(); });
}

uint64_t SkippedFrames(uint32_t pushStream) {
  return ReadInput(pushStream, [](const MixerInput& input) { return input.SkippedFrames(); });
}

int FreeChannel(uint32_t handle) {
  auto& table = HandleTable::Instance();
  // Checking the type before removing leaves a handle that is not a channel in the table.
  if (!table.FindAs<Channel>(handle)) {
    return BASS_ERROR_HANDLE;
  }
  auto object = table.Remove(handle);
  if (!object) {
    return BASS_ERROR_HANDLE;  // freed meanwhile by another thread
  }
  // The casts are independent, so an object that matches several gets every matching step in this
  // order, with Close last.
  if (auto source = std::dynamic_pointer_cast<MixerSource>(object)) {
    if (auto mixer = source->AttachedMixer()) {
      mixer->RemoveSource(source.get());
    }
  }
  if (auto mixer = std::dynamic_pointer_cast<Mixer>(object)) {
    mixer->RemoveAll();
    // The ids the chain hands back when cleared are removed from the table as well, so they stop
    // resolving.
    for (uint32_t id : mixer->Chain().Clear()) {
      table.Remove(id);
    }
  }
  if (auto channel = std::dynamic_pointer_cast<Channel>(object)) {
    channel->Close();
  }
  return BASS_OK;
}

}  // namespace velloran::audio::engine
