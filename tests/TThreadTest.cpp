#include "TThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

#include "LoopbackPeer.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

// A worker that counts its runs and, when asked, loops until terminated,
// pausing with SleepUnlessTerminated as the connection threads do.
class TCountingThread : public TThread {
public:
  explicit TCountingThread(bool ALoop = false, bool AThrow = false) : FLoop(ALoop), FThrow(AThrow) {}
  ~TCountingThread() override {
    Terminate();
    WaitFor();
  }

  std::atomic<int> Runs{0};
  std::atomic<bool> Looping{false};
  std::atomic<bool> LeftLoop{false};

protected:
  void Execute() override {
    ++Runs;
    if (FThrow) throw std::runtime_error("worker failure");
    while (FLoop && !Terminated()) {
      Looping = true;
      SleepUnlessTerminated(1h);
    }
    LeftLoop = true;
  }

private:
  const bool FLoop;
  const bool FThrow;
};

// WaitFor on another thread, so that a hang shows as a failed deadline.
bool WaitsForWithin(TThread& AThread, std::chrono::seconds ALimit = 10s) {
  auto Done = std::async(std::launch::async, [&] { AThread.WaitFor(); });
  return Done.wait_for(ALimit) == std::future_status::ready;
}

TEST(TThreadTest, BodyRunsOnlyAfterStartAndOnlyOnce) {
  TCountingThread Thread;
  EXPECT_FALSE(Thread.Started());
  EXPECT_EQ(Thread.Runs, 0);
  Thread.Start();
  Thread.Start();
  ASSERT_TRUE(WaitsForWithin(Thread));
  EXPECT_EQ(Thread.Runs, 1);
  EXPECT_TRUE(Thread.Finished());
}

TEST(TThreadTest, TerminateEndsALongPausePromptly) {
  TCountingThread Thread(/*ALoop=*/true);
  Thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return Thread.Looping.load(); }));
  EXPECT_FALSE(Thread.Terminated());
  Thread.Terminate();
  EXPECT_TRUE(Thread.Terminated());
  ASSERT_TRUE(WaitsForWithin(Thread));
  EXPECT_TRUE(Thread.LeftLoop);
}

TEST(TThreadTest, DestructionStopsARunningWorker) {
  auto Thread = std::make_unique<TCountingThread>(/*ALoop=*/true);
  Thread->Start();
  ASSERT_TRUE(WaitUntil([&] { return Thread->Looping.load(); }));
  auto Destroyed = std::async(std::launch::async, [&] { Thread.reset(); });
  EXPECT_EQ(Destroyed.wait_for(10s), std::future_status::ready);
}

TEST(TThreadTest, NeverStartedOrTerminatedFirstRunsNothing) {
  TCountingThread Unstarted;
  EXPECT_TRUE(WaitsForWithin(Unstarted));  // returns at once without a thread

  TCountingThread Early;
  Early.Terminate();
  Early.Start();
  ASSERT_TRUE(WaitsForWithin(Early));
  EXPECT_EQ(Early.Runs, 0);
  EXPECT_TRUE(Early.Finished());
}

TEST(TThreadTest, ExceptionInTheBodyEndsOnlyThatWorker) {
  TCountingThread Thread(/*ALoop=*/false, /*AThrow=*/true);
  Thread.Start();
  ASSERT_TRUE(WaitsForWithin(Thread));
  EXPECT_EQ(Thread.Runs, 1);
  EXPECT_TRUE(Thread.Finished());
  EXPECT_FALSE(Thread.LeftLoop);
}

// Calls deep in a worker's pass see that worker's stop request; elsewhere the
// token never stops.
TEST(TThreadTest, TheCurrentStopTokenIsTheRunningWorkers) {
  EXPECT_FALSE(TThread::CurrentStopToken().stop_possible());

  class TTokenThread : public TThread {
  public:
    ~TTokenThread() override {
      Terminate();
      WaitFor();
    }
    std::atomic<bool> Waiting{false};
    std::atomic<bool> Seen{false};

  protected:
    void Execute() override {
      const std::stop_token Token = TThread::CurrentStopToken();
      Waiting = true;
      while (!Token.stop_requested()) SleepUnlessTerminated(1h);
      Seen = true;
    }
  } Thread;
  Thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return Thread.Waiting.load(); }));
  Thread.Terminate();
  ASSERT_TRUE(WaitsForWithin(Thread));
  EXPECT_TRUE(Thread.Seen);
}

// A worker that counts its passes and waits for a wake-up between them; its
// first pass stays busy until the test opens the gate.
class TWakingThread : public TThread {
public:
  explicit TWakingThread(std::optional<std::chrono::milliseconds> ATimeout = std::nullopt) : FTimeout(ATimeout) {}
  ~TWakingThread() override {
    Terminate();
    try {
      Gate.set_value();
    } catch (const std::future_error&) {
      // already open
    }
    WaitFor();
  }

  std::atomic<int> Passes{0};
  std::atomic<int> WokenWaits{0};  // timed waits that a wake-up ended
  std::promise<void> Gate;

protected:
  void Execute() override {
    std::future<void> Opened = Gate.get_future();
    while (!Terminated()) {
      if (++Passes == 1) Opened.wait();
      if (FTimeout) {
        if (WaitForWakeUp(*FTimeout)) ++WokenWaits;
      } else
        WaitForWakeUp();
    }
  }

private:
  const std::optional<std::chrono::milliseconds> FTimeout;
};

TEST(TThreadTest, AWakeUpEndsOneWaitAndIsKeptWhileTheBodyIsBusy) {
  TWakingThread Thread;
  Thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return Thread.Passes == 1; }));
  Thread.WakeUp();
  Thread.WakeUp();
  Thread.Gate.set_value();
  // The wake-ups given while busy end the next wait at once, together.
  ASSERT_TRUE(WaitUntil([&] { return Thread.Passes == 2; }));
  EXPECT_FALSE(WaitUntil([&] { return Thread.Passes > 2; }, 200ms));
  // A wake-up ends a wait under way.
  Thread.WakeUp();
  ASSERT_TRUE(WaitUntil([&] { return Thread.Passes == 3; }));
  // So does the request to end.
  Thread.Terminate();
  EXPECT_TRUE(WaitsForWithin(Thread));
  EXPECT_EQ(Thread.Passes, 3);
}

TEST(TThreadTest, ATimedWaitForAWakeUpEndsByItselfAndTellsWhatEndedIt) {
  TWakingThread Thread(10ms);
  Thread.Gate.set_value();
  Thread.Start();
  EXPECT_TRUE(WaitUntil([&] { return Thread.Passes >= 3; }));
  EXPECT_EQ(Thread.WokenWaits, 0);
  Thread.WakeUp();
  EXPECT_TRUE(WaitUntil([&] { return Thread.WokenWaits == 1; }));
}

TEST(TThreadTest, PriorityIsKept) {
  TCountingThread Thread;
  EXPECT_EQ(Thread.Priority(), 0);
  Thread.SetPriority(-2);
  EXPECT_EQ(Thread.Priority(), -2);
}

}  // namespace
}  // namespace tavrel
