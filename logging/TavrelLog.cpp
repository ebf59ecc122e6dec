#include "TavrelLog.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Exception.h"
#include "FileDevice.h"
#include "TavrelIniFile.h"
#include "TavrelUtils.h"
#include "TextConv.h"

namespace tavrel {

namespace {

constexpr std::int64_t cMSecsPerDay = 86400000;

// The unit's state is constant-initialised and has no destructor that does
// anything, so a log call made from any static destructor still finds it.
std::mutex GLogQueueLock;   // guards the manager's queue (and any queue handed to a writer thread)
std::mutex GLogFileLock;    // held while a batch is written to the log or error file; guards the managers' file sinks
std::mutex GLogCreateLock;  // serialises creating and releasing the process-wide manager
std::atomic<TLogManager*> GLogManagerInstance{nullptr};  // owned; set and cleared under GLogCreateLock
bool GExitHookInstalled = false;                          // guarded by GLogCreateLock
std::atomic<bool> GLogReleased{false};  // set by the release (or the exit handling): later log calls are dropped

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
constexpr std::int64_t DaysFromCivil(std::int64_t AYear, unsigned AMonth, unsigned ADay) {
  AYear -= AMonth <= 2;
  const std::int64_t Era = (AYear >= 0 ? AYear : AYear - 399) / 400;
  const unsigned YearOfEra = static_cast<unsigned>(AYear - Era * 400);
  const unsigned DayOfYear = (153 * (AMonth + (AMonth > 2 ? -3 : 9)) + 2) / 5 + ADay - 1;
  const unsigned DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + static_cast<std::int64_t>(DayOfEra) - 719468;
}

void CivilFromDays(std::int64_t ADays, int& AYear, int& AMonth, int& ADay) {
  ADays += 719468;
  const std::int64_t Era = (ADays >= 0 ? ADays : ADays - 146096) / 146097;
  const unsigned DayOfEra = static_cast<unsigned>(ADays - Era * 146097);
  const unsigned YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const unsigned DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  const unsigned MonthIndex = (5 * DayOfYear + 2) / 153;
  ADay = static_cast<int>(DayOfYear - (153 * MonthIndex + 2) / 5 + 1);
  AMonth = static_cast<int>(MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9);
  AYear = static_cast<int>(static_cast<std::int64_t>(YearOfEra) + Era * 400 + (AMonth <= 2));
}

// Constant-initialised: date-times may be encoded during static initialisation.
constexpr std::int64_t cOleEpochDays = DaysFromCivil(1899, 12, 30);
// 1970-01-01 as a date-time.
constexpr std::int64_t cUnixEpochDays = -cOleEpochDays;

class TSystemLogClock : public TLogClock {
public:
  double Now() const override {
    const std::int64_t MSecs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    const std::int64_t Local = MSecs + LocalOffsetSeconds(MSecs / 1000) * 1000;
    return static_cast<double>(cUnixEpochDays) + static_cast<double>(Local) / static_cast<double>(cMSecsPerDay);
  }

private:
  // The offset of local time from UTC, looked up once a minute: the look-up
  // takes the C library's time-zone lock, which every log call would
  // otherwise contend for.
  std::int64_t LocalOffsetSeconds(std::int64_t AUnixSeconds) const {
    const std::int64_t Minute = AUnixSeconds / 60;
    const std::uint64_t Cached = FCache.load(std::memory_order_relaxed);
    if (Cached != 0 && static_cast<std::int64_t>(Cached >> 32) == Minute)
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(Cached));
    const std::time_t Seconds = static_cast<std::time_t>(AUnixSeconds);
    std::tm LocalTime{};
    ::localtime_r(&Seconds, &LocalTime);
    const std::int64_t Offset = LocalTime.tm_gmtoff;
    FCache.store((static_cast<std::uint64_t>(Minute) << 32) |
                     static_cast<std::uint32_t>(static_cast<std::int32_t>(Offset)),
                 std::memory_order_relaxed);
    return Offset;
  }

  // The minute (high 32 bits) and its offset in seconds (low 32 bits), in
  // one word so that readers never see the halves of two look-ups.
  mutable std::atomic<std::uint64_t> FCache{0};
};

}  // namespace

std::mutex& LogQueueLock() { return GLogQueueLock; }

std::int64_t ToMilliSeconds(double ADateTime) {
  return std::llround(ADateTime * static_cast<double>(cMSecsPerDay));
}

std::int64_t MilliSecondsBetween(double ANow, double AThen) {
  return std::llabs(ToMilliSeconds(ANow) - ToMilliSeconds(AThen));
}

std::shared_ptr<const TLogClock> SystemLogClock() {
  // A pointer that owns nothing: the clock outlives every manager, also one
  // made while the program ends.
  static const TSystemLogClock Clock;
  return std::shared_ptr<const TLogClock>(std::shared_ptr<const TLogClock>(), &Clock);
}

double EncodeDateTime(const TDateTimeFields& AFields) {
  const std::int64_t Days =
      DaysFromCivil(AFields.Year, static_cast<unsigned>(AFields.Month),
                    static_cast<unsigned>(AFields.Day)) - cOleEpochDays;
  const std::int64_t MSecs =
      ((static_cast<std::int64_t>(AFields.Hour) * 60 + AFields.Minute) * 60 + AFields.Second) * 1000 +
      AFields.MilliSecond;
  return static_cast<double>(Days) + static_cast<double>(MSecs) / static_cast<double>(cMSecsPerDay);
}

TDateTimeFields DecodeDateTime(double ADateTime) {
  const std::int64_t Total = ToMilliSeconds(ADateTime);
  std::int64_t Days = Total / cMSecsPerDay;
  std::int64_t MSecs = Total % cMSecsPerDay;
  if (MSecs < 0) {
    MSecs += cMSecsPerDay;
    --Days;
  }
  TDateTimeFields F;
  CivilFromDays(Days + cOleEpochDays, F.Year, F.Month, F.Day);
  F.Hour = static_cast<int>(MSecs / 3600000);
  F.Minute = static_cast<int>(MSecs / 60000 % 60);
  F.Second = static_cast<int>(MSecs / 1000 % 60);
  F.MilliSecond = static_cast<int>(MSecs % 1000);
  return F;
}

std::u16string StripLineFeeds(const std::u16string& AText) {
  std::u16string Result;
  Result.reserve(AText.size());
  for (std::size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == u'\r' && i + 1 < AText.size() && AText[i + 1] == u'\n') {
      Result += u", ";
      ++i;
    } else {
      Result += AText[i];
    }
  }
  return Result;
}

// ---- manager ---------------------------------------------------------------

TLogManager::TLogManager() : TLogManager(std::u16string(), SystemLogClock()) {}

TLogManager::TLogManager(const std::u16string& ACustomLogFileName)
    : TLogManager(ACustomLogFileName, SystemLogClock()) {}

TLogManager::TLogManager(const std::u16string& ACustomLogFileName,
                         std::shared_ptr<const TLogClock> AClock)
    : FClock(AClock ? std::move(AClock) : SystemLogClock()), FCustomLogFileName(ACustomLogFileName) {
  Init();
}

void TLogManager::Init() {
  try {
    FLogCache = std::make_unique<TLogMessages>();
    FFileSink = std::make_unique<TLogFileSink>(FClock);
    FLogShuttingDown.store(false, std::memory_order_release);
    {
      // The defaults of the six keys stand where the settings cannot be read.
      std::scoped_lock Guard(FSettingsLock);
      FDevDebugLogEnabled = false;
      FGeneralLogDisabled = false;
      FMaxLogFileSize = 10000000;
      FLoggingEnabled.store(true, std::memory_order_release);
      FLogFilePath.clear();
      FDebugLogEnabled = false;
      FNetworkTrafficLogEnabled = false;
      FMonthsToKeepHistory = 3;
    }
    std::u16string SettingsProblem;
    try {
      ReadSettings();
    } catch (const std::exception& E) {
      SettingsProblem = u"TLogManager.ReadSettings --> Exception: " + FromUtf8(E.what());
    }
    GetLogFileNameAndPath();

    FLogWriterThread = std::make_unique<TLogWriterThread>(FLogCache.get(), FClock);
    FLogWriterThread->SetEntryPool(&FEntryPool);
    FLogWriterThread->SetOnLogMessages([this](const TLogMessages* ALogMessages) { WriteQueued(ALogMessages); });
    FLogWriterThread->SetOnUpdateSettings([this](const void* Sender) { UpdateSettings(Sender); });
    FLogWriterThread->SetOnCleanup([this](const void* Sender) { Cleanup(Sender); });
    FLogWriterThread->Start();

    if (!SettingsProblem.empty()) {
      std::scoped_lock Guard(GLogFileLock);
      ReportProblem(FSettingsProblem, SettingsProblem);
    }
    try {
      WriteLineToLogFile(std::u16string());
      WriteLineToLogFile(std::u16string());
    } catch (...) {
      // Reported once by the write; the run goes on, its lines wait for a writable folder.
    }

    const TApplicationInfo* Info = FApplicationInfo.load(std::memory_order_acquire);
    LogLine(llMessage, u"STARTED " + Info->Name + u" " + Info->Version, 0, std::u16string(),
            std::u16string());
  } catch (...) {
    // Take down what was built, the thread before the queue it reads.
    if (FLogWriterThread) {
      FLogWriterThread->Terminate();
      FLogWriterThread->WaitFor();
      FLogWriterThread.reset();
    }
    FLogCache.reset();
    throw;
  }
}

TLogManager::~TLogManager() {
  ShutDown();
  FLogWriterThread.reset();
  FLogCache.reset();
}

void TLogManager::ShutDown() {
  if (FShutDown.exchange(true)) return;  // done already
  const TApplicationInfo* Info = FApplicationInfo.load(std::memory_order_acquire);
  // The stop line is queued as the last: a call on another thread that has
  // not queued its line by then drops it.
  QueueLine(llMessage, u"STOPPED " + Info->Name + u" " + Info->Version, 0, std::u16string(), std::u16string(),
            true);
  {
    std::scoped_lock Guard(GLogQueueLock);
    FLogShuttingDown.store(true, std::memory_order_release);  // also when the stop line was not queued
  }
  // The thread object stays until the manager goes: a log call under way may
  // still ask it to write.
  FLogWriterThread->Terminate();
  FLogWriterThread->WaitFor();
  // A thread stopped before its body began hands over nothing; write what
  // is still queued here, so the last lines of a short run are not lost.
  try {
    TLogMessages Rest;
    {
      std::scoped_lock Guard(GLogQueueLock);
      Rest.TakeOver(*FLogCache);
    }
    WriteQueued(&Rest);
  } catch (...) {
    // Reported once by the write; nothing else to tell at the end of the run.
  }
}

void TLogManager::LogLine(TLogLevel ALogLevel, const std::u16string& ALogMessage,
                          std::int32_t ALogCode, const std::u16string& ALocation,
                          const std::u16string& AExClassName) {
  QueueLine(ALogLevel, ALogMessage, ALogCode, ALocation, AExClassName, false);
}

void TLogManager::QueueLine(TLogLevel ALogLevel, const std::u16string& ALogMessage, std::int32_t ALogCode,
                            const std::u16string& ALocation, const std::u16string& AExClassName, bool ALast) {
  if (FLogShuttingDown.load(std::memory_order_acquire) ||
      !FLoggingEnabled.load(std::memory_order_acquire))
    return;
  // The refresh publishes a new info instead of rewriting this one, so the
  // copies below never race it.
  const TApplicationInfo* Info = FApplicationInfo.load(std::memory_order_acquire);
  if (Info == nullptr) return;  // not yet created
  // A full queue drops the call before it costs anything more.
  if (FLogCache->ByteSize() >= cLogQueueMaxBytes) {
    FDroppedLines.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::unique_ptr<TLogMessage> Entry = FEntryPool.Take();
  Entry->SetLogLevel(ALogLevel);
  Entry->SetLogMessage(ALogMessage);
  Entry->SetLogCode(ALogCode);
  Entry->SetDateTime(FClock->Now());
  Entry->SetApplicationName(Info->Name);
  Entry->SetApplicationVersion(Info->Version);
  Entry->SetLocation(ALocation);
  Entry->SetExClassName(AExClassName);
  const std::size_t Size = TLogMessages::ByteSizeOf(*Entry);
  bool HalfFull = false;
  {
    std::scoped_lock Guard(GLogQueueLock);
    const std::size_t Before = FLogCache->ByteSize();
    if (FLogShuttingDown.load(std::memory_order_relaxed)) return;
    if (Before + Size > cLogQueueMaxBytes) {
      FDroppedLines.fetch_add(1, std::memory_order_relaxed);
    } else {
      FLogCache->Add(std::move(Entry));
      HalfFull = Before < cLogQueueMaxBytes / 2 && Before + Size >= cLogQueueMaxBytes / 2;
    }
    if (ALast) FLogShuttingDown.store(true, std::memory_order_release);
  }
  if (HalfFull) FLogWriterThread->RequestWrite();
}

bool TLogManager::LoggingEnabled() const { return FLoggingEnabled.load(std::memory_order_acquire); }

bool TLogManager::DebugLogEnabled() const {
  std::scoped_lock Guard(FSettingsLock);
  return FDebugLogEnabled;
}

void TLogManager::SetDebugLogEnabled(bool AValue) {
  {
    std::scoped_lock Guard(FSettingsLock);
    FDebugLogEnabled = AValue;
  }
  TTavrelIniFile Ini(GetTavrelIniPath() + u"logging.ini");
  Ini.WriteBool(u"debug", u"Debug Logging Enabled", AValue);
  Ini.Save();
}

bool TLogManager::DevDebugLogEnabled() const {
  std::scoped_lock Guard(FSettingsLock);
  return FDevDebugLogEnabled;
}

bool TLogManager::NetworkTrafficLogEnabled() const {
  std::scoped_lock Guard(FSettingsLock);
  return FNetworkTrafficLogEnabled;
}

std::u16string TLogManager::LogFileName() const {
  std::scoped_lock Guard(FSettingsLock);
  return FLogFileName;
}

std::u16string TLogManager::LogFilePath() const {
  std::scoped_lock Guard(FSettingsLock);
  return FLogFilePath;
}

std::int32_t TLogManager::MaxLogFileSize() const {
  std::scoped_lock Guard(FSettingsLock);
  return FMaxLogFileSize;
}

std::int32_t TLogManager::MonthsToKeepHistory() const {
  std::scoped_lock Guard(FSettingsLock);
  return FMonthsToKeepHistory;
}

void TLogManager::ReadSettings() {
  std::string FailedFolder;
  const int FolderError = MakeFolders(PathToBytes(GetTavrelIniPath()), &FailedFolder);
  TTavrelIniFile Ini(GetTavrelIniPath() + u"logging.ini");
  try {
    if (!Ini.ValueExists(u"general", u"Logging MaxFileSize"))
      Ini.WriteInteger(u"general", u"Logging MaxFileSize", 10000000);
    const std::int32_t MaxFileSize = Ini.ReadInteger(u"general", u"Logging MaxFileSize", 10000000);
    {
      std::scoped_lock Guard(FSettingsLock);
      FMaxLogFileSize = MaxFileSize;
    }

    if (!Ini.ValueExists(u"general", u"Logging Enabled"))
      Ini.WriteBool(u"general", u"Logging Enabled", true);
    const bool Enabled = Ini.ReadBool(u"general", u"Logging Enabled", true);
    {
      std::scoped_lock Guard(FSettingsLock);
      FLoggingEnabled.store(Enabled && !FGeneralLogDisabled, std::memory_order_release);
    }

    if (!Ini.ValueExists(u"general", u"Logging Path"))
      Ini.WriteString(u"general", u"Logging Path", std::u16string());
    const std::u16string Path = Ini.ReadString(u"general", u"Logging Path", std::u16string());
    {
      std::scoped_lock Guard(FSettingsLock);
      FLogFilePath = Path;
    }

    if (!Ini.ValueExists(u"debug", u"Debug Logging Enabled"))
      Ini.WriteBool(u"debug", u"Debug Logging Enabled", false);
    const bool Debug = Ini.ReadBool(u"debug", u"Debug Logging Enabled", false);
    {
      std::scoped_lock Guard(FSettingsLock);
      FDebugLogEnabled = Debug || FDevDebugLogEnabled;
    }

    if (!Ini.ValueExists(u"debug", u"Logging Network Traffic"))
      Ini.WriteBool(u"debug", u"Logging Network Traffic", false);
    const bool Traffic = Ini.ReadBool(u"debug", u"Logging Network Traffic", false);
    {
      std::scoped_lock Guard(FSettingsLock);
      FNetworkTrafficLogEnabled = Traffic;
    }

    if (!Ini.ValueExists(u"general", u"Months to keep history"))
      Ini.WriteInteger(u"general", u"Months to keep history", 3);
    const std::int32_t Months = Ini.ReadInteger(u"general", u"Months to keep history", 3);
    {
      std::scoped_lock Guard(FSettingsLock);
      FMonthsToKeepHistory = Months;
    }
  } catch (...) {
    // The values read so far stand; the file is still written back.
  }
  // Without its folder the write-back cannot succeed; the folder's error says why.
  if (FolderError != 0) RaiseFolderError(FailedFolder, FolderError);
  Ini.Save();
}

void TLogManager::UpdateSettings(const void* /*Sender*/) {
  try {
    ReadSettings();
  } catch (const std::exception& E) {
    {
      std::scoped_lock Guard(GLogFileLock);
      ReportProblem(FSettingsProblem, u"TLogManager.ReadSettings --> Exception: " + FromUtf8(E.what()));
    }
    throw;  // the file names stay as they are until a reading succeeds
  }
  {
    std::scoped_lock Guard(GLogFileLock);
    FSettingsProblem.clear();
  }
  GetLogFileNameAndPath();
}
void TLogManager::Cleanup(const void* /*Sender*/) {
  std::int32_t Months;
  {
    std::scoped_lock Guard(FSettingsLock);
    Months = FMonthsToKeepHistory;
  }
  CleanupHistoryByMonths(Months);
}

void TLogManager::CleanupHistoryByMonths(std::int32_t /*AMonths*/) {
  // History files are kept, whatever the setting says.
}

void TLogManager::GetLogFileNameAndPath() {
  try {
    const std::u16string Name = GetApplicationName();
    {
      std::scoped_lock Guard(FSettingsLock);
      FApplicationName = Name;
    }
    const std::u16string Version = GetApplicationVersionString();
    std::u16string Path;
    {
      std::scoped_lock Guard(FSettingsLock);
      FApplicationVersion = Version;
      if (FLogFilePath.empty()) FLogFilePath = GetTavrelLogPath();
      Path = FLogFilePath;
    }
    ForceDirectories(PathToBytes(Path));
    std::scoped_lock Guard(FSettingsLock);
    FLogFileName = IncludeTrailingPathDelimiter(Path) +
                   (FCustomLogFileName.empty() ? FApplicationName : FCustomLogFileName) + u".log";
  } catch (...) {
    // The fields keep what the steps before the failure set.
  }
  PublishApplicationInfo();
}

void TLogManager::PublishApplicationInfo() {
  std::scoped_lock Guard(FSettingsLock);
  const TApplicationInfo* Current = FApplicationInfo.load(std::memory_order_acquire);
  if (Current != nullptr && Current->Name == FApplicationName && Current->Version == FApplicationVersion)
    return;
  FApplicationInfos.push_back(
      std::make_unique<const TApplicationInfo>(TApplicationInfo{FApplicationName, FApplicationVersion}));
  FApplicationInfo.store(FApplicationInfos.back().get(), std::memory_order_release);
}


TLogFileTarget TLogManager::Target() const {
  std::scoped_lock Guard(FSettingsLock);
  return TLogFileTarget{FLogFileName, FLogFilePath, FMaxLogFileSize};
}

void TLogManager::WriteBatch(const std::function<void(TLogFileSink&)>& AWrite, std::size_t* AWritten) {
  const TLogFileTarget Target = this->Target();
  std::scoped_lock Guard(GLogFileLock);
  try {
    FFileSink->Begin(Target);
    AWrite(*FFileSink);
    FFileSink->End();
  } catch (const std::exception& E) {
    if (AWritten) *AWritten = FFileSink->LinesWritten();  // before the report begins anew
    ReportRotation();
    ReportProblem(FWriteProblem, u"TLogManager.WriteLineToLogFile --> Exception: " + FromUtf8(E.what()));
    throw;
  }
  if (AWritten) *AWritten = FFileSink->LinesWritten();
  ReportRotation();
  FWriteProblem.clear();
}

void TLogManager::ReportRotation() {
  // A failed rotation is told once, until a rotation succeeds again.
  if (FFileSink->Rotated()) FRotationProblem.clear();
  if (!FFileSink->RotationFailure().empty())
    ReportProblem(FRotationProblem, u"TLogManager.WriteLineToLogFile --> " + FromUtf8(FFileSink->RotationFailure()));
}

void TLogManager::WriteLineToLogFile(const std::u16string& ALine) {
  // Log files are UTF-8, the 8-bit text encoding of this platform.
  const std::string Line = ToUtf8(ALine);
  WriteBatch([&](TLogFileSink& ASink) { ASink.Add(Line); });
}

void TLogManager::InternLogMessages(const TLogMessages* ALogMessages) {
  if (ALogMessages == nullptr || ALogMessages->Count() == 0) return;
  WriteBatch([&](TLogFileSink& ASink) {
    for (std::int32_t i = 0; i < ALogMessages->Count(); ++i) ASink.AddEntry(*ALogMessages->Items(i));
  });
}

TLogMessage TLogManager::CountNotice(const std::u16string& AWhat, std::uint64_t ACount,
                                     const std::u16string& AFate) const {
  TLogMessage Notice;
  Notice.SetLogLevel(llError);
  Notice.SetLogMessage(AWhat + u": " + FromUtf8(std::to_string(ACount)) + u" log lines were " + AFate + u".");
  Notice.SetDateTime(FClock->Now());
  Notice.SetApplicationVersion(FApplicationInfo.load(std::memory_order_acquire)->Version);
  return Notice;
}

void TLogManager::WriteQueued(const TLogMessages* ALogMessages) {
  const std::size_t Count = ALogMessages ? static_cast<std::size_t>(ALogMessages->Count()) : 0;
  const std::uint64_t Lost = FLostLines.load(std::memory_order_relaxed);
  if (Count > 0 || Lost > 0) {
    // Lines that could not be written before are told first, once the log
    // can be written again; the notice goes with every batch until then.
    std::size_t Written = 0;
    try {
      WriteBatch(
          [&](TLogFileSink& ASink) {
            if (Lost > 0) ASink.AddEntry(CountNotice(u"The log file could not be written", Lost, u"lost"));
            for (std::size_t i = 0; i < Count; ++i) ASink.AddEntry(*ALogMessages->Items(static_cast<std::int32_t>(i)));
          },
          &Written);
    } catch (...) {
      // The first lines of a batch are the ones written; the rest are lost.
      const std::size_t Told = Lost > 0 && Written > 0 ? 1 : 0;
      FLostLines.store((Told > 0 ? 0 : Lost) + Count - (Written - Told), std::memory_order_relaxed);
      throw;
    }
    FLostLines.store(0, std::memory_order_relaxed);
  }
  const std::uint64_t Dropped = FDroppedLines.exchange(0, std::memory_order_relaxed);
  if (Dropped == 0) return;
  const TLogMessage Notice = CountNotice(u"The log queue was full", Dropped, u"dropped");
  try {
    WriteBatch([&](TLogFileSink& ASink) { ASink.AddEntry(Notice); });
  } catch (...) {
    FDroppedLines.fetch_add(Dropped, std::memory_order_relaxed);  // told with the next batch
    throw;
  }
}

void TLogManager::ReportProblem(std::u16string& ASlot, const std::u16string& AProblem) {
  if (ASlot == AProblem) return;
  ASlot = AProblem;
  TLogMessage Entry;
  Entry.SetLogLevel(llError);
  Entry.SetLogMessage(AProblem);
  Entry.SetDateTime(FClock->Now());
  if (const TApplicationInfo* Info = FApplicationInfo.load(std::memory_order_acquire))
    Entry.SetApplicationVersion(Info->Version);
  std::string Line;
  TLogLineFormatter().Append(Line, Entry);
  FFileSink->Begin(Target());
  if (FFileSink->WriteErrorLine(Line)) return;
  Line += '\n';
  std::fwrite(Line.data(), 1, Line.size(), stderr);
  std::fflush(stderr);
}

// ---- process-wide manager --------------------------------------------------

namespace {

TLogManager* CurrentOrCreate() {
  if (GLogReleased.load(std::memory_order_acquire)) return nullptr;
  TLogManager* Manager = GLogManagerInstance.load(std::memory_order_acquire);
  if (Manager != nullptr) return Manager;
  return &GLogManager();
}

}  // namespace

TLogManager& GLogManager() {
  TLogManager* Manager = GLogManagerInstance.load(std::memory_order_acquire);
  if (Manager != nullptr) return *Manager;
  std::scoped_lock Guard(GLogCreateLock);
  Manager = GLogManagerInstance.load(std::memory_order_acquire);
  if (Manager != nullptr) return *Manager;
  auto Created = std::make_unique<TLogManager>();
  if (!GExitHookInstalled) {
    // Registered after the manager's first creation, so it runs before the
    // destructors of every static object made earlier: those may still log,
    // and find the logging released instead of a half-destroyed manager.
    std::atexit(ReleaseLogManager);
    GExitHookInstalled = true;
  }
  Manager = Created.release();  // owned through GLogManagerInstance until the process ends
  GLogManagerInstance.store(Manager, std::memory_order_release);
  return *Manager;
}

void ReleaseLogManager() {
  GLogReleased.store(true, std::memory_order_release);
  std::scoped_lock Guard(GLogCreateLock);
  if (TLogManager* Manager = GLogManagerInstance.load(std::memory_order_acquire)) Manager->ShutDown();
}

void ResetLogManagerForTests() {
  std::scoped_lock Guard(GLogCreateLock);
  std::unique_ptr<TLogManager> Released(GLogManagerInstance.exchange(nullptr, std::memory_order_acq_rel));
  GLogReleased.store(false, std::memory_order_release);
}

void LogError(std::int32_t ACode, const std::u16string& AText) {
  try {
    if (TLogManager* Manager = CurrentOrCreate())
      Manager->LogLine(llError, StripLineFeeds(AText), ACode, std::u16string(), std::u16string());
  } catch (...) {
    // Logging never stops its caller; a manager that could not be made is tried again by the next call.
  }
}

void LogMessage(const std::u16string& AText) {
  try {
    if (TLogManager* Manager = CurrentOrCreate())
      Manager->LogLine(llMessage, AText, 0, std::u16string(), std::u16string());
  } catch (...) {
    // As in LogError.
  }
}

}  // namespace tavrel
