#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tavrel {

// A worker thread that is created suspended: its body (Execute) runs only
// after Start. A subclass whose Execute uses its own members must call
// Terminate and WaitFor in its own destructor, before those members go away;
// the base destructor does the same only as a last safety net.
class TThread {
public:
  TThread();
  virtual ~TThread();

  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the body on a new thread. A second call does nothing.
  void Start();
  // Asks the body to end; it reads the request through Terminated(), and a
  // wait on its stop token ends at once.
  void Terminate();
  // Ends the body's wait in WaitForWakeUp, or its next one when it is busy:
  // a wake-up is never lost, and several before a wait count as one.
  void WakeUp();
  bool Terminated() const { return FStopSource.stop_requested(); }
  std::stop_token StopToken() const { return FStopSource.get_token(); }
  // Waits until the body has ended; returns at once when it was never started.
  void WaitFor();
  bool Started() const { return FStarted; }
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }

  // The stop token of the worker whose body runs on the calling thread; on any
  // other thread a token that is never stopped. Lets a blocking call deep in a
  // worker's pass give up as soon as that worker is asked to end.
  static std::stop_token CurrentStopToken();

  // The numeric priority asked for at creation. On Linux a thread's priority
  // is its nice value, and raising it needs a privilege an ordinary user
  // lacks, so the value is kept and reported but changes nothing in scheduling.
  void SetPriority(int APriority) { FPriority = APriority; }
  int Priority() const { return FPriority; }

protected:
  virtual void Execute() = 0;

  // Sleeps for the given time, but wakes early when Terminate is called, so a
  // worker leaves its loop without waiting out a long pause.
  void SleepUnlessTerminated(std::chrono::milliseconds ADuration);
  // Waits until WakeUp or Terminate is called, at most ATimeout in the second
  // form: a worker with nothing to do sleeps until there is. The second form
  // tells whether a wake-up ended the wait (rather than the time or the stop).
  void WaitForWakeUp();
  bool WaitForWakeUp(std::chrono::milliseconds ATimeout);

private:
  void Run();

  std::thread FThread;
  bool FStarted = false;
  int FPriority = 0;
  std::stop_source FStopSource;
  std::atomic<bool> FFinished{false};
  std::mutex FWakeLock;                // guards FWakeUpPending
  std::condition_variable_any FWake;   // woken by WakeUp and by the stop token
  bool FWakeUpPending = false;
};

}  // namespace tavrel
