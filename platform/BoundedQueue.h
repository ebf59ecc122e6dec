#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tavrel {

// A queue of at most Depth items between threads. Push waits up to its
// time-out for room, Pop up to its time-out for an item, WaitAndPop for as
// long as it takes. Items still queued when the queue is destroyed are
// released with it (hold owning types, such as std::unique_ptr, so nothing
// leaks).
template <typename T>
class TBoundedQueue {
public:
  TBoundedQueue(std::size_t ADepth, std::chrono::milliseconds APushTimeout,
                std::chrono::milliseconds APopTimeout)
      : FDepth(ADepth), FPushTimeout(APushTimeout), FPopTimeout(APopTimeout) {}

  TBoundedQueue(const TBoundedQueue&) = delete;
  TBoundedQueue& operator=(const TBoundedQueue&) = delete;

  // Moves AItem in and returns true when there was room within the push
  // time-out; otherwise returns false and leaves AItem with the caller. Once
  // AStop is stopped, the wait for room ends at once.
  bool Push(T& AItem, std::stop_token AStop = {}) {
    std::unique_lock Guard(FLock);
    if (!FNotFull.wait_for(Guard, AStop, FPushTimeout, [this] { return FItems.size() < FDepth; }))
      return false;
    FItems.push_back(std::move(AItem));
    Guard.unlock();
    FNotEmpty.notify_one();
    return true;
  }

  // The oldest item, or nothing when none arrived within the pop time-out.
  std::optional<T> Pop() { return PopWithin(FPopTimeout); }

  std::optional<T> PopWithin(std::chrono::milliseconds ATimeout) {
    std::unique_lock Guard(FLock);
    if (!FNotEmpty.wait_for(Guard, ATimeout, [this] { return !FItems.empty(); }))
      return std::nullopt;
    return TakeFront(Guard);
  }

  // The oldest item, waiting without a time-out: a consumer that has nothing
  // to do sleeps until an item comes. Nothing once AStop is stopped and the
  // queue is empty.
  std::optional<T> WaitAndPop(std::stop_token AStop) {
    std::unique_lock Guard(FLock);
    if (!FNotEmpty.wait(Guard, AStop, [this] { return !FItems.empty(); })) return std::nullopt;
    return TakeFront(Guard);
  }

  std::size_t Count() const {
    std::scoped_lock Guard(FLock);
    return FItems.size();
  }
  std::size_t Depth() const { return FDepth; }

private:
  std::optional<T> TakeFront(std::unique_lock<std::mutex>& AGuard) {
    std::optional<T> Result(std::move(FItems.front()));
    FItems.pop_front();
    AGuard.unlock();
    FNotFull.notify_one();
    return Result;
  }

  const std::size_t FDepth;
  const std::chrono::milliseconds FPushTimeout;
  const std::chrono::milliseconds FPopTimeout;
  mutable std::mutex FLock;  // guards FItems
  std::condition_variable_any FNotFull;
  std::condition_variable_any FNotEmpty;
  std::deque<T> FItems;
};

}  // namespace tavrel
