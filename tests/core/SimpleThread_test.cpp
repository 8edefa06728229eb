#include "core/SimpleThread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>

namespace velloran {
namespace {

using namespace std::chrono_literals;

TEST(SimpleThreadTest, RunsProcUntilDestroyedAndKnowsItsName) {
  std::atomic<int> passes{0};
  std::promise<std::string> names;
  TSimpleThread* self = nullptr;
  TSimpleThread thread(
      true,
      [&] {
        char kernelName[32] = {};
        pthread_getname_np(pthread_self(), kernelName, sizeof kernelName);
        names.set_value(TSimpleThread::CurrentName() + "|" + kernelName);
        while (!self->Terminated()) {
          ++passes;
          self->WaitForEvent(10000);
        }
      },
      "PullThread Slot 12");
  self = &thread;
  thread.SetPriority(ThreadPriority::TimeCritical);  // never fails, whatever the system allows
  thread.Start();
  EXPECT_EQ(names.get_future().get(), "PullThread Slot 12|PullThread 12");
  EXPECT_EQ(TSimpleThread::CurrentName(), "");
  // Destroy wakes the 10 s wait at once and returns after the procedure has ended.
  thread.Destroy();
  EXPECT_GE(passes.load(), 1);
  thread.Destroy();  // idempotent
}

// A background worker sits below every other thread of the program (nice 19).
TEST(SimpleThreadTest, BackgroundPriorityIsTheLowestNiceValue) {
  std::promise<int> nice;
  TSimpleThread thread(
      true, [&] { nice.set_value(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))); },
      "LoudnessThread Slot 1");
  thread.SetPriority(ThreadPriority::Background);
  thread.Start();
  EXPECT_EQ(nice.get_future().get(), 19);
  thread.Destroy();
}

TEST(SimpleThreadTest, ShortNamesFitTheKernelLimit) {
  const std::pair<const char*, const char*> cases[] = {
      {"PullThread Slot 12", "PullThread 12"},
      {"StreamingThread Slot 3", "StreamingThre 3"},
      {"StreamThread Slot 255", "StreamThrea 255"},
      {"HTTPAlarmThread", "HTTPAlarmThread"},
      {"AVeryLongThreadNameWithoutNumber", "AVeryLongThread"},
      {"", ""},
  };
  for (const auto& [full, expected] : cases) {
    TSimpleThread t(
        true, [] {}, full);
    EXPECT_EQ(t.ShortName(), expected) << full;
    EXPECT_LE(t.ShortName().size(), 15u);
  }
}

TEST(SimpleThreadTest, WaitForEventReturnsAtOnceWhenTerminated) {
  std::promise<std::chrono::steady_clock::duration> waited;
  TSimpleThread* self = nullptr;
  TSimpleThread thread(
      true,
      [&] {
        const auto start = std::chrono::steady_clock::now();
        self->WaitForEvent(60000);
        waited.set_value(std::chrono::steady_clock::now() - start);
      },
      "Terminated");
  self = &thread;
  thread.Terminate();
  thread.Start();
  // A one-minute wait that did not return at once would hit the ctest time-out instead.
  EXPECT_LT(waited.get_future().get(), 60s);
}

TEST(SimpleThreadTest, SignalEndsAWaitInProgress) {
  std::promise<void> waiting;
  std::promise<void> woke;
  std::atomic<bool> inWait{false};
  TSimpleThread* self = nullptr;
  TSimpleThread thread(
      true,
      [&] {
        inWait = true;
        waiting.set_value();
        self->WaitForEvent(3600 * 1000);
        woke.set_value();
        while (!self->Terminated()) {
          self->WaitForEvent(10);
        }
      },
      "Signal");
  self = &thread;
  thread.Start();
  waiting.get_future().wait();
  auto wokeFuture = woke.get_future();
  // The signal may arrive before the wait begins (then it is lost by design); keep signalling
  // until the hour-long wait ends.
  while (wokeFuture.wait_for(1ms) != std::future_status::ready) {
    thread.SignalEvent();
  }
  thread.Destroy();
}

TEST(SimpleThreadTest, DestroyNeverStartedThread) {
  bool ran = false;
  {
    TSimpleThread thread(
        true, [&] { ran = true; }, "Never");
    thread.Destroy();
    thread.Start();  // no effect after Destroy
  }
  EXPECT_FALSE(ran);
}

TEST(SimpleThreadTest, DestroyOnMainThreadServesTheHandOff) {
  // The worker needs the main thread to finish its last pass (as a worker that logs at
  // shutdown does); a plain join would deadlock.
  std::mutex m;
  std::condition_variable cv;
  bool requested = false;
  bool served = false;
  int hookCalls = 0;
  TSimpleThread::SetMainThreadWaitHook(
      [&] {
        ++hookCalls;
        std::lock_guard<std::mutex> lock(m);
        if (requested) {
          served = true;
          cv.notify_all();
        }
      },
      std::this_thread::get_id());

  TSimpleThread* self = nullptr;
  TSimpleThread thread(
      true,
      [&] {
        while (!self->Terminated()) {
          self->WaitForEvent(5);
        }
        std::unique_lock<std::mutex> lock(m);
        requested = true;
        cv.wait(lock, [&] { return served; });
      },
      "HandOff");
  self = &thread;
  thread.Start();
  thread.Destroy();
  EXPECT_TRUE(served);
  EXPECT_GE(hookCalls, 1);
  TSimpleThread::SetMainThreadWaitHook(nullptr, std::thread::id());
}

TEST(SimpleThreadTest, ExceptionInProcDoesNotEndTheProcess) {
  TSimpleThread thread(
      false, [] { throw std::runtime_error("boom"); }, "Thrower");
  thread.Destroy();
  SUCCEED();
}

}  // namespace
}  // namespace velloran
