// The kept answers: found only under the stamp they were stored with, bounded in bytes with the
// least recently used dropped first.
#include "web/AnswerCache.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace velloran::web
