/*
 * Tests TBoundedQueue through Push, Pop, WaitAndPop and Count, with std::unique_ptr<int> items so
 * that ownership shows. The tests use the constructor's arguments as the capacity, the push wait
 * and the pop wait. They check arrival order, time-outs that leave a refused item with the caller,
 * waiting pushes and pops freed by the other side, stop tokens that end only the wait, the release
 * of queued items on destruction, and delivery of each item exactly once across many threads.
 */
#include "BoundedQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <stop_token>
#include <utility>
#include <vector>

namespace tavrel {
namespace {

using namespace std::chrono_literals;
using TItem = std::unique_ptr<int>;

// A successful Push moves the item out of the caller's pointer, leaving it null.
TEST(BoundedQueueTest, KeepsArrivalOrder) {
  TBoundedQueue<TItem> Queue(3, 10ms, 10ms);
  for (int I = 1; I <= 3; ++I) {
    auto Item = std::make_unique<int>(I);
    ASSERT_TRUE(Queue.Push(Item));
    EXPECT_EQ(Item, nullptr);
  }
  EXPECT_EQ(Queue.Count(), 3u);
  for (int I = 1; I <= 3; ++I) {
    auto Item = Queue.Pop();
    ASSERT_TRUE(Item.has_value());
    EXPECT_EQ(**Item, I);
  }
  EXPECT_EQ(Queue.Count(), 0u);
}

// With capacity 1 and 20 ms waits, Pop on an empty queue and Push on a full one both give up once
// their wait runs out.
TEST(BoundedQueueTest, FullAndEmptyQueuesTimeOutWithoutLosingTheItem) {
  TBoundedQueue<TItem> Queue(1, 20ms, 20ms);
  EXPECT_FALSE(Queue.Pop().has_value());

  auto First = std::make_unique<int>(1);
  ASSERT_TRUE(Queue.Push(First));
  auto Second = std::make_unique<int>(2);
  EXPECT_FALSE(Queue.Push(Second));
  ASSERT_NE(Second, nullptr);  // a refused item stays with the caller
  EXPECT_EQ(*Second, 2);
  EXPECT_EQ(Queue.Count(), 1u);
}

TEST(BoundedQueueTest, WaitingPushAndPopAreServedByTheOtherSide) {
  // The 10 s waits far exceed the test's pace, so neither side times out here.
  TBoundedQueue<TItem> Queue(1, 10s, 10s);
  auto First = std::make_unique<int>(1);
  ASSERT_TRUE(Queue.Push(First));

  // The queue is full: this push waits until the pop below makes room.
  auto Pushed = std::async(std::launch::async, [&] {
    auto Second = std::make_unique<int>(2);
    return Queue.Push(Second);
  });
  // This Pop frees the only slot, and that is what lets the pending push finish.
  EXPECT_EQ(**Queue.Pop(), 1);
  ASSERT_EQ(Pushed.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(Pushed.get());
  EXPECT_EQ(**Queue.Pop(), 2);

  // The queue is empty: this pop waits until the push below.
  auto Popped = std::async(std::launch::async, [&] { return Queue.Pop(); });
  auto Third = std::make_unique<int>(3);
  ASSERT_TRUE(Queue.Push(Third));
  ASSERT_EQ(Popped.wait_for(10s), std::future_status::ready);
  auto Item = Popped.get();
  ASSERT_TRUE(Item.has_value());
  EXPECT_EQ(**Item, 3);
}

TEST(BoundedQueueTest, AStoppedPushGivesUpAtOnceAndKeepsTheItem) {
  // The push wait is one hour, so only the stop request can end the push within the test's 10 s
  // bound.
  TBoundedQueue<TItem> Queue(1, 1h, 10ms);
  auto First = std::make_unique<int>(1);
  ASSERT_TRUE(Queue.Push(First));

  std::stop_source Stop;
  auto Pushed = std::async(std::launch::async, [&] {
    auto Second = std::make_unique<int>(2);
    const bool Taken = Queue.Push(Second, Stop.get_token());
    // Returns the item together with the result, so the test can check that the refused push kept
    // it.
    return std::pair(Taken, std::move(Second));
  });
  // No result after 50 ms shows that the push is waiting rather than refused.
  EXPECT_EQ(Pushed.wait_for(50ms), std::future_status::timeout);
  Stop.request_stop();
  ASSERT_EQ(Pushed.wait_for(10s), std::future_status::ready);
  auto [Taken, Second] = Pushed.get();
  EXPECT_FALSE(Taken);
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(*Second, 2);

  // With room, a stopped push still goes in: only the wait is cut short.
  EXPECT_EQ(**Queue.Pop(), 1);
  // Second was refused above and is still owned here; with room, it is accepted despite the stop.
  EXPECT_TRUE(Queue.Push(Second, Stop.get_token()));
}

// WaitAndPop knows no time-out: only an item or the stop request ends it.
TEST(BoundedQueueTest, WaitAndPopOutlastsThePopTimeoutUntilAnItemOrAStop) {
  // The pop wait is 1 ms, so a WaitAndPop still running after 100 ms shows that it ignores that
  // wait.
  TBoundedQueue<TItem> Queue(2, 10ms, 1ms);
  std::stop_source Stop;
  auto Popped = std::async(std::launch::async, [&] { return Queue.WaitAndPop(Stop.get_token()); });
  EXPECT_EQ(Popped.wait_for(100ms), std::future_status::timeout);
  auto Item = std::make_unique<int>(1);
  ASSERT_TRUE(Queue.Push(Item));
  ASSERT_EQ(Popped.wait_for(10s), std::future_status::ready);
  auto First = Popped.get();
  ASSERT_TRUE(First.has_value());
  EXPECT_EQ(**First, 1);

  auto Stopped = std::async(std::launch::async, [&] { return Queue.WaitAndPop(Stop.get_token()); });
  EXPECT_EQ(Stopped.wait_for(100ms), std::future_status::timeout);
  Stop.request_stop();
  ASSERT_EQ(Stopped.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(Stopped.get().has_value());

  // Once stopped, an item still queued is handed out; only the wait is gone.
  auto Second = std::make_unique<int>(2);
  ASSERT_TRUE(Queue.Push(Second));
  auto Left = Queue.WaitAndPop(Stop.get_token());
  ASSERT_TRUE(Left.has_value());
  EXPECT_EQ(**Left, 2);
  // The queue is now empty and the stop was requested, so WaitAndPop returns empty at once.
  EXPECT_FALSE(Queue.WaitAndPop(Stop.get_token()).has_value());
}

// Live counts the TTracked objects in existence; destroying the queue must destroy the three still
// inside it.
TEST(BoundedQueueTest, DestructionReleasesWhatIsStillQueued) {
  struct TTracked {
    explicit TTracked(std::atomic<int>& ALive) : Live(ALive) { ++Live; }
    ~TTracked() { --Live; }
    std::atomic<int>& Live;
  };
  std::atomic<int> Live{0};
  {
    TBoundedQueue<std::unique_ptr<TTracked>> Queue(4, 10ms, 10ms);
    for (int I = 0; I < 3; ++I) {
      auto Item = std::make_unique<TTracked>(Live);
      ASSERT_TRUE(Queue.Push(Item));
    }
    EXPECT_EQ(Live, 3);
  }
  EXPECT_EQ(Live, 0);
}

TEST(BoundedQueueTest, ManyProducersAndConsumersDeliverEachItemOnce) {
  constexpr int cProducers = 4, cConsumers = 3, cPerProducer = 500;
  // Capacity 8 makes producers block often; the 10 s push wait keeps them from giving up, and the
  // 200 ms pop wait lets consumers recheck Taken and Deadline.
  TBoundedQueue<TItem> Queue(8, 10s, 200ms);
  std::vector<std::future<void>> Producers;
  for (int P = 0; P < cProducers; ++P)
    Producers.push_back(std::async(std::launch::async, [&, P] {
      for (int I = 0; I < cPerProducer; ++I) {
        auto Item = std::make_unique<int>(P * cPerProducer + I);
        // A producer stops at its first refusal; the items it never sent then show up as missing
        // in the final checks.
        if (!Queue.Push(Item)) return;
      }
    }));
  constexpr int cTotal = cProducers * cPerProducer;
  std::atomic<int> Taken{0};
  const auto Deadline = std::chrono::steady_clock::now() + 60s;
  std::vector<std::future<std::vector<int>>> Consumers;
  for (int C = 0; C < cConsumers; ++C)
    Consumers.push_back(std::async(std::launch::async, [&] {
      std::vector<int> Got;
      // Taken is shared by all consumers, so they stop once every item has arrived; the 60 s
      // Deadline ends the loop if items are lost.
      while (Taken.load() < cTotal && std::chrono::steady_clock::now() < Deadline)
        if (auto Item = Queue.Pop()) {
          Got.push_back(**Item);
          ++Taken;
        }
      return Got;
    }));
  for (auto& P : Producers) P.get();
  std::multiset<int> All;
  for (auto& C : Consumers)
    for (int Value : C.get()) All.insert(Value);
  // The total size catches lost or extra items, and the count of each value catches duplicates.
  ASSERT_EQ(All.size(), static_cast<std::size_t>(cTotal));
  for (int V = 0; V < cTotal; ++V) EXPECT_EQ(All.count(V), 1u) << V;
}

}  // namespace
}  // namespace tavrel
