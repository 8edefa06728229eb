#pragma once
// PcmTap: a reader of the 16-bit PCM an encoder hands to its output, fed on the encoder's
// writer thread after each write (never on the pull thread), e.g. to keep waveform peaks of
// the file as it is recorded.
// Thread contract: Add and Finish run on one encoder's writer thread, in order; Finish once,
// after the output has been finished (the file is complete).
#include <cstddef>
#include <cstdint>

namespace velloran::audio {

class PcmTap {
 public:
  virtual ~PcmTap() = default;
  // size bytes of interleaved 16-bit samples, which start at byte offset of everything the
  // output got (a tap attached after the first writes sees a first offset above 0; a write
  // may end inside a frame).
  virtual void Add(const uint8_t* data, size_t size, uint64_t offset) = 0;
  virtual void Finish() = 0;
};

}  // namespace velloran::audio
