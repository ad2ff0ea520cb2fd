#include "support/keyed_limit.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessaly {
namespace {

using Clock = std::chrono::steady_clock;

// A full key's wait ends at its deadline; other keys and given-back places are free.
TEST(KeyedLimitTest, EachKeyHasItsOwnPlaces) {
  KeyedLimit limit(2);
  const auto later = Clock::now() + std::chrono::hours(1);
  auto a1 = limit.acquire("a", {}, later);
  auto a2 = limit.acquire("a", {}, later);
  ASSERT_TRUE(a1 && a2);
  EXPECT_FALSE(limit.acquire("a", {}, Clock::now()));
  EXPECT_TRUE(limit.acquire("b", {}, Clock::now()));
  a1.reset();
  EXPECT_TRUE(limit.acquire("a", {}, Clock::now()));
  EXPECT_TRUE(KeyedLimit(0).acquire("a", {}, Clock::now()));  // 0 counts as 1
}

// A waiter gets the place its key's holder gives back; a stop request ends a wait, and wins
// over a free place.
TEST(KeyedLimitTest, WaitsEndByReleaseOrStop) {
  KeyedLimit limit(1);
  const auto later = Clock::now() + std::chrono::hours(1);
  auto held = limit.acquire("a", {}, later);
  ASSERT_TRUE(held);
  bool got = false;
  std::thread waiter([&] { got = limit.acquire("a", {}, later).has_value(); });
  held.reset();
  waiter.join();
  EXPECT_TRUE(got);

  const auto again = limit.acquire("a", {}, later);
  ASSERT_TRUE(again);
  std::stop_source stop;
  std::thread stopped([&] { got = limit.acquire("a", stop.get_token(), later).has_value(); });
  stop.request_stop();
  stopped.join();
  EXPECT_FALSE(got);
  EXPECT_FALSE(limit.acquire("b", stop.get_token(), later));
}

}  // namespace
}  // namespace tessaly
