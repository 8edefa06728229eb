#pragma once
// Hexadecimal digits and bytes as hexadecimal text (digests, fingerprints, escapes).
// Thread contract: any thread; no state.
#include <cstddef>
#include <string>

namespace velloran {

enum class HexCase { kUpper, kLower };

// The digit of the low four bits of value.
inline char HexDigit(unsigned value, HexCase letters = HexCase::kLower) {
  return (letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0x0F];
}

// Appends the two digits of a byte, high half first.
inline void AppendHexByte(std::string& out, unsigned char byte, HexCase letters = HexCase::kLower) {
  out.push_back(HexDigit(byte >> 4, letters));
  out.push_back(HexDigit(byte, letters));
}

// Two digits a byte, in order.
inline std::string HexText(const unsigned char* bytes, size_t size,
                           HexCase letters = HexCase::kLower) {
  std::string text;
  text.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    AppendHexByte(text, bytes[i], letters);
  }
  return text;
}

}  // namespace velloran
