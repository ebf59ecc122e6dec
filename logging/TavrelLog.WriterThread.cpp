#include "TavrelLog.h"

#include <algorithm>

namespace tavrel {

namespace {

// The schedule, in elapsed milliseconds at which each action is due: more than
// 1000 ms, and 61 and 3601 whole seconds.
constexpr std::int64_t cFlushDueMs = 1001;
constexpr std::int64_t cSettingsDueMs = 61000;
constexpr std::int64_t cCleanupDueMs = 3601000;

}  // namespace

TLogWriterThread::TLogWriterThread(TLogMessages* ALogCache, std::shared_ptr<const TLogClock> AClock)
    : FLogCache(ALogCache), FClock(AClock ? std::move(AClock) : SystemLogClock()) {}

TLogWriterThread::~TLogWriterThread() {
  Terminate();
  WaitFor();
}

void TLogWriterThread::Execute() {
  double FlushStamp = FClock->Now();
  double SettingsStamp = FClock->Now();
  double CleanupStamp = FClock->Now();
  bool WriteRequested = false;
  while (!Terminated()) {
    try {
      // A full queue is taken over at once; the schedule is unchanged by it.
      if (WriteRequested) WriteLog();
      const double Now = FClock->Now();
      if (MilliSecondsBetween(Now, FlushStamp) >= cFlushDueMs) {
        FlushStamp = Now;
        WriteLog();
      }
      const double SettingsNow = FClock->Now();
      if (MilliSecondsBetween(SettingsNow, SettingsStamp) / 1000 * 1000 >= cSettingsDueMs) {
        SettingsStamp = SettingsNow;
        if (FOnUpdateSettings) FOnUpdateSettings(nullptr);
      }
      const double CleanupNow = FClock->Now();
      if (MilliSecondsBetween(CleanupNow, CleanupStamp) / 1000 * 1000 >= cCleanupDueMs) {
        CleanupStamp = CleanupNow;
        if (FOnCleanup) FOnCleanup(nullptr);
      }
    } catch (...) {
      // A failed pass is dropped; the next one comes after the wait.
    }
    WriteRequested = WaitForWork(FlushStamp, SettingsStamp, CleanupStamp);
  }
  WriteLog();
}

bool TLogWriterThread::WaitForWork(double AFlushStamp, double ASettingsStamp, double ACleanupStamp) {
  const double Now = FClock->Now();
  const auto Left = [Now](double AStamp, std::int64_t ADue) {
    return ADue - MilliSecondsBetween(Now, AStamp);
  };
  const std::int64_t Delay = std::max<std::int64_t>(
      0, std::min({Left(AFlushStamp, cFlushDueMs), Left(ASettingsStamp, cSettingsDueMs),
                   Left(ACleanupStamp, cCleanupDueMs), static_cast<std::int64_t>(FClock->MaxSleep().count())}));
  // Terminate ends the wait at once; a RequestWrite ends it with a write.
  return WaitForWakeUp(std::chrono::milliseconds(Delay)) && !Terminated();
}

void TLogWriterThread::WriteLog() {
  TLogMessages Batch;
  {
    std::scoped_lock Guard(LogQueueLock());
    if (FLogCache) Batch.TakeOver(*FLogCache);
  }
  ProcessLogMessages(&Batch);
  if (FEntryPool) FEntryPool->Give(Batch);
}

void TLogWriterThread::ProcessLogMessages(const TLogMessages* ALogMessages) {
  if (FOnLogMessages) FOnLogMessages(ALogMessages);
}

}  // namespace tavrel
