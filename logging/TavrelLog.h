#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "TThread.h"

namespace tavrel {

// The level of a log entry; every level is queued and written alike.
enum TLogLevel : std::uint8_t {
  llException = 0,
  llOSError = 1,
  llError = 2,
  llMessage = 3,
  llDebug = 4,
  llDevDebug = 5,
  llNetworkTraffic = 6,
};

// Logs ACode and AText at llError; each CR LF pair of AText becomes ", ".
// Returns at once and never raises; only the first log call of a run creates
// the manager (reading "logging.ini" and starting the log file). After
// ReleaseLogManager a log call does nothing.
void LogError(std::int32_t ACode, const std::u16string& AText);
// Logs AText unchanged at llMessage with code 0.
void LogMessage(const std::u16string& AText);

// Every carriage return followed by a line feed becomes ", "; lone CR or LF
// stay as they are.
std::u16string StripLineFeeds(const std::u16string& AText);

// The time seam of the log writer thread and of the manager. A date-time is
// days since 30 December 1899 00:00 with the time of day as the fraction.
class TLogClock {
public:
  virtual ~TLogClock() = default;
  // The current local date and time.
  virtual double Now() const = 0;
  // The longest the writer thread sleeps before it reads the clock again.
  // The wall clock lets it sleep until its next schedule point; a clock that
  // a test sets by hand keeps this short, so that a change is seen at once.
  virtual std::chrono::milliseconds MaxSleep() const { return std::chrono::hours(2); }
};

// The wall clock (local time).
std::shared_ptr<const TLogClock> SystemLogClock();

// Conversions between the date-time form and its calendar fields (local
// time, no time zone of its own). Decoding rounds to the nearest millisecond.
struct TDateTimeFields {
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};
double EncodeDateTime(const TDateTimeFields& AFields);
TDateTimeFields DecodeDateTime(double ADateTime);
// A date-time as whole milliseconds since the form's epoch (rounded), and
// the absolute difference of two date-times in whole milliseconds.
std::int64_t ToMilliSeconds(double ADateTime);
std::int64_t MilliSecondsBetween(double ANow, double AThen);

// The in-memory byte stream through which batches of entries are copied.
class TLogStream {
public:
  std::vector<std::uint8_t>& Bytes() { return FBytes; }
  const std::vector<std::uint8_t>& Bytes() const { return FBytes; }
  std::size_t Position() const { return FPosition; }
  void SetPosition(std::size_t APosition) { FPosition = APosition; }
  // Writes at the position (overwriting or growing) and advances it.
  void Write(const std::uint8_t* AData, std::size_t ACount);
  // Reads exactly ACount bytes at the position; raises when fewer remain.
  void Read(std::uint8_t* AData, std::size_t ACount);

private:
  std::vector<std::uint8_t> FBytes;
  std::size_t FPosition = 0;
};

// Writes typed values into a TLogStream (see TLogMessages for the format).
class TLogWriter {
public:
  explicit TLogWriter(TLogStream& AStream) : FStream(AStream) {}
  void WriteSignature();
  void WriteListBegin();
  void WriteListEnd();
  void WriteInteger(std::int32_t AValue);
  void WriteInt64(std::int64_t AValue);
  void WriteDate(double AValue);
  void WriteString(const std::u16string& AValue);

private:
  void WriteByte(std::uint8_t AValue);
  void WriteRaw(const void* AData, std::size_t ACount);
  TLogStream& FStream;
};

// Reads typed values from a TLogStream; a wrong signature, a value of an
// unexpected type or a stream that ends early raises Exception.
class TLogReader {
public:
  explicit TLogReader(TLogStream& AStream) : FStream(AStream) {}
  void ReadSignature();
  void ReadListBegin();
  // True when the next value is the end-of-list marker (it is not consumed).
  bool EndOfList();
  void ReadListEnd();
  std::int32_t ReadInteger();
  std::int64_t ReadInt64();
  double ReadDate();
  std::u16string ReadString();

private:
  std::uint8_t ReadByte();
  TLogStream& FStream;
};

// One log entry.
class TLogMessage {
public:
  TLogMessage() = default;
  virtual ~TLogMessage() = default;

  TLogLevel LogLevel() const { return FLogLevel; }
  std::int32_t LogCode() const { return FLogCode; }
  const std::u16string& LogMessage() const { return FLogMessage; }
  double DateTime() const { return FDateTime; }
  const std::u16string& ApplicationVersion() const { return FApplicationVersion; }
  const std::u16string& ApplicationName() const { return FApplicationName; }
  const std::u16string& Location() const { return FLocation; }
  const std::u16string& ExClassName() const { return FExClassName; }
  std::uint32_t ThreadID() const { return FThreadID; }

  void SetLogLevel(TLogLevel AValue) { FLogLevel = AValue; }
  void SetLogCode(std::int32_t AValue) { FLogCode = AValue; }
  void SetLogMessage(const std::u16string& AValue) { FLogMessage = AValue; }
  void SetDateTime(double AValue) { FDateTime = AValue; }
  void SetApplicationVersion(const std::u16string& AValue) { FApplicationVersion = AValue; }
  void SetApplicationName(const std::u16string& AValue) { FApplicationName = AValue; }
  void SetLocation(const std::u16string& AValue) { FLocation = AValue; }
  void SetExClassName(const std::u16string& AValue) { FExClassName = AValue; }
  void SetThreadID(std::uint32_t AValue) { FThreadID = AValue; }

  // The entry's nine values in stream order.
  virtual void WriteData(TLogWriter& Writer) const;
  virtual void ReadData(TLogReader& Reader);

private:
  TLogLevel FLogLevel = llException;
  std::int32_t FLogCode = 0;
  std::u16string FLogMessage;
  double FDateTime = 0.0;
  std::u16string FApplicationVersion;
  std::u16string FApplicationName;
  std::u16string FLocation;
  std::u16string FExClassName;
  std::uint32_t FThreadID = 0;
};

// An ordered list that owns its entries; the manager's queue and each batch.
// Stream format: "TPF0", 0x01, each entry's nine values, 0x00.
class TLogMessages {
public:
  TLogMessages() = default;
  virtual ~TLogMessages() = default;
  TLogMessages(const TLogMessages&) = delete;
  TLogMessages& operator=(const TLogMessages&) = delete;

  // Appends the entry and returns its index; the list owns it from then on.
  std::int32_t Add(std::unique_ptr<TLogMessage> AObject);
  // Removes and frees the first occurrence; its former index, or -1.
  std::int32_t Remove(const TLogMessage* AObject);
  // Raises ERangeError for an index outside 0 to Count() - 1.
  TLogMessage* GetLogMessage(std::int32_t AIndex) const;
  TLogMessage* Items(std::int32_t AIndex) const { return GetLogMessage(AIndex); }
  // Puts AValue at AIndex and frees the entry that was there.
  void SetLogMessage(std::int32_t AIndex, std::unique_ptr<TLogMessage> AValue);
  std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
  void Clear();
  // Moves every entry of ASource to the end of this list, in order, and
  // leaves ASource empty; no entry is copied.
  void TakeOver(TLogMessages& ASource);
  // Moves every entry to the end of ATarget and leaves this list empty.
  void MoveTo(std::vector<std::unique_ptr<TLogMessage>>& ATarget);
  // About the memory the entries take (their objects and texts). Readable
  // without a lock as a hint; exact under the lock that guards the list.
  std::size_t ByteSize() const { return FByteSize.load(std::memory_order_relaxed); }
  static std::size_t ByteSizeOf(const TLogMessage& AEntry);

  // Appends a deep copy of every entry of ALogMessages (nothing for null).
  void CopyFrom(const TLogMessages* ALogMessages);
  // Writes the whole list at the stream's position.
  void SerializeToStream(TLogStream& AStream) const;
  // Reads one list from the stream's position and appends its entries; on a
  // format error, the entries read completely before it stay.
  void DeSerializeFromStream(TLogStream& AStream);

  virtual void WriteData(TLogWriter& Writer) const;
  virtual void ReadData(TLogReader& Reader);

private:
  void Resize(std::size_t AOld, std::size_t ANew);

  // A deque: appending under the queue lock never moves the entries already queued.
  std::deque<std::unique_ptr<TLogMessage>> FItems;
  std::atomic<std::size_t> FByteSize{0};
};

// Entries that the writer has written, kept for log calls to fill anew: an
// entry's memory goes back and forth between the calling threads and the
// writer instead of through the allocator, which is slow to free memory on
// another thread than the one that took it. Holds a bounded number of spares.
class TLogEntryPool {
public:
  // A spare entry (its fields hold an old entry's values) or a new one.
  std::unique_ptr<TLogMessage> Take();
  // Keeps ABatch's entries as spares, as far as there is room, and empties it.
  void Give(TLogMessages& ABatch);

private:
  std::mutex FLock;  // guards FSpares
  std::vector<std::unique_ptr<TLogMessage>> FSpares;
};

// Receives one batch; the batch stays the caller's and lives only during the call.
using TLogMessagesEvent = std::function<void(const TLogMessages* ALogMessages)>;

// The lock that guards the log manager's queue (and any queue handed to a
// TLogWriterThread): held only to append one entry or to take the queue over.
std::mutex& LogQueueLock();

// Takes the queue over about once a second and hands it on as a batch; fires
// the settings refresh about every 60 s and the clean-up about every 3600 s.
// Between these points it sleeps (an idle writer wakes about once a second);
// RequestWrite has the queue taken over at once.
class TLogWriterThread : public TThread {
public:
  // A notification with a sender (always null here).
  using TNotifyEvent = std::function<void(const void* Sender)>;

  // Created suspended; ALogCache stays its owner's and must outlive the thread.
  explicit TLogWriterThread(TLogMessages* ALogCache,
                            std::shared_ptr<const TLogClock> AClock = SystemLogClock());
  ~TLogWriterThread() override;

  const TLogMessagesEvent& OnLogMessages() const { return FOnLogMessages; }
  void SetOnLogMessages(TLogMessagesEvent AValue) { FOnLogMessages = std::move(AValue); }
  const TNotifyEvent& OnUpdateSettings() const { return FOnUpdateSettings; }
  void SetOnUpdateSettings(TNotifyEvent AValue) { FOnUpdateSettings = std::move(AValue); }
  const TNotifyEvent& OnCleanup() const { return FOnCleanup; }
  void SetOnCleanup(TNotifyEvent AValue) { FOnCleanup = std::move(AValue); }

  // Asks for the queue to be taken over now, outside the schedule (a full
  // queue); returns at once.
  void RequestWrite() { WakeUp(); }
  // Batches, once handed over, give their entries to APool (which must
  // outlive the thread); set before the start.
  void SetEntryPool(TLogEntryPool* APool) { FEntryPool = APool; }

protected:
  void Execute() override;

private:
  void WriteLog();
  void ProcessLogMessages(const TLogMessages* ALogMessages);
  // Sleeps until the next schedule point, a write request or termination;
  // true when a write was requested.
  bool WaitForWork(double AFlushStamp, double ASettingsStamp, double ACleanupStamp);

  TLogMessages* FLogCache;
  TLogEntryPool* FEntryPool = nullptr;
  TLogMessagesEvent FOnLogMessages;
  TNotifyEvent FOnUpdateSettings;
  TNotifyEvent FOnCleanup;
  std::shared_ptr<const TLogClock> FClock;
};

// Formats entries as log lines (without the line feed): time stamp, version,
// thread, level tag and message, each column padded or cut to its width.
class TLogLineFormatter {
public:
  void Append(std::string& AOut, const TLogMessage& AEntry);

private:
  bool FHaveStamp = false;
  std::int64_t FStampSecond = 0;
  std::string FStamp;  // "yyyy-mm-dd hh:nn:ss" of FStampSecond
  bool FHaveVersion = false;
  std::u16string FVersion;
  std::string FVersionColumn;
};

// Where the lines of one batch go: the log file, the folder that holds it,
// its history folder and the error file, and the rotation limit.
struct TLogFileTarget {
  std::u16string LogFileName;
  std::u16string LogFilePath;  // empty: the per-user log folder
  std::int64_t MaxLogFileSize = 0;
};

// Writes lines to the log file, rotating it into the history folder "his"
// before a line once it has grown past the limit, and to the error file when
// the log file cannot be written. Only a regular file is written: anything
// else in a file's place (a pipe, a device, a folder) counts as a file that
// cannot be written, and nothing waits on it. A file is opened once per batch
// and written in large pieces. A line is whole or absent: a write cut short
// is taken back, and a file found ending inside a line gets a line break
// first. A file that is new or empty starts with its "Log file created "
// line, once, whichever process writes to it first. Other processes may
// write the same files: lines always go to the file that stands at the log
// file's name when they are written, and a rotation holds the log file
// locked while it moves it away in one step (never over a history file,
// also where the file system can neither link nor rename without replacing)
// or, where the history folder lies on another file system, copies it whole
// and then removes it. A rotation that fails leaves no history file, and the
// next try waits until the log file has grown by another limit. Used under
// the log file lock only.
class TLogFileSink {
public:
  explicit TLogFileSink(std::shared_ptr<const TLogClock> AClock);
  ~TLogFileSink();
  TLogFileSink(const TLogFileSink&) = delete;
  TLogFileSink& operator=(const TLogFileSink&) = delete;

  // Starts a batch for ATarget.
  void Begin(const TLogFileTarget& ATarget);
  // Adds one line (without its line feed); raises when it can be written to
  // neither file.
  void Add(std::string_view ALine);
  void AddEntry(const TLogMessage& AEntry);
  // Writes what is left and closes the files; raises as Add.
  void End();
  // Writes one line straight to the error file of the batch begun; false
  // when it cannot be written.
  bool WriteErrorLine(std::string_view ALine);
  // Since Begin: whether the log file went into the history folder (or was
  // found moved there by another process), and why a rotation failed
  // (empty when none did).
  bool Rotated() const { return FRotated; }
  const std::string& RotationFailure() const { return FRotationFailure; }
  // Since Begin: how many of the lines added are written, to either file.
  // Lines are written in the order they were added: these are the first.
  std::size_t LinesWritten() const { return FLinesWritten; }

private:
  // Opens the log file, or the error file once the log file has failed;
  // raises when neither can be opened.
  void OpenForLines();
  // 0, or why the file cannot be written (an errno or cNotARegularFile).
  int Open(const std::string& AFileName);
  void CloseFile();
  void Flush();
  // Takes the file's own leading lines out of the buffer: the file open, of
  // ASize bytes now, has been written by another process.
  void DropPreamble(std::int64_t ASize);
  // True when the log file open now no longer stands at its name.
  bool Moved() const;
  // Closes the file and gives the lines of the buffer from the AFirst-th on
  // to the file that OpenForLines opens.
  void ReopenWithLines(std::size_t AFirst);
  // True when the open log file, of ASize bytes, is to go into the history
  // folder before the next line.
  bool RotationDue(std::int64_t ASize) const;
  void Rotate();
  // Moves or copies the log file open, locked by this process, into the
  // history folder: 0, or the errno.
  int MoveToHistory();
  std::string HistoryFileName();
  [[noreturn]] void RaiseNeitherFile(int AError);

  std::shared_ptr<const TLogClock> FClock;
  TLogFileTarget FTarget;
  std::string FFolder;         // the log folder with its delimiter (bytes)
  std::string FLogFileName;    // bytes
  std::string FErrorFileName;  // bytes
  std::string FBaseName;       // bytes
  bool FFolderMade = false;
  int FFolderError = 0;        // why the folder could not be made in this batch, as an errno
  std::string FFailedFolder;   // the folder that could not be made (bytes)
  int FHandle = -1;
  dev_t FDevice = 0;  // of the open file
  ino_t FInode = 0;   // of the open file
  bool FOnErrorFile = false;  // the log file failed in this batch
  std::int64_t FSize = 0;     // of the open file when last looked at or written, written bytes only
  std::int64_t FNewHeader = 0;  // the header of a file made by this opening: it counts once a line follows
  std::string FBuffer;        // lines not yet written, each with its line feed
  std::vector<std::size_t> FLineStarts;  // where each line of FBuffer begins
  std::size_t FPreamble = 0;  // leading lines of FBuffer that belong to the file (header or line break)
  TLogLineFormatter FFormatter;
  std::string FLine;
  std::string FLastHistoryStem;  // the history name of the last rotation, without counter and extension
  unsigned FLastHistoryCounter = 0;
  // The log file whose rotation failed, and the size it must pass before
  // the next try.
  dev_t FFailedDevice = 0;
  ino_t FFailedInode = 0;
  std::int64_t FRetryAbove = 0;
  std::size_t FLinesWritten = 0;  // since Begin
  bool FRotated = false;          // since Begin
  std::string FRotationFailure;   // since Begin
};

// The log queue's bound: the entries' memory (TLogMessages::ByteSize). A
// line that would take the queue past it is dropped and counted, and once
// the writer has caught up it writes one line with the count. From half of
// it on, the writer is asked to take the queue over at once.
inline constexpr std::size_t cLogQueueMaxBytes = 4u << 20;

// The process-wide log manager: queues log calls, writes the batches of its
// writer thread to the log file, rotates it and follows "logging.ini". It
// never fails for its files: settings that cannot be read leave the defaults
// in force, lines that can be written nowhere are lost and counted (one line
// tells the count once the log can be written again), and each such
// problem is reported once, in the error file or else on standard error.
class TLogManager {
public:
  TLogManager();
  explicit TLogManager(const std::u16string& ACustomLogFileName);
  // As above, with the clock that stamps entries, names history files and
  // drives the writer thread's schedule.
  TLogManager(const std::u16string& ACustomLogFileName, std::shared_ptr<const TLogClock> AClock);
  // Logs the stop line, stops the writer thread (which writes out the queue)
  // and frees the queue.
  ~TLogManager();

  TLogManager(const TLogManager&) = delete;
  TLogManager& operator=(const TLogManager&) = delete;

  // Steps of the destructor that end the logging: logs the stop line, stops
  // the writer thread (which writes out the queue) and drops every later log
  // call. The end-of-process handling uses it where freeing is unsafe.
  void ShutDown();

  void LogLine(TLogLevel ALogLevel, const std::u16string& ALogMessage, std::int32_t ALogCode,
               const std::u16string& ALocation, const std::u16string& AExClassName);

  bool LoggingEnabled() const;
  bool DebugLogEnabled() const;
  // Stores the value and writes it as "Debug Logging Enabled" into "logging.ini".
  void SetDebugLogEnabled(bool AValue);
  bool DevDebugLogEnabled() const;
  bool NetworkTrafficLogEnabled() const;

  // Read-only views of the current file settings.
  std::u16string LogFileName() const;
  std::u16string LogFilePath() const;
  std::int32_t MaxLogFileSize() const;
  std::int32_t MonthsToKeepHistory() const;

  // Reads "logging.ini"; raises when it cannot be read (the file stays as it
  // is and the values keep theirs) or written back (the values read stand).
  void ReadSettings();
  // ReadSettings, then the file names; a settings problem is reported once.
  void UpdateSettings(const void* Sender);
  void Cleanup(const void* Sender);
  void CleanupHistoryByMonths(std::int32_t AMonths);
  void GetLogFileNameAndPath();
  // Writes one line to the log file (rotating it first when it has grown past
  // the limit), or to the error file when the log file fails; raises when
  // neither can be written (and reports that once).
  void WriteLineToLogFile(const std::u16string& ALine);
  // Formats and writes a batch as WriteLineToLogFile does each line.
  void InternLogMessages(const TLogMessages* ALogMessages);
  // Lines dropped because the queue was full and not yet reported.
  std::uint64_t DroppedLines() const { return FDroppedLines.load(std::memory_order_relaxed); }
  // Lines of batches that could be written to neither file, not yet reported.
  std::uint64_t LostLines() const { return FLostLines.load(std::memory_order_relaxed); }

private:
  // The name and version that log calls stamp on their entries, published
  // whole so that a call reads them without taking a lock.
  struct TApplicationInfo {
    std::u16string Name;
    std::u16string Version;
  };

  void Init();
  // LogLine; ALast ends the queueing with this entry, in the same step.
  void QueueLine(TLogLevel ALogLevel, const std::u16string& ALogMessage, std::int32_t ALogCode,
                 const std::u16string& ALocation, const std::u16string& AExClassName, bool ALast);
  void PublishApplicationInfo();
  TLogFileTarget Target() const;
  // Writes AWrite's lines as one batch under the log file lock; a failure is
  // reported once and raised. AWritten, when given, receives how many of the
  // lines were written (the first ones), also when the batch fails.
  void WriteBatch(const std::function<void(TLogFileSink&)>& AWrite, std::size_t* AWritten = nullptr);
  // The writer thread's handler: the count of lines lost before, the batch,
  // then the count of dropped lines.
  void WriteQueued(const TLogMessages* ALogMessages);
  // An entry telling that ACount log lines did not reach the log:
  // "<AWhat>: <ACount> log lines were <AFate>."
  TLogMessage CountNotice(const std::u16string& AWhat, std::uint64_t ACount, const std::u16string& AFate) const;
  // Reports what the batch just written met in rotating the log file.
  void ReportRotation();
  // Reports AProblem once (until ASlot is cleared) as an error line in the
  // error file, or on standard error when that cannot be written.
  void ReportProblem(std::u16string& ASlot, const std::u16string& AProblem);

  TLogEntryPool FEntryPool;  // declared first: outlives the thread and the queue that use it
  std::unique_ptr<TLogWriterThread> FLogWriterThread;
  std::unique_ptr<TLogMessages> FLogCache;
  std::shared_ptr<const TLogClock> FClock;

  mutable std::mutex FSettingsLock;  // guards every plain field from FCustomLogFileName to FMonthsToKeepHistory, and FApplicationInfos
  std::u16string FCustomLogFileName;
  std::u16string FApplicationName;
  std::u16string FApplicationVersion;
  std::atomic<bool> FLoggingEnabled{false};
  bool FGeneralLogDisabled = false;
  bool FDebugLogEnabled = false;
  bool FNetworkTrafficLogEnabled = false;
  bool FDevDebugLogEnabled = false;
  std::u16string FLogFileName;
  std::u16string FLogFilePath;
  std::int32_t FMaxLogFileSize = 0;
  std::int32_t FMonthsToKeepHistory = 0;

  std::unique_ptr<TLogFileSink> FFileSink;  // used under the log file lock
  std::u16string FSettingsProblem;          // last reported; guarded by the log file lock
  std::u16string FWriteProblem;             // last reported; guarded by the log file lock
  std::u16string FRotationProblem;          // last reported; guarded by the log file lock
  std::atomic<std::uint64_t> FDroppedLines{0};
  std::atomic<std::uint64_t> FLostLines{0};  // written by the writer thread only

  std::atomic<bool> FLogShuttingDown{false};
  std::atomic<bool> FShutDown{false};  // ShutDown has run
  // Every info ever published stays alive until the manager goes, so a log
  // call may still be copying from the previous one; a new one is published
  // only when the name or the version changes.
  std::vector<std::unique_ptr<const TApplicationInfo>> FApplicationInfos;
  std::atomic<const TApplicationInfo*> FApplicationInfo{nullptr};
};

// The process-wide manager; the first call creates it (and raises only when
// the process cannot make it at all, leaving no manager behind).
TLogManager& GLogManager();

// The end-of-program release: shuts the manager down (stop line, queue
// written out, writer thread ended); every later log call, and one made
// meanwhile on another thread, does nothing and leaves no line. The object
// itself stays until the process ends, as such a call may still hold it.
// Safe to call when no manager exists. In a process that never calls it, the
// exit handling does the same.
void ReleaseLogManager();
// For tests only, with no other thread logging: frees a released manager so
// that the next log call starts a new run.
void ResetLogManagerForTests();

}  // namespace tavrel
