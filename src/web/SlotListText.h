#pragma once
// TSlotListText: the slot list's JSON text (/ws/slots), kept slot by slot from one answer to the
// next. Every open status page asks for the list every second or two, and monitoring may ask
// far more often; a slot whose values are what they were when its part of the text was written
// keeps that part. Telling so reads only the slot's atomic values and the version of its texts
// (TSlotInfo::ShownTextVersion), without the slot's lock: the lock is taken only when a text
// changed. The answer is the same text, byte for byte, as writing the list afresh.
//
// Thread contract: any thread (the web server's event threads, side by side). Two sets of kept
// parts, each under its own mutex taken with try_lock: two callers at once never wait for each
// other, and a third at the same moment writes the list afresh.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velloran::slots {
class TSlotInfo;
}  // namespace velloran::slots

namespace velloran::web {

class TSlotListText {
 public:
  // The slot at a position of the list (0 .. count - 1); null leaves the position out.
  using SlotAt = std::function<const slots::TSlotInfo*(int index)>;

  // Appends the list of the first count slots to out, their values as at now (a reading of the
  // program's clock).
  void Write(int count, const SlotAt& slotAt, uint64_t now, std::string& out);

 private:
  // A slot's part of the text and the values it was written from.
  struct Part {
    const slots::TSlotInfo* slot = nullptr;
    uint64_t textVersion = 0;  // 0: nothing written yet
    std::string name;
    std::string source;
    std::string title;
    bool recording = false;
    uint64_t silenceSeconds = 0;
    uint64_t metadataSeconds = 0;
    bool hasLoudness = false;
    double loudness = 0;
    std::string text;
  };
  struct Kept {
    std::mutex mutex;
    std::vector<Part> parts;  // by position in the list
  };

  static void Update(Part& part, int index, const slots::TSlotInfo& slot, uint64_t now);

  std::array<Kept, 2> kept_;
};

}  // namespace velloran::web
