#include "web/SlotListText.h"

#include <cstring>

#include "core/Clock.h"
#include "slots/LoudnessMeter.h"
#include "slots/TSlotInfo.h"
#include "web/JsonTextWriter.h"
#include "web/TWebService.h"

namespace velloran::web {

void TSlotListText::Update(Part& part, int index, const slots::TSlotInfo& slot, uint64_t now) {
  // The values that change as the slot records are read first, without the lock.
  const uint64_t textVersion = slot.ShownTextVersion();
  const bool recording = slot.Encoder() != 0;
  const uint64_t silenceSeconds = TWebService::SecondsSince(slot.LastOverSilenceTickCount(), now);
  const uint64_t metadataSeconds = TWebService::SecondsSince(slot.LastMetadataTickCount(), now);
  // The live short-term loudness (LUFS); null while the slot measures nothing (silence, the
  // first 3 s, no meter).
  const slots::LoudnessMeter* meter = slot.Loudness();
  const double loudness = meter != nullptr ? meter->ShortTerm() : 0.0;
  const bool hasLoudness = meter != nullptr && slots::HasLoudness(loudness);

  const bool textsKept = part.slot == &slot && part.textVersion == textVersion;
  if (textsKept && part.recording == recording && part.silenceSeconds == silenceSeconds &&
      part.metadataSeconds == metadataSeconds && part.hasLoudness == hasLoudness &&
      (!hasLoudness || std::memcmp(&part.loudness, &loudness, sizeof loudness) == 0)) {
    return;
  }
  if (!textsKept) {
    // The texts under the slot's lock taken once (the readers re-enter it), with the version
    // that stands for them.
    slot.ReadLocked([&] {
      part.textVersion = slot.ShownTextVersion();
      part.name = slot.Name();
      part.source = TWebService::SourceText(slot, "Err");
      part.title = slot.CurrentStreamTitle();
    });
    part.slot = &slot;
  }
  part.recording = recording;
  part.silenceSeconds = silenceSeconds;
  part.metadataSeconds = metadataSeconds;
  part.hasLoudness = hasLoudness;
  part.loudness = loudness;

  part.text.clear();
  TJsonTextWriter json(part.text, 1);  // an element of the list
  json.BeginObject();
  json.Key("ID");
  json.Number(index);
  json.Key("Name");
  json.String(part.name);
  json.Key("Source");
  json.String(part.source);
  json.Key("Recording");
  json.Boolean(recording);
  json.Key("Silence");
  json.Number(static_cast<double>(silenceSeconds));
  json.Key("LastMetadata");
  json.Number(static_cast<double>(metadataSeconds));
  json.Key("CurrentTitle");
  json.String(part.title);
  json.Key("ShortTermLoudness");
  if (hasLoudness) {
    json.Number(loudness);
  } else {
    json.Null();
  }
  json.EndObject();
}

void TSlotListText::Write(int count, const SlotAt& slotAt, uint64_t now, std::string& out) {
  std::unique_lock<std::mutex> lock;
  std::vector<Part> ownParts;
  std::vector<Part>* parts = &ownParts;
  for (Kept& kept : kept_) {
    lock = std::unique_lock<std::mutex>(kept.mutex, std::try_to_lock);
    if (lock.owns_lock()) {
      parts = &kept.parts;
      break;
    }
  }
  if (count < 0) {
    count = 0;
  }
  parts->resize(static_cast<size_t>(count));
  out += '[';
  bool first = true;
  for (int i = 0; i < count; ++i) {
    const slots::TSlotInfo* slot = slotAt(i);
    Part& part = (*parts)[static_cast<size_t>(i)];
    if (slot == nullptr) {
      part = Part();
      continue;
    }
    Update(part, i, *slot, now);
    if (!first) {
      out += ',';
    }
    first = false;
    out += part.text;
  }
  out += ']';
}

}  // namespace velloran::web
