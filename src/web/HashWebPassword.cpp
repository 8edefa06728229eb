#include "web/HashWebPassword.h"

#include <cstdint>

#include "core/Md5.h"

namespace velloran::web {
namespace {

// Code points of the Windows-1252 bytes 0x80 to 0x9F (0 where the byte is unassigned); the
// bytes from 0xA0 up are the Latin-1 characters of the same number.
constexpr uint16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The next code point of UTF-8 text; false for a malformed sequence.
bool NextCodePoint(const std::string& text, size_t& i, uint32_t& cp) {
  const auto lead = static_cast<unsigned char>(text[i]);
  int extra = 0;
  if (lead < 0x80) {
    cp = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    cp = lead & 0x1F;
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    cp = lead & 0x0F;
    extra = 2;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    cp = lead & 0x07;
    extra = 3;
  } else {
    return false;
  }
  if (static_cast<size_t>(extra) >= text.size() - i && extra > 0) {
    return false;  // the sequence runs past the end
  }
  for (int k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
    if ((next & 0xC0) != 0x80) {
      return false;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  // Over-long forms, surrogates and values beyond Unicode are not text.
  if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return false;
  }
  i += static_cast<size_t>(extra) + 1;
  return true;
}

}  // namespace

std::optional<std::string> Utf8ToWindows1252(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = 0;
    if (!NextCodePoint(text, i, cp)) {
      return std::nullopt;
    }
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    bool found = false;
    for (int b = 0; b < 32; ++b) {
      if (kHighControls[b] != 0 && kHighControls[b] == cp) {
        out.push_back(static_cast<char>(0x80 + b));
        found = true;
        break;
      }
    }
    if (!found) {
      return std::nullopt;
    }
  }
  return out;
}

std::string HashWebPasswordUtf8(const std::string& password) {
  return Md5Hex(std::string(kWebPasswordSalt) + password, HexCase::kUpper);
}

std::string HashWebPassword(const std::string& password) {
  const std::optional<std::string> ansi = Utf8ToWindows1252(password);
  return HashWebPasswordUtf8(ansi ? *ansi : password);
}

bool ConstantTimeEquals(const std::string& a, const std::string& b) {
  const size_t length = a.size() > b.size() ? a.size() : b.size();
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < length; ++i) {
    const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
    difference |= x ^ y;
  }
  return difference == 0;
}

}  // namespace velloran::web
