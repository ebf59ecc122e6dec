#include "TThread.h"

namespace tavrel {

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
  // A body that was asked to end before it began does not run.
  if (!Terminated()) {
    try {
      Execute();
    } catch (...) {
      // A worker never takes the process down; its loop logs what matters.
    }
  }
  FFinished.store(true, std::memory_order_release);
}

void TThread::Terminate() {
  {
    std::scoped_lock Guard(FWakeLock);
    FTerminated.store(true, std::memory_order_release);
  }
  FWake.notify_all();
}

void TThread::WaitFor() {
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TThread::SleepUnlessTerminated(std::chrono::milliseconds ADuration) {
  std::unique_lock Guard(FWakeLock);
  FWake.wait_for(Guard, ADuration, [this] { return Terminated(); });
}

}  // namespace tavrel
