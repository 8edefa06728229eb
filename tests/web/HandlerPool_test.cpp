// The web server's handler pool with real threads: as many threads as waiting requests need,
// never more than its limit (then requests queue), idle ones ended down to those it keeps, and
// a stop that refuses new work and waits for the handlers still running.
#include "web/HandlerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "support/WaitUntil.h"

namespace velloran::web {
namespace {

// Jobs that wait until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> inside{0};
  std::atomic<int> done{0};
  std::function<void()> Job() {
    return [this] {
      ++inside;
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [this] { return open; });
      ++done;
    };
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(HandlerPoolTest, GrowsWithWaitingJobsUpToItsLimitAndShrinksWhenIdle) {
  THandlerPool pool(4, 1, 100);
  pool.Start();
  Gate gate;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.Submit(gate.Job()));
  }
  // Four run at once; two wait for a thread.
  ASSERT_TRUE(test::WaitUntil([&] { return gate.inside == 4; }));
  EXPECT_EQ(pool.ThreadCount(), 4u);
  gate.Open();
  ASSERT_TRUE(test::WaitUntil([&] { return gate.done == 6; }));
  // Idle threads leave, down to the one kept.
  EXPECT_TRUE(test::WaitUntil([&] { return pool.ThreadCount() == 1; }));
  int ran = 0;
  ASSERT_TRUE(pool.Submit([&] { ++ran; }));
  pool.Stop();
  EXPECT_EQ(ran, 1);
}

TEST(HandlerPoolTest, StopWaitsForRunningJobsAndRefusesNewOnes) {
  THandlerPool pool(8, 2);
  pool.Start();
  Gate gate;
  bool acceptedCalled = false;
  ASSERT_TRUE(pool.Submit(gate.Job(), [&] { acceptedCalled = true; }));
  EXPECT_TRUE(acceptedCalled);
  ASSERT_TRUE(test::WaitUntil([&] { return gate.inside == 1; }));
  // The stop serves its caller while it waits; the job is released from there.
  int served = 0;
  pool.Stop([&] {
    if (++served == 3) {
      gate.Open();
    }
  });
  EXPECT_EQ(gate.done, 1);
  EXPECT_GE(served, 3);
  bool refusedCalled = false;
  EXPECT_FALSE(pool.Submit([] {}, [&] { refusedCalled = true; }));
  EXPECT_FALSE(refusedCalled);
  EXPECT_EQ(pool.ThreadCount(), 0u);
  // Started again, it takes work again.
  pool.Start();
  std::atomic<bool> ran{false};
  ASSERT_TRUE(pool.Submit([&] { ran = true; }));
  EXPECT_TRUE(test::WaitUntil([&] { return ran.load(); }));
}

}  // namespace
}  // namespace velloran::web
