#include "web/PersistentJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/HexText.h"
#include "web/JsonTextWriter.h"

namespace velloran::web {
namespace {

void AppendUnicodeEscape(std::string& out, unsigned unit) {
  out += "\\u";
  out.push_back(HexDigit(unit >> 12));
  out.push_back(HexDigit(unit >> 8));
  out.push_back(HexDigit(unit >> 4));
  out.push_back(HexDigit(unit));
}

// The next code point of UTF-8 text at pos (advanced past it); U+FFFD for one byte that does
// not start a valid sequence (overlong forms and surrogates included).
uint32_t NextCodePoint(std::string_view text, size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length = 0;
  uint32_t cp = 0;
  uint32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
    minimum = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + static_cast<size_t>(length) > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + static_cast<size_t>(i)]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += static_cast<size_t>(length);
  return cp;
}

bool AppendShortEscape(std::string& out, uint32_t cp, bool escapeSlash) {
  switch (cp) {
    case '\b':
      out += "\\b";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\f':
      out += "\\f";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '/':
      if (escapeSlash) {
        out += "\\/";
        return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

// Writes a tree through the one JSON text writer, so a tree and an answer written directly come
// out byte for byte alike.
class TJsonWriter {
 public:
  static void Write(TJsonTextWriter& writer, const TPersistentNode* node) {
    if (node == nullptr) {
      writer.Null();
      return;
    }
    switch (node->Kind()) {
      case TJsonKind::jkNull:
        writer.Null();
        break;
      case TJsonKind::jkNumber:
        writer.Number(node->number_);
        break;
      case TJsonKind::jkString:
        writer.String(node->text_);
        break;
      case TJsonKind::jkBoolean:
        writer.Boolean(node->number_ != 0.0);
        break;
      case TJsonKind::jkArray:
        writer.BeginArray();
        for (const TPersistentNodePtr& item : static_cast<const TPersistentArray*>(node)->Items()) {
          Write(writer, item.get());
        }
        writer.EndArray();
        break;
      case TJsonKind::jkObject:
        writer.BeginObject();
        for (const auto& [key, value] : static_cast<const TPersistentObject*>(node)->Members()) {
          writer.Key(key);
          Write(writer, value.get());
        }
        writer.EndObject();
        break;
    }
  }
};

TPersistentNodePtr TPersistentNode::Null() {
  return TPersistentNodePtr(new TPersistentNode(TJsonKind::jkNull));
}

TPersistentNodePtr TPersistentNode::Number(double value) {
  TPersistentNodePtr node(new TPersistentNode(TJsonKind::jkNumber));
  node->number_ = value;
  return node;
}

TPersistentNodePtr TPersistentNode::String(std::string value) {
  TPersistentNodePtr node(new TPersistentNode(TJsonKind::jkString));
  node->text_ = std::move(value);
  return node;
}

TPersistentNodePtr TPersistentNode::Boolean(bool value) {
  TPersistentNodePtr node(new TPersistentNode(TJsonKind::jkBoolean));
  node->number_ = value ? 1.0 : 0.0;
  return node;
}

std::string TPersistentNode::AsJSon(bool indent, bool escape) const {
  return AsJSonAt(indent, escape, 0);
}

std::string TPersistentNode::AsJSonAt(bool indent, bool escape, int level) const {
  std::string out;
  TJsonTextWriter writer(out, static_cast<size_t>(std::max(level, 0)), indent, escape);
  TJsonWriter::Write(writer, this);
  return out;
}

void TPersistentObject::SetNode(const std::string& name, TPersistentNodePtr node) {
  for (auto& member : members_) {
    if (member.first == name) {
      member.second = std::move(node);
      return;
    }
  }
  members_.emplace_back(name, std::move(node));
}

TPersistentNodePtr TPersistentObject::Get(const std::string& name) const {
  for (const auto& member : members_) {
    if (member.first == name) {
      return member.second;
    }
  }
  return nullptr;
}

void AppendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0.0) {
    out += '0';
    return;
  }
  char text[48];
  char* o = text;
  // A whole number of up to fifteen digits is written as it is (what the rest makes of it).
  if (std::fabs(value) < 1e15 && std::trunc(value) == value) {
    o = std::to_chars(text, text + sizeof text, static_cast<int64_t>(value)).ptr;
    out.append(text, o);
    return;
  }
  // Fifteen significant digits, rounded: "d.dddddddddddddde[+-]x", then the shortest of them.
  char scientific[40];
  const char* const last = std::to_chars(scientific, scientific + sizeof scientific, value,
                                         std::chars_format::scientific, 14)
                               .ptr;
  const char* p = scientific;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  const char* const e = std::find(p, last, 'e');
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), last, exponent);
  char digits[20];
  size_t n = 0;
  digits[n++] = p[0];
  for (const char* q = p + 2; q < e && n < sizeof digits; ++q) {
    digits[n++] = *q;
  }
  while (n > 1 && digits[n - 1] == '0') {
    --n;
  }
  if (exponent >= 15 || exponent < -5) {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      o = std::copy(digits + 1, digits + n, o);
    }
    *o++ = 'E';
    o = std::to_chars(o, text + sizeof text, exponent).ptr;
  } else if (exponent >= 0) {
    const size_t whole = static_cast<size_t>(exponent) + 1;
    if (n <= whole) {
      o = std::copy(digits, digits + n, o);
      o = std::fill_n(o, whole - n, '0');
    } else {
      o = std::copy(digits, digits + whole, o);
      *o++ = '.';
      o = std::copy(digits + whole, digits + n, o);
    }
  } else {
    *o++ = '0';
    *o++ = '.';
    o = std::fill_n(o, -exponent - 1, '0');
    o = std::copy(digits, digits + n, o);
  }
  out.append(text, o);
}

std::string FormatJsonNumber(double value) {
  std::string out;
  AppendJsonNumber(out, value);
  return out;
}

void AppendJsonString(std::string& out, std::string_view text, bool escape) {
  out += '"';
  const char* const data = text.data();
  const size_t size = text.size();
  size_t pos = 0;
  while (pos < size) {
    // Runs of characters that stand for themselves are copied whole.
    size_t plain = pos;
    while (plain < size) {
      const auto c = static_cast<unsigned char>(data[plain]);
      if (c < 0x20 || c == '"' || c == '\\' || (escape && (c >= 0x80 || c == '/'))) {
        break;
      }
      ++plain;
    }
    out.append(data + pos, plain - pos);
    pos = plain;
    if (pos == size) {
      break;
    }
    if (!escape) {
      const auto c = static_cast<unsigned char>(data[pos++]);
      if (!AppendShortEscape(out, c, false)) {
        AppendUnicodeEscape(out, c);  // below 0x20: everything else was copied above
      }
      continue;
    }
    const uint32_t cp = NextCodePoint(text, pos);
    if (AppendShortEscape(out, cp, true)) {
      continue;
    }
    if (cp >= 0x20 && cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp >= 0x10000) {
      const uint32_t v = cp - 0x10000;
      AppendUnicodeEscape(out, 0xD800 + (v >> 10));
      AppendUnicodeEscape(out, 0xDC00 + (v & 0x3FF));
    } else {
      AppendUnicodeEscape(out, cp);
    }
  }
  out += '"';
}

std::string QuoteJsonString(const std::string& text, bool escape) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendJsonString(out, text, escape);
  return out;
}

}  // namespace velloran::web
