#include "web/RequestLogLimiter.h"

#include <algorithm>

#include "core/Clock.h"
#include "core/HexText.h"

namespace velloran::web {

std::string EscapeLogText(const std::string& text, size_t maxChars) {
  std::string out;
  const size_t shown = std::min(text.size(), maxChars);
  out.reserve(shown + 8);
  for (size_t i = 0; i < shown; ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u >= 0x20 && u < 0x7F && u != '\\') {
      out.push_back(static_cast<char>(u));
    } else {
      out += "\\x";
      AppendHexByte(out, u, HexCase::kUpper);
    }
  }
  if (text.size() > maxChars) {
    out += "...";
  }
  return out;
}

std::string TRequestLogLimiter::Summary(const std::string& address, uint64_t suppressed) {
  return std::to_string(suppressed) + " more request line" + (suppressed == 1 ? "" : "s") +
         " from " + address + " not logged";
}

std::vector<std::string> TRequestLogLimiter::Admit(const std::string& address,
                                                   const std::string& line) {
  const uint64_t now = TickCount64();
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    if (entries_.size() >= limits_.maxAddresses) {
      // Forget the quiet addresses whose period ended; their summaries are given now.
      for (auto old = entries_.begin(); old != entries_.end();) {
        if (now - old->second.periodStart >= limits_.periodMs) {
          if (old->second.suppressed > 0) {
            out.push_back(Summary(old->first, old->second.suppressed));
          }
          old = entries_.erase(old);
        } else {
          ++old;
        }
      }
      if (entries_.size() >= limits_.maxAddresses) {
        return out;  // a flood from very many addresses: nothing more is written
      }
    }
    it = entries_.emplace(address, Entry{now, 0, 0}).first;
  }
  Entry& entry = it->second;
  if (now - entry.periodStart >= limits_.periodMs) {
    if (entry.suppressed > 0) {
      out.push_back(Summary(address, entry.suppressed));
    }
    entry = Entry{now, 0, 0};
  }
  if (entry.lines < limits_.linesPerPeriod) {
    ++entry.lines;
    out.push_back(line);
  } else {
    ++entry.suppressed;
  }
  return out;
}

std::vector<std::string> TRequestLogLimiter::Flush(bool force) {
  const uint64_t now = TickCount64();
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    const bool ended = now - it->second.periodStart >= limits_.periodMs;
    if ((ended || force) && it->second.suppressed > 0) {
      out.push_back(Summary(it->first, it->second.suppressed));
      it->second.suppressed = 0;
    }
    if (ended || force) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

}  // namespace velloran::web
