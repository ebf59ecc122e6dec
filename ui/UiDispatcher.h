#pragma once

#include <deque>
#include <functional>
#include <mutex>

class QObject;
class QSocketNotifier;

namespace tavrel {

// Carries calls from worker threads to the window without making the worker
// wait for the window's thread. It outlives the window (the manager's handlers
// hold it): once the window has detached it, a late event is dropped instead of
// reaching freed memory. Posted work runs on the window's thread in the order
// it was posted. The hand-over is a queue under a lock plus a wake-up through
// an event file descriptor, so it involves no cross-thread toolkit objects.
class TUiDispatcher {
public:
  // Created on the receiver's thread.
  explicit TUiDispatcher(QObject* AReceiver);
  ~TUiDispatcher();

  TUiDispatcher(const TUiDispatcher&) = delete;
  TUiDispatcher& operator=(const TUiDispatcher&) = delete;

  // Any thread: runs AHandler now, unless the receiver has detached; the
  // receiver cannot go away while AHandler runs.
  void Call(const std::function<void()>& AHandler);
  // Any thread: queues AWork for the receiver's thread; dropped once detached.
  void Post(std::function<void()> AWork);
  // The receiver's thread, before the receiver goes away.
  void Detach();

private:
  void RunPosted();

  std::recursive_mutex FLock;  // guards FReceiver and FWork; held while a Call runs
  QObject* FReceiver;
  std::deque<std::function<void()>> FWork;
  int FWakeFd = -1;
  QSocketNotifier* FWakeNotifier = nullptr;  // the receiver's thread only
};

}  // namespace tavrel
