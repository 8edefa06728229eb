#include "web/LoginThrottle.h"

#include <algorithm>

#include "core/Clock.h"

namespace velloran::web {

std::string TLoginThrottle::Key(const std::string& address, const std::string& user) {
  // A NUL cannot occur in an address, so the pair is unambiguous whatever the user name holds.
  std::string key = address;
  key.push_back('\0');
  key += user;
  return key;
}

void TLoginThrottle::Expire(uint64_t now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.lastFailure >= settings_.forgetAfterMs && now >= it->second.closedUntil) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  while (entries_.size() >= settings_.maxEntries && !entries_.empty()) {
    auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.lastFailure < b.second.lastFailure; });
    entries_.erase(oldest);
  }
}

uint64_t TLoginThrottle::WaitBeforeAttempt(const std::string& address, const std::string& user) {
  const uint64_t now = TickCount64();
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(Key(address, user));
  if (it == entries_.end() || now >= it->second.closedUntil) {
    return 0;
  }
  return it->second.closedUntil - now;
}

uint64_t TLoginThrottle::RecordFailure(const std::string& address, const std::string& user) {
  const uint64_t now = TickCount64();
  const std::string key = Key(address, user);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it != entries_.end() && now - it->second.lastFailure >= settings_.forgetAfterMs &&
      now >= it->second.closedUntil) {
    entries_.erase(it);
    it = entries_.end();
  }
  if (it == entries_.end()) {
    Expire(now);
    it = entries_.emplace(key, Entry{}).first;
  }
  Entry& entry = it->second;
  entry.failures = std::min(entry.failures + 1, 1 << 20);
  entry.lastFailure = now;
  const int slowed = entry.failures - settings_.freeFailures;
  if (slowed <= 0) {
    return 0;
  }
  uint64_t delay = settings_.firstDelayMs;
  for (int i = 1; i < slowed && delay < settings_.maxDelayMs; ++i) {
    delay *= 2;
  }
  delay = std::min(delay, settings_.maxDelayMs);
  entry.closedUntil = now + delay;
  return delay;
}

void TLoginThrottle::RecordSuccess(const std::string& address, const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(Key(address, user));
}

int TLoginThrottle::Failures(const std::string& address, const std::string& user) {
  const uint64_t now = TickCount64();
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(Key(address, user));
  if (it == entries_.end() ||
      (now - it->second.lastFailure >= settings_.forgetAfterMs && now >= it->second.closedUntil)) {
    return 0;
  }
  return it->second.failures;
}

}  // namespace velloran::web
