#include "TavrelLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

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
std::mutex GLogFileLock;    // held while one line is written to a log or error file
std::mutex GLogCreateLock;  // serialises creating and releasing the process-wide manager
std::atomic<TLogManager*> GLogManagerInstance{nullptr};  // owned; set and cleared under GLogCreateLock
bool GExitHookInstalled = false;                          // guarded by GLogCreateLock
std::atomic<bool> GLogFinalized{false};  // set by the exit handling: later log calls are dropped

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

// A date-time as whole milliseconds since the epoch of the form.
std::int64_t ToMilliSeconds(double ADateTime) {
  return std::llround(ADateTime * static_cast<double>(cMSecsPerDay));
}

std::int64_t MilliSecondsBetween(double ANow, double AThen) {
  return std::llabs(ToMilliSeconds(ANow) - ToMilliSeconds(AThen));
}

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

// "yyyy-mm-dd hh:nn:ss" with the given separator between hours, minutes and
// seconds, and ".zzz" when AMilliSeconds is set.
std::u16string FormatDateTime(double ADateTime, char ATimeSeparator, bool AMilliSeconds) {
  const TDateTimeFields F = DecodeDateTime(ADateTime);
  char Buffer[64];
  int Length = std::snprintf(Buffer, sizeof(Buffer), "%04d-%02d-%02d %02d%c%02d%c%02d", F.Year,
                             F.Month, F.Day, F.Hour, ATimeSeparator, F.Minute, ATimeSeparator,
                             F.Second);
  if (AMilliSeconds)
    Length += std::snprintf(Buffer + Length, sizeof(Buffer) - static_cast<std::size_t>(Length),
                            ".%03d", F.MilliSecond);
  return FromUtf8(std::string(Buffer, static_cast<std::size_t>(Length)));
}

std::u16string FormatUnsigned(const char* AFormat, std::uint32_t AValue) {
  char Buffer[32];
  const int Length = std::snprintf(Buffer, sizeof(Buffer), AFormat, static_cast<unsigned>(AValue));
  return FromUtf8(std::string(Buffer, static_cast<std::size_t>(Length)));
}

std::u16string LevelTag(const TLogMessage& AEntry) {
  switch (AEntry.LogLevel()) {
    case llException: return u"EXC";
    case llOSError: return u"OS  " + FormatUnsigned("%5.5u", static_cast<std::uint32_t>(AEntry.LogCode()));
    case llError: return u"ERR " + FormatUnsigned("%5.5u", static_cast<std::uint32_t>(AEntry.LogCode()));
    case llMessage: return u"MSG";
    case llDebug: return u"DBG MSG";
    case llDevDebug: return u"DEV DBG";
    case llNetworkTraffic: return u"NETW TRAF";
  }
  return std::u16string();
}

std::u16string FormatLogLine(const TLogMessage& AEntry) {
  std::u16string Line = FormatDateTime(AEntry.DateTime(), ':', true);
  Line += EncapString(PadString(AEntry.ApplicationVersion(), 12), u"|");
  Line += PadString(FormatUnsigned("%6.6u", AEntry.ThreadID()), 6);
  Line += u"|";
  Line += PadString(LevelTag(AEntry), 9);
  Line += u"| ";
  Line += AEntry.LogMessage();
  if (AEntry.LogLevel() == llException)
    Line += u"|" + AEntry.Location() + u"|" + AEntry.ExClassName();
  else if (AEntry.LogLevel() == llOSError)
    Line += u"|" + AEntry.Location();
  return Line;
}

std::u16string WithTrailingDelimiter(const std::u16string& APath) {
  if (!APath.empty() && APath.back() == u'/') return APath;
  return APath + u'/';
}

void ForceDirectories(const std::u16string& APath) {
  std::error_code Ignored;
  std::filesystem::create_directories(std::filesystem::path(PathToBytes(APath)), Ignored);
}

// Appends one line to AFileName, creating the file with its "Log file
// created " line when it does not exist. False when the line was not written.
bool AppendLine(const std::u16string& AFileName, const std::string& ALine, double ANow) {
  const std::string Path = PathToBytes(AFileName);
  struct stat Info {};
  int Handle;
  if (::stat(Path.c_str(), &Info) != 0) {
    Handle = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Handle < 0) return false;
    if (!WriteAll(Handle, "Log file created " + ToUtf8(FormatDateTime(ANow, ':', false)) + "\n")) {
      ::close(Handle);
      return false;
    }
  } else {
    Handle = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (Handle < 0) return false;
  }
  const bool Written = WriteAll(Handle, ALine);
  ::close(Handle);  // the line counts once written, whatever closing reports
  return Written;
}

}  // namespace

std::mutex& LogQueueLock() { return GLogQueueLock; }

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

// ---- byte stream -----------------------------------------------------------

void TLogStream::Write(const std::uint8_t* AData, std::size_t ACount) {
  if (FPosition + ACount > FBytes.size()) FBytes.resize(FPosition + ACount);
  std::memcpy(FBytes.data() + FPosition, AData, ACount);
  FPosition += ACount;
}

void TLogStream::Read(std::uint8_t* AData, std::size_t ACount) {
  if (FPosition > FBytes.size() || FBytes.size() - FPosition < ACount)
    throw Exception("Stream read error");
  std::memcpy(AData, FBytes.data() + FPosition, ACount);
  FPosition += ACount;
}

namespace {

constexpr std::uint8_t vaNull = 0x00;
constexpr std::uint8_t vaList = 0x01;
constexpr std::uint8_t vaInt8 = 0x02;
constexpr std::uint8_t vaInt16 = 0x03;
constexpr std::uint8_t vaInt32 = 0x04;
constexpr std::uint8_t vaString = 0x06;
constexpr std::uint8_t vaLString = 0x0C;
constexpr std::uint8_t vaDate = 0x11;
constexpr std::uint8_t vaWString = 0x12;
constexpr std::uint8_t vaInt64 = 0x13;
constexpr std::uint8_t vaUTF8String = 0x14;
constexpr std::uint8_t cSignature[4] = {'T', 'P', 'F', '0'};

template <typename T>
void PutLittleEndian(std::uint8_t* ABuffer, T AValue) {
  using U = std::make_unsigned_t<T>;
  const U Bits = static_cast<U>(AValue);
  for (std::size_t i = 0; i < sizeof(T); ++i) ABuffer[i] = static_cast<std::uint8_t>(Bits >> (8 * i));
}

template <typename T>
T GetLittleEndian(const std::uint8_t* ABuffer) {
  using U = std::make_unsigned_t<T>;
  U Bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) Bits |= static_cast<U>(static_cast<U>(ABuffer[i]) << (8 * i));
  return static_cast<T>(Bits);
}

}  // namespace

void TLogWriter::WriteByte(std::uint8_t AValue) { FStream.Write(&AValue, 1); }

void TLogWriter::WriteRaw(const void* AData, std::size_t ACount) {
  FStream.Write(static_cast<const std::uint8_t*>(AData), ACount);
}

void TLogWriter::WriteSignature() { WriteRaw(cSignature, sizeof(cSignature)); }
void TLogWriter::WriteListBegin() { WriteByte(vaList); }
void TLogWriter::WriteListEnd() { WriteByte(vaNull); }

void TLogWriter::WriteInteger(std::int32_t AValue) {
  std::uint8_t Buffer[4];
  if (AValue >= -128 && AValue <= 127) {
    WriteByte(vaInt8);
    WriteByte(static_cast<std::uint8_t>(static_cast<std::int8_t>(AValue)));
  } else if (AValue >= -32768 && AValue <= 32767) {
    WriteByte(vaInt16);
    PutLittleEndian(Buffer, static_cast<std::int16_t>(AValue));
    WriteRaw(Buffer, 2);
  } else {
    WriteByte(vaInt32);
    PutLittleEndian(Buffer, AValue);
    WriteRaw(Buffer, 4);
  }
}

void TLogWriter::WriteInt64(std::int64_t AValue) {
  if (AValue >= INT32_MIN && AValue <= INT32_MAX) {
    WriteInteger(static_cast<std::int32_t>(AValue));
    return;
  }
  std::uint8_t Buffer[8];
  WriteByte(vaInt64);
  PutLittleEndian(Buffer, AValue);
  WriteRaw(Buffer, 8);
}

void TLogWriter::WriteDate(double AValue) {
  std::uint64_t Bits;
  std::memcpy(&Bits, &AValue, sizeof(Bits));
  std::uint8_t Buffer[8];
  PutLittleEndian(Buffer, Bits);
  WriteByte(vaDate);
  WriteRaw(Buffer, 8);
}

void TLogWriter::WriteString(const std::u16string& AValue) {
  const std::string Utf8 = ToUtf8(AValue);
  std::uint8_t Count[4];
  if (Utf8.size() < 2 * AValue.size()) {
    bool Wide = false;
    for (char Byte : Utf8)
      if (static_cast<std::uint8_t>(Byte) > 0x7F) Wide = true;
    if (Wide) {
      WriteByte(vaUTF8String);
      PutLittleEndian(Count, static_cast<std::uint32_t>(Utf8.size()));
      WriteRaw(Count, 4);
    } else if (Utf8.size() <= 255) {
      WriteByte(vaString);
      WriteByte(static_cast<std::uint8_t>(Utf8.size()));
    } else {
      WriteByte(vaLString);
      PutLittleEndian(Count, static_cast<std::uint32_t>(Utf8.size()));
      WriteRaw(Count, 4);
    }
    WriteRaw(Utf8.data(), Utf8.size());
    return;
  }
  WriteByte(vaWString);
  PutLittleEndian(Count, static_cast<std::uint32_t>(AValue.size()));
  WriteRaw(Count, 4);
  std::string Units(AValue.size() * 2, '\0');
  for (std::size_t i = 0; i < AValue.size(); ++i)
    PutLittleEndian(reinterpret_cast<std::uint8_t*>(Units.data()) + 2 * i, AValue[i]);
  WriteRaw(Units.data(), Units.size());
}

std::uint8_t TLogReader::ReadByte() {
  std::uint8_t Value;
  FStream.Read(&Value, 1);
  return Value;
}

void TLogReader::ReadSignature() {
  std::uint8_t Bytes[4];
  FStream.Read(Bytes, 4);
  if (std::memcmp(Bytes, cSignature, 4) != 0) throw Exception("Invalid stream format");
}

void TLogReader::ReadListBegin() {
  if (ReadByte() != vaList) throw Exception("Invalid stream format");
}

bool TLogReader::EndOfList() {
  const std::size_t Position = FStream.Position();
  const std::uint8_t Next = ReadByte();
  FStream.SetPosition(Position);
  return Next == vaNull;
}

void TLogReader::ReadListEnd() {
  if (ReadByte() != vaNull) throw Exception("Invalid stream format");
}

std::int32_t TLogReader::ReadInteger() {
  std::uint8_t Buffer[4];
  switch (ReadByte()) {
    case vaInt8:
      return static_cast<std::int8_t>(ReadByte());
    case vaInt16:
      FStream.Read(Buffer, 2);
      return GetLittleEndian<std::int16_t>(Buffer);
    case vaInt32:
      FStream.Read(Buffer, 4);
      return GetLittleEndian<std::int32_t>(Buffer);
    default:
      throw Exception("Invalid property value");
  }
}

std::int64_t TLogReader::ReadInt64() {
  const std::size_t Position = FStream.Position();
  if (ReadByte() == vaInt64) {
    std::uint8_t Buffer[8];
    FStream.Read(Buffer, 8);
    return GetLittleEndian<std::int64_t>(Buffer);
  }
  FStream.SetPosition(Position);
  return ReadInteger();
}

double TLogReader::ReadDate() {
  if (ReadByte() != vaDate) throw Exception("Invalid property value");
  std::uint8_t Buffer[8];
  FStream.Read(Buffer, 8);
  const std::uint64_t Bits = GetLittleEndian<std::uint64_t>(Buffer);
  double Value;
  std::memcpy(&Value, &Bits, sizeof(Value));
  return Value;
}

std::u16string TLogReader::ReadString() {
  const std::uint8_t Type = ReadByte();
  std::uint8_t Buffer[4];
  std::uint32_t Count;
  switch (Type) {
    case vaString:
      Count = ReadByte();
      break;
    case vaLString:
    case vaUTF8String:
    case vaWString:
      FStream.Read(Buffer, 4);
      Count = GetLittleEndian<std::uint32_t>(Buffer);
      break;
    default:
      throw Exception("Invalid property value");
  }
  // Check the length against what is left before allocating for it.
  const std::uint64_t Bytes = Type == vaWString ? 2ull * Count : Count;
  const std::size_t Left = FStream.Bytes().size() - std::min(FStream.Position(), FStream.Bytes().size());
  if (Bytes > Left) throw Exception("Stream read error");
  std::string Data(static_cast<std::size_t>(Bytes), '\0');
  FStream.Read(reinterpret_cast<std::uint8_t*>(Data.data()), Data.size());
  if (Type != vaWString) return FromUtf8(Data);
  std::u16string Result(Count, u'\0');
  for (std::uint32_t i = 0; i < Count; ++i)
    Result[i] = GetLittleEndian<char16_t>(reinterpret_cast<const std::uint8_t*>(Data.data()) + 2 * i);
  return Result;
}

// ---- entries and lists -----------------------------------------------------

void TLogMessage::WriteData(TLogWriter& Writer) const {
  Writer.WriteInteger(FLogCode);
  Writer.WriteInteger(FLogLevel);
  Writer.WriteString(FLogMessage);
  Writer.WriteString(FLocation);
  Writer.WriteString(FExClassName);
  Writer.WriteDate(FDateTime);
  Writer.WriteString(FApplicationName);
  Writer.WriteString(FApplicationVersion);
  Writer.WriteInt64(static_cast<std::int64_t>(FThreadID));
}

void TLogMessage::ReadData(TLogReader& Reader) {
  FLogCode = Reader.ReadInteger();
  FLogLevel = static_cast<TLogLevel>(static_cast<std::uint8_t>(Reader.ReadInteger()));
  FLogMessage = Reader.ReadString();
  FLocation = Reader.ReadString();
  FExClassName = Reader.ReadString();
  FDateTime = Reader.ReadDate();
  FApplicationName = Reader.ReadString();
  FApplicationVersion = Reader.ReadString();
  FThreadID = static_cast<std::uint32_t>(Reader.ReadInt64());
}

std::int32_t TLogMessages::Add(std::unique_ptr<TLogMessage> AObject) {
  FItems.push_back(std::move(AObject));
  return Count() - 1;
}

std::int32_t TLogMessages::Remove(const TLogMessage* AObject) {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i].get() == AObject) {
      FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
      return static_cast<std::int32_t>(i);
    }
  }
  return -1;
}

TLogMessage* TLogMessages::GetLogMessage(std::int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw ERangeError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FItems[static_cast<std::size_t>(AIndex)].get();
}

void TLogMessages::SetLogMessage(std::int32_t AIndex, std::unique_ptr<TLogMessage> AValue) {
  if (AIndex < 0 || AIndex >= Count())
    throw ERangeError("List index out of bounds (" + std::to_string(AIndex) + ")");
  std::unique_ptr<TLogMessage>& Slot = FItems[static_cast<std::size_t>(AIndex)];
  if (Slot.get() == AValue.get()) {
    (void)AValue.release();  // the same entry: the list owns it already
    return;
  }
  Slot = std::move(AValue);
}

void TLogMessages::CopyFrom(const TLogMessages* ALogMessages) {
  if (ALogMessages == nullptr) return;
  TLogStream Stream;
  ALogMessages->SerializeToStream(Stream);
  Stream.SetPosition(0);
  DeSerializeFromStream(Stream);
}

void TLogMessages::SerializeToStream(TLogStream& AStream) const {
  TLogWriter Writer(AStream);
  WriteData(Writer);
}

void TLogMessages::DeSerializeFromStream(TLogStream& AStream) {
  TLogReader Reader(AStream);
  ReadData(Reader);
}

void TLogMessages::WriteData(TLogWriter& Writer) const {
  Writer.WriteSignature();
  Writer.WriteListBegin();
  for (const auto& Entry : FItems) Entry->WriteData(Writer);
  Writer.WriteListEnd();
}

void TLogMessages::ReadData(TLogReader& Reader) {
  Reader.ReadSignature();
  Reader.ReadListBegin();
  while (!Reader.EndOfList()) {
    auto Entry = std::make_unique<TLogMessage>();
    Entry->ReadData(Reader);
    Add(std::move(Entry));
  }
  Reader.ReadListEnd();
}

// ---- writer thread ---------------------------------------------------------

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
  while (!Terminated()) {
    try {
      const double Now = FClock->Now();
      if (MilliSecondsBetween(Now, FlushStamp) > 1000) {
        FlushStamp = Now;
        WriteLog();
      }
      const double SettingsNow = FClock->Now();
      if (MilliSecondsBetween(SettingsNow, SettingsStamp) / 1000 > 60) {
        SettingsStamp = SettingsNow;
        if (FOnUpdateSettings) FOnUpdateSettings(nullptr);
      }
      const double CleanupNow = FClock->Now();
      if (MilliSecondsBetween(CleanupNow, CleanupStamp) / 1000 > 3600) {
        CleanupStamp = CleanupNow;
        if (FOnCleanup) FOnCleanup(nullptr);
      }
    } catch (...) {
      // A failed pass is dropped; the next one comes after the sleep.
    }
    SleepUnlessTerminated(std::chrono::milliseconds(100));
  }
  WriteLog();
}

void TLogWriterThread::WriteLog() {
  TLogMessages Batch;
  {
    std::scoped_lock Guard(GLogQueueLock);
    Batch.CopyFrom(FLogCache);
    if (FLogCache) FLogCache->Clear();
  }
  ProcessLogMessages(&Batch);
}

void TLogWriterThread::ProcessLogMessages(const TLogMessages* ALogMessages) {
  if (FOnLogMessages) FOnLogMessages(ALogMessages);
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
    FLogShuttingDown.store(false, std::memory_order_release);
    {
      std::scoped_lock Guard(FSettingsLock);
      FDevDebugLogEnabled = false;
      FGeneralLogDisabled = false;
    }
    ReadSettings();
    GetLogFileNameAndPath();

    FLogWriterThread = std::make_unique<TLogWriterThread>(FLogCache.get(), FClock);
    FLogWriterThread->SetOnLogMessages([this](const TLogMessages* ALogMessages) { InternLogMessages(ALogMessages); });
    FLogWriterThread->SetOnUpdateSettings([this](const void* Sender) { UpdateSettings(Sender); });
    FLogWriterThread->SetOnCleanup([this](const void* Sender) { Cleanup(Sender); });
    FLogWriterThread->Start();

    WriteLineToLogFile(std::u16string());
    WriteLineToLogFile(std::u16string());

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
  FLogCache.reset();
}

void TLogManager::ShutDown() {
  if (!FLogWriterThread) return;  // done already
  const TApplicationInfo* Info = FApplicationInfo.load(std::memory_order_acquire);
  LogLine(llMessage, u"STOPPED " + Info->Name + u" " + Info->Version, 0, std::u16string(),
          std::u16string());
  FLogShuttingDown.store(true, std::memory_order_release);
  FLogWriterThread->Terminate();
  FLogWriterThread->WaitFor();
  FLogWriterThread.reset();
  // A thread stopped before its body began hands over nothing; write what
  // is still queued here, so the last lines of a short run are not lost.
  try {
    TLogMessages Rest;
    {
      std::scoped_lock Guard(GLogQueueLock);
      Rest.CopyFrom(FLogCache.get());
      FLogCache->Clear();
    }
    if (Rest.Count() > 0) InternLogMessages(&Rest);
  } catch (...) {
    // Nothing to report to at the end of the run.
  }
}

void TLogManager::LogLine(TLogLevel ALogLevel, const std::u16string& ALogMessage,
                          std::int32_t ALogCode, const std::u16string& ALocation,
                          const std::u16string& AExClassName) {
  if (FLogShuttingDown.load(std::memory_order_acquire) ||
      !FLoggingEnabled.load(std::memory_order_acquire))
    return;
  // The refresh publishes a new info instead of rewriting this one, so the
  // copies below never race it.
  const TApplicationInfo* Info = FApplicationInfo.load(std::memory_order_acquire);
  if (Info == nullptr) return;  // not yet created
  auto Entry = std::make_unique<TLogMessage>();
  Entry->SetLogLevel(ALogLevel);
  Entry->SetLogMessage(ALogMessage);
  Entry->SetLogCode(ALogCode);
  Entry->SetDateTime(FClock->Now());
  Entry->SetApplicationName(Info->Name);
  Entry->SetApplicationVersion(Info->Version);
  Entry->SetLocation(ALocation);
  Entry->SetExClassName(AExClassName);
  std::scoped_lock Guard(GLogQueueLock);
  FLogCache->Add(std::move(Entry));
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
  ForceDirectories(GetTavrelIniPath());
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
  Ini.Save();
}

void TLogManager::UpdateSettings(const void* /*Sender*/) {
  ReadSettings();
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
    ForceDirectories(Path);
    std::scoped_lock Guard(FSettingsLock);
    FLogFileName = WithTrailingDelimiter(Path) +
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

void TLogManager::WriteLineToLogFile(const std::u16string& ALine) {
  std::u16string LogFileName, LogFilePath;
  std::int64_t MaxLogFileSize;
  {
    std::scoped_lock Guard(FSettingsLock);
    LogFileName = FLogFileName;
    LogFilePath = FLogFilePath;
    MaxLogFileSize = FMaxLogFileSize;
  }
  // Log files are UTF-8, the 8-bit text encoding of this platform.
  const std::string Line = ToUtf8(ALine) + "\n";

  std::scoped_lock Guard(GLogFileLock);
  // Empty stands for the per-user folder, as when the names are worked out: a
  // refresh that fails to save the settings leaves it empty until the next.
  const std::u16string Folder = WithTrailingDelimiter(LogFilePath.empty() ? GetTavrelLogPath() : LogFilePath);
  ForceDirectories(Folder);

  // The base name: the log file's name without its folder and extension.
  std::u16string BaseName = LogFileName.substr(LogFileName.rfind(u'/') + 1);
  const std::size_t Dot = BaseName.rfind(u'.');
  if (Dot != std::u16string::npos) BaseName.erase(Dot);
  const std::u16string ErrorFileName = Folder + BaseName + u"_ERROR.log";

  if (GetFileSize(LogFileName) > MaxLogFileSize) {
    const std::u16string HistoryFolder = Folder + u"his/";
    ForceDirectories(HistoryFolder);
    const std::u16string HistoryFileName =
        HistoryFolder + BaseName + u"_" + FormatDateTime(FClock->Now(), '_', false) + u".log";
    std::error_code Error;
    const bool Copied = std::filesystem::copy_file(
        std::filesystem::path(PathToBytes(LogFileName)), std::filesystem::path(PathToBytes(HistoryFileName)),
        std::filesystem::copy_options::overwrite_existing, Error);
    if (Copied && !Error) ::unlink(PathToBytes(LogFileName).c_str());
  }

  if (AppendLine(LogFileName, Line, FClock->Now())) return;
  if (!AppendLine(ErrorFileName, Line, FClock->Now()))
    throw Exception("Cannot write the log line to \"" + ToUtf8(LogFileName) + "\" nor to \"" +
                    ToUtf8(ErrorFileName) + "\": " + std::strerror(errno));
}

void TLogManager::InternLogMessages(const TLogMessages* ALogMessages) {
  if (ALogMessages == nullptr) return;
  for (std::int32_t i = 0; i < ALogMessages->Count(); ++i)
    WriteLineToLogFile(FormatLogLine(*ALogMessages->Items(i)));
}

// ---- process-wide manager --------------------------------------------------

namespace {

// The end of a process that did not release the manager itself. Threads of
// other parts may still be running and logging, so the manager is shut down
// (stop line, queue written out, writer thread ended) but not freed: a late
// log call finds it shutting down and returns.
void ReleaseAtExit() {
  GLogFinalized.store(true, std::memory_order_release);
  std::scoped_lock Guard(GLogCreateLock);
  if (TLogManager* Manager = GLogManagerInstance.load(std::memory_order_acquire)) Manager->ShutDown();
}

TLogManager* CurrentOrCreate() {
  TLogManager* Manager = GLogManagerInstance.load(std::memory_order_acquire);
  if (Manager != nullptr) return Manager;
  if (GLogFinalized.load(std::memory_order_acquire)) return nullptr;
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
    // and find the unit finalised instead of a half-destroyed manager.
    std::atexit(ReleaseAtExit);
    GExitHookInstalled = true;
  }
  Manager = Created.release();  // owned through GLogManagerInstance until ReleaseLogManager
  GLogManagerInstance.store(Manager, std::memory_order_release);
  return *Manager;
}

void ReleaseLogManager() {
  std::scoped_lock Guard(GLogCreateLock);
  std::unique_ptr<TLogManager> Doomed(GLogManagerInstance.exchange(nullptr, std::memory_order_acq_rel));
}

void LogError(std::int32_t ACode, const std::u16string& AText) {
  if (TLogManager* Manager = CurrentOrCreate())
    Manager->LogLine(llError, StripLineFeeds(AText), ACode, std::u16string(), std::u16string());
}

void LogMessage(const std::u16string& AText) {
  if (TLogManager* Manager = CurrentOrCreate())
    Manager->LogLine(llMessage, AText, 0, std::u16string(), std::u16string());
}

}  // namespace tavrel
