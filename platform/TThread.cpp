#include "TThread.h"

namespace tavrel {

namespace {

// The worker whose body runs on this thread, if any.
thread_local const TThread* GCurrentThread = nullptr;

}  // namespace

TThread::TThread() = default;

TThread::~TThread() {
  Terminate();
  WaitFor();
}

void TThread::Start() {
  if (FStarted) return;
  FStarted = true;
  FThread = std::thread([this] { Run(); });
}

void TThread::Run() {
  GCurrentThread = this;
  // A body that was asked to end before it began does not run.
  if (!Terminated()) {
    try {
      Execute();
    } catch (...) {
      // A worker never takes the process down; its loop logs what matters.
    }
  }
  GCurrentThread = nullptr;
  FFinished.store(true, std::memory_order_release);
}

void TThread::Terminate() { FStopSource.request_stop(); }

void TThread::WaitFor() {
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

std::stop_token TThread::CurrentStopToken() {
  return GCurrentThread ? GCurrentThread->StopToken() : std::stop_token();
}

void TThread::WakeUp() {
  {
    std::scoped_lock Guard(FWakeLock);
    FWakeUpPending = true;
  }
  FWake.notify_all();
}

void TThread::SleepUnlessTerminated(std::chrono::milliseconds ADuration) {
  std::unique_lock Guard(FWakeLock);
  FWake.wait_for(Guard, FStopSource.get_token(), ADuration, [] { return false; });
}

void TThread::WaitForWakeUp() {
  std::unique_lock Guard(FWakeLock);
  FWake.wait(Guard, FStopSource.get_token(), [this] { return FWakeUpPending; });
  FWakeUpPending = false;
}

bool TThread::WaitForWakeUp(std::chrono::milliseconds ATimeout) {
  std::unique_lock Guard(FWakeLock);
  FWake.wait_for(Guard, FStopSource.get_token(), ATimeout, [this] { return FWakeUpPending; });
  const bool Woken = FWakeUpPending;
  FWakeUpPending = false;
  return Woken;
}

}  // namespace tavrel
