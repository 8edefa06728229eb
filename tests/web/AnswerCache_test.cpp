// The kept answers: found only under the stamp they were stored with, bounded in bytes with the
// least recently used dropped first.
#include "web/AnswerCache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace velloran::web {
namespace {

TEST(AnswerCacheTest, StampsAndByteBound) {
  TAnswerCache cache(400, 100);  // entries of at most 100 bytes, key included
  slots::TDatabaseStamp first;
  first.generation = 1;
  slots::TDatabaseStamp second = first;
  second.generation = 2;

  cache.Store("a", first, std::string(60, 'a'));
  ASSERT_NE(cache.Find("a", first), nullptr);
  EXPECT_EQ(*cache.Find("a", first), std::string(60, 'a'));
  EXPECT_EQ(cache.Find("a", second), nullptr);  // out of date: dropped
  EXPECT_EQ(cache.Find("a", first), nullptr);
  EXPECT_EQ(cache.Bytes(), 0u);

  cache.Store("big", first, std::string(100, 'x'));  // over the bound of an entry
  EXPECT_EQ(cache.Find("big", first), nullptr);

  for (const char* key : {"1", "2", "3", "4", "5", "6"}) {
    cache.Store(key, first, std::string(90, key[0]));
    cache.Find("1", first);  // "1" stays the most recently used
  }
  EXPECT_LE(cache.Bytes(), 400u);
  EXPECT_NE(cache.Find("1", first), nullptr);
  EXPECT_NE(cache.Find("6", first), nullptr);
  EXPECT_EQ(cache.Find("2", first), nullptr);  // the least recently used went first

  cache.Store("6", first, "short");  // a new text replaces the old one
  EXPECT_EQ(*cache.Find("6", first), "short");
}

// Many asking at once for an answer nobody keeps: one builds, the others wait for its text; a
// build that keeps nothing (a live answer) sends each waiter off to build its own; a newer stamp
// never waits for a build under an older one.
TEST(AnswerCacheTest, OneBuildsWhileTheOthersWaitForItsText) {
  TAnswerCache cache;
  slots::TDatabaseStamp stamp;
  stamp.generation = 7;
  slots::TDatabaseStamp newer = stamp;
  newer.generation = 8;

  for (const bool keeps : {true, false}) {
    const std::string key = keeps ? "calendar" : "live";
    TAnswerCache::TClaim build;
    ASSERT_EQ(cache.FindOrClaim(key, stamp, build), nullptr);
    ASSERT_TRUE(build.Held());
    constexpr int kWaiters = 4;
    std::vector<std::shared_ptr<const std::string>> got(kWaiters);
    std::vector<char> claimed(kWaiters, 0);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&, i] {
        TAnswerCache::TClaim claim;
        got[static_cast<size_t>(i)] = cache.FindOrClaim(key, stamp, claim);
        claimed[static_cast<size_t>(i)] = claim.Held() ? 1 : 0;
      });
    }
    while (cache.Waiting() < kWaiters) {
      std::this_thread::yield();
    }
    {
      TAnswerCache::TClaim other;  // another answer is not held up
      EXPECT_EQ(cache.FindOrClaim("day", stamp, other), nullptr);
      EXPECT_TRUE(other.Held());
    }
    if (keeps) {
      cache.Store(key, stamp, "[1]");
    }
    build = TAnswerCache::TClaim();  // the build ends
    for (std::thread& waiter : waiters) {
      waiter.join();
    }
    for (int i = 0; i < kWaiters; ++i) {
      if (keeps) {
        ASSERT_NE(got[static_cast<size_t>(i)], nullptr);
        EXPECT_EQ(*got[static_cast<size_t>(i)], "[1]");
      } else {
        EXPECT_EQ(got[static_cast<size_t>(i)], nullptr);
      }
      EXPECT_FALSE(claimed[static_cast<size_t>(i)]) << "a waiter builds without a claim";
    }
    EXPECT_EQ(cache.Waiting(), 0u);
  }

  TAnswerCache::TClaim old;
  ASSERT_EQ(cache.FindOrClaim("week", stamp, old), nullptr);
  TAnswerCache::TClaim current;
  EXPECT_EQ(cache.FindOrClaim("week", newer, current, std::chrono::milliseconds(0)), nullptr);
  EXPECT_TRUE(current.Held());
}

}  // namespace
}  // namespace velloran::web
