/*
 * Tests the logging subsystem. The pieces covered are StripLineFeeds, date-times counted in days
 * from 1899-12-30, and the binary batch stream with its tagged value forms. Next comes
 * TLogWriterThread, which takes over the shared queue under LogQueueLock and hands batches and
 * settings or clean-up calls to callbacks on a schedule driven by an injected TLogClock.
 * TLogManager reads and completes the settings file, writes formatted lines, rotates the log into
 * a "his" folder, falls back to an error file and then to stderr, and counts lost and dropped
 * lines. TFakeClock lets tests move time by hand and wait for writer passes. File devices
 * installed with SetFileDevice stand for full disks, stalled writes and a rotation by another
 * process. The last group drives the process-wide manager through LogMessage, LogError and
 * ReleaseLogManager.
 */
#include "TavrelLog.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BrokenHome.h"
#include "Exception.h"
#include "FileDevice.h"
#include "FailingFileDevice.h"
#include "LogTestFiles.h"
#include "PrivateMount.h"
#include "TavrelUtils.h"
#include "TextConv.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;
using test::CountOf;
using test::LinesStartingWith;
using test::ReadFile;
using test::TTempHome;
using test::WriteFile;

// A date-time is a double that counts days, so one second is 1/86400.
constexpr double cSecond = 1.0 / 86400.0;
constexpr double cMilliSecond = cSecond / 1000.0;

// Polls every 2 ms and returns false once the deadline has passed, so callers can ASSERT on it
// without hanging.
bool WaitUntil(const std::function<bool()>& ACondition, std::chrono::milliseconds ADeadline = 10s) {
  const auto End = std::chrono::steady_clock::now() + ADeadline;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > End) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A clock the test sets by hand; it counts its readings so a test can wait
// for the writer thread to have made further passes.
class TFakeClock : public TLogClock {
public:
  explicit TFakeClock(double ANow) : FNow(ANow) {}
  // Each call counts as a reading; the writer thread reads the clock on its passes, so the count
  // follows its progress.
  double Now() const override {
    FReads.fetch_add(1);
    return FNow.load();
  }
  // The writer thread looks again soon, as it did in its passes of 100 ms.
  std::chrono::milliseconds MaxSleep() const override { return 5ms; }
  // A change of time never waits for the thread; the thread sees it at its next reading.
  void Set(double ANow) { FNow.store(ANow); }
  void Advance(double ADays) { FNow.store(FNow.load() + ADays); }
  int Reads() const { return FReads.load(); }
  // Waits until the thread has gone through at least two more full passes.
  bool WaitForPasses() const {
    const int Start = Reads();
    // Seven further readings are what this class counts as two complete passes, so a pass that
    // began before the call has ended and another has run in full.
    return WaitUntil([&] { return Reads() >= Start + 7; });
  }

private:
  // Atomic, because the writer thread reads it while the test thread changes it.
  std::atomic<double> FNow;
  // Mutable, because the const Now() still has to count its readings.
  mutable std::atomic<int> FReads{0};
};

// Builds a date-time value from calendar fields through EncodeDateTime.
double At(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, int AMilliSecond) {
  TDateTimeFields F;
  F.Year = AYear, F.Month = AMonth, F.Day = ADay;
  F.Hour = AHour, F.Minute = AMinute, F.Second = ASecond, F.MilliSecond = AMilliSecond;
  return EncodeDateTime(F);
}

// ---- texts and date-times --------------------------------------------------

TEST(StripLineFeedsTest, ReplacesOnlyCrLfPairs) {
  struct TCase {
    std::u16string Text, Expected;
  };
  const TCase Cases[] = {
      {u"a\r\nb", u"a, b"},   {u"a\rb", u"a\rb"},           {u"a\nb", u"a\nb"},
      {u"\n\r", u"\n\r"},     {u"\r\n\r\n", u", , "},        {u"a\r\r\nb", u"a\r, b"},
      {u"", u""},             {u"end\r\n", u"end, "},
  };
  // Only a CR LF pair becomes ", ". A lone CR, a lone LF and the reversed LF CR stay, and in
  // "a\r\r\nb" the first CR is kept.
  for (const TCase& Case : Cases) EXPECT_EQ(StripLineFeeds(Case.Text), Case.Expected);
}

TEST(DateTimeTest, DaysSinceTheEndOf1899) {
  struct TCase {
    TDateTimeFields Fields;
    double Value;
  };
  // Day 0 is 1899-12-30, so 1900-01-01 is day 2. The fraction is the time of day, e.g. 06:00 adds
  // 0.25.
  const TCase Cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
      {{2000, 1, 1, 12, 0, 0, 0}, 36526.5},
      {{2024, 2, 29, 6, 0, 0, 0}, 45351.25},
  };
  for (const TCase& Case : Cases) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(Case.Fields), Case.Value);
    const TDateTimeFields Back = DecodeDateTime(Case.Value);
    EXPECT_EQ(Back.Year, Case.Fields.Year);
    EXPECT_EQ(Back.Month, Case.Fields.Month);
    EXPECT_EQ(Back.Day, Case.Fields.Day);
    EXPECT_EQ(Back.Hour, Case.Fields.Hour);
  }
  // The last millisecond of a day must decode without rounding up into the next second or day.
  const TDateTimeFields F = DecodeDateTime(At(2031, 12, 31, 23, 59, 59, 999));
  EXPECT_EQ(F.Year, 2031);
  EXPECT_EQ(F.Day, 31);
  EXPECT_EQ(F.Second, 59);
  EXPECT_EQ(F.MilliSecond, 999);
}

// ---- batch stream ----------------------------------------------------------

using TBytes = std::vector<std::uint8_t>;

// Runs the lambda's writes into a fresh stream and returns the raw bytes.
TBytes Written(const std::function<void(TLogWriter&)>& AWrite) {
  TLogStream Stream;
  TLogWriter Writer(Stream);
  AWrite(Writer);
  return Stream.Bytes();
}

TEST(LogStreamTest, ValueVectors) {
  struct TCase {
    const char* Name;
    std::function<void(TLogWriter&)> Write;
    TBytes Expected;
  };
  // Each value is a type byte followed by a little-endian payload. WriteInteger takes the smallest
  // form that holds the value: one byte for -128 to 127, two up to 32767, four beyond that, so
  // -129 gives 7F FF. WriteInt64 uses the four-byte form for INT32_MIN and eight bytes for
  // 4294967295. ASCII text takes a one-byte count. Other text takes a four-byte count with UTF-8
  // only where that is shorter: "a" plus e acute is 3 bytes against 4, while e acute alone ties at
  // 2 and stays UTF-16. Empty text takes the UTF-16 form with count 0.
  const TCase Cases[] = {
      {"thread 0", [](TLogWriter& W) { W.WriteInt64(0); }, {0x02, 0x00}},
      {"thread 4294967295", [](TLogWriter& W) { W.WriteInt64(4294967295LL); },
       {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
      {"int64 -2147483648", [](TLogWriter& W) { W.WriteInt64(INT32_MIN); }, {0x04, 0x00, 0x00, 0x00, 0x80}},
      {"code 1000", [](TLogWriter& W) { W.WriteInteger(1000); }, {0x03, 0xE8, 0x03}},
      {"code -128", [](TLogWriter& W) { W.WriteInteger(-128); }, {0x02, 0x80}},
      {"code 127", [](TLogWriter& W) { W.WriteInteger(127); }, {0x02, 0x7F}},
      {"code -129", [](TLogWriter& W) { W.WriteInteger(-129); }, {0x03, 0x7F, 0xFF}},
      {"code 32768", [](TLogWriter& W) { W.WriteInteger(32768); }, {0x04, 0x00, 0x80, 0x00, 0x00}},
      {"code -32768", [](TLogWriter& W) { W.WriteInteger(-32768); }, {0x03, 0x00, 0x80}},
      {"date 1.5", [](TLogWriter& W) { W.WriteDate(1.5); },
       {0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}},
      {"empty text", [](TLogWriter& W) { W.WriteString(u""); }, {0x12, 0x00, 0x00, 0x00, 0x00}},
      {"MSG", [](TLogWriter& W) { W.WriteString(u"MSG"); }, {0x06, 0x03, 'M', 'S', 'G'}},
      {"e acute", [](TLogWriter& W) { W.WriteString(u"\u00E9"); },
       {0x12, 0x01, 0x00, 0x00, 0x00, 0xE9, 0x00}},
      {"a e acute", [](TLogWriter& W) { W.WriteString(u"a\u00E9"); },
       {0x14, 0x03, 0x00, 0x00, 0x00, 0x61, 0xC3, 0xA9}},
      {"one letter", [](TLogWriter& W) { W.WriteString(u"x"); }, {0x06, 0x01, 'x'}},
      {"euro sign", [](TLogWriter& W) { W.WriteString(u"\u20AC"); },
       {0x12, 0x01, 0x00, 0x00, 0x00, 0xAC, 0x20}},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Written(Case.Write), Case.Expected) << Case.Name;

  // ASCII longer than 255 bytes takes the 4-byte count.
  const TBytes Long = Written([](TLogWriter& W) { W.WriteString(std::u16string(300, u'a')); });
  // The 5 header bytes are the type byte and a four-byte count, here 300 = 0x012C in little-endian
  // order.
  ASSERT_EQ(Long.size(), 5u + 300u);
  EXPECT_EQ(TBytes(Long.begin(), Long.begin() + 5), (TBytes{0x0C, 0x2C, 0x01, 0x00, 0x00}));
  const TBytes Exactly255 = Written([](TLogWriter& W) { W.WriteString(std::u16string(255, u'a')); });
  // 255 still fits the one-byte count.
  EXPECT_EQ(TBytes(Exactly255.begin(), Exactly255.begin() + 2), (TBytes{0x06, 0xFF}));
}

TEST(LogStreamTest, ListFormat) {
  TLogMessages List;
  auto Entry = std::make_unique<TLogMessage>();
  Entry->SetLogCode(7);
  Entry->SetLogLevel(llError);
  Entry->SetLogMessage(u"MSG");
  Entry->SetDateTime(1.5);
  Entry->SetApplicationName(u"A");
  Entry->SetApplicationVersion(u"1");
  List.Add(std::move(Entry));
  TLogStream Stream;
  List.SerializeToStream(Stream);
  // The stream holds the "TPF0" signature and a list marker, then each entry's fields in this
  // fixed order, then a 0 byte that ends the list. llError is written as 2.
  const TBytes Expected = {
      'T', 'P', 'F', '0', 0x01,                                  //
      0x02, 0x07,                                                // code
      0x02, 0x02,                                                // level
      0x06, 0x03, 'M', 'S', 'G',                                 // message
      0x12, 0x00, 0x00, 0x00, 0x00,                              // location
      0x12, 0x00, 0x00, 0x00, 0x00,                              // exception class
      0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,      // date-time
      0x06, 0x01, 'A',                                           // name
      0x06, 0x01, '1',                                           // version
      0x02, 0x00,                                                // thread
      0x00};
  EXPECT_EQ(Stream.Bytes(), Expected);

  TLogMessages Empty;
  TLogStream EmptyStream;
  Empty.SerializeToStream(EmptyStream);
  // An empty list is just the signature, the marker and the end byte.
  EXPECT_EQ(EmptyStream.Bytes(), (TBytes{'T', 'P', 'F', '0', 0x01, 0x00}));
}

TEST(LogStreamTest, ReaderAcceptsEveryFormOfEachValue) {
  TLogStream Stream;
  // One entry whose every field uses a form other than the one the writer would choose, to show
  // the reader accepts them all.
  Stream.Bytes() = {'T', 'P', 'F', '0', 0x01,
                    0x04, 0xFE, 0xFF, 0xFF, 0xFF,                          // code -2 as 4 bytes
                    0x03, 0x06, 0x01,                                      // level 0x106: low byte 6
                    0x0C, 0x02, 0x00, 0x00, 0x00, 'h', 'i',                // long ASCII form
                    0x14, 0x02, 0x00, 0x00, 0x00, 0xC3, 0xA9,              // UTF-8 form
                    0x12, 0x02, 0x00, 0x00, 0x00, 0x3D, 0xD8, 0x00, 0xDE,  // UTF-16 pair
                    0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,  // 1.0
                    0x06, 0x00,                                            // empty short form
                    0x06, 0x01, 'v',                                       //
                    0x13, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // low 32 bits: 5
                    0x00};
  TLogMessages List;
  List.DeSerializeFromStream(Stream);
  ASSERT_EQ(List.Count(), 1);
  const TLogMessage& E = *List.Items(0);
  EXPECT_EQ(E.LogCode(), -2);
  // Level 0x106 keeps only its low byte 6, which is llNetworkTraffic.
  EXPECT_EQ(E.LogLevel(), llNetworkTraffic);
  EXPECT_EQ(E.LogMessage(), u"hi");
  EXPECT_EQ(E.Location(), u"\u00E9");
  // The UTF-16 pair D83D DE00 reads as one character outside the basic plane.
  EXPECT_EQ(E.ExClassName(), u"\U0001F600");
  EXPECT_EQ(E.DateTime(), 1.0);
  EXPECT_EQ(E.ApplicationName(), u"");
  EXPECT_EQ(E.ApplicationVersion(), u"v");
  EXPECT_EQ(E.ThreadID(), 5u);
}

TEST(LogStreamTest, MalformedStreamsRaiseAndKeepTheEntriesReadBefore) {
  TLogMessages Source;
  for (int i = 0; i < 2; ++i) {
    auto Entry = std::make_unique<TLogMessage>();
    Entry->SetLogCode(i);
    Source.Add(std::move(Entry));
  }
  TLogStream Good;
  Source.SerializeToStream(Good);
  const TBytes Bytes = Good.Bytes();
  // The 6 fixed bytes are the 4-byte signature, the marker and the end byte. The two entries are
  // of equal size and share the rest.
  const std::size_t EntrySize = (Bytes.size() - 6) / 2;

  struct TCase {
    const char* Name;
    TBytes Stream;
    int EntriesKept;
  };
  TBytes BadSignature = Bytes;
  BadSignature[3] = '1';
  TBytes BadMarker = Bytes;
  BadMarker[4] = 0x02;
  TBytes WrongType = Bytes;
  // Offset 5 + EntrySize is the first byte of the second entry, which is its code's type byte.
  WrongType[5 + EntrySize] = 0x11;  // a date where the second code belongs
  // Rows: a damaged header keeps nothing, faults in the second entry keep one, and a missing end
  // byte keeps both entries yet still throws.
  const TCase Cases[] = {
      {"signature", BadSignature, 0},
      {"list marker", BadMarker, 0},
      {"value type", WrongType, 1},
      {"cut in the second entry", TBytes(Bytes.begin(), Bytes.begin() + 5 + EntrySize + 3), 1},
      {"no end marker", TBytes(Bytes.begin(), Bytes.end() - 1), 2},
      {"empty", {}, 0},
      {"huge text count", {'T', 'P', 'F', '0', 0x01, 0x02, 0x00, 0x02, 0x00, 0x12, 0xFF, 0xFF, 0xFF, 0x7F}, 0},
  };
  for (const TCase& Case : Cases) {
    TLogStream Stream;
    Stream.Bytes() = Case.Stream;
    TLogMessages List;
    // Entries completed before the error stay in the list.
    EXPECT_THROW(List.DeSerializeFromStream(Stream), Exception) << Case.Name;
    EXPECT_EQ(List.Count(), Case.EntriesKept) << Case.Name;
  }
}

TEST(LogMessagesTest, CopyFromAppendsExactCopies) {
  TLogMessages Source;
  // Texts for every string form: empty, short ASCII, non-ASCII, a surrogate pair, 300 characters
  // past the one-byte count, and an embedded CR LF.
  const std::u16string Texts[] = {u"", u"MSG", u"\u00E9", u"a\u00E9", u"\U0001F600 x",
                                  std::u16string(300, u'z'), u"line\r\nbreak"};
  int Code = -70000;
  for (const std::u16string& Text : Texts) {
    auto Entry = std::make_unique<TLogMessage>();
    // The level comes from the low 3 bits of the code, with 0 mapped to 6.
    Entry->SetLogLevel(static_cast<TLogLevel>(Code & 7 ? (Code & 7) - 1 : 6));
    Entry->SetLogCode(Code);
    Entry->SetLogMessage(Text);
    Entry->SetLocation(Text + u"L");
    Entry->SetExClassName(u"E" + Text);
    // A fraction with many digits; the copy is compared bit for bit with memcmp below.
    Entry->SetDateTime(46000.123456789012 + Code);
    Entry->SetApplicationName(Text);
    Entry->SetApplicationVersion(u"1.2.3.4");
    // An unsigned multiply wraps modulo 2^32. With an odd factor, distinct codes give distinct
    // full-width IDs.
    Entry->SetThreadID(static_cast<std::uint32_t>(Code) * 2654435761u);
    Source.Add(std::move(Entry));
    // The codes alternate in sign and grow: -70000, 210011, -630022 and so on, all within 32 bits
    // over seven entries.
    Code = Code * -3 + 11;
  }

  TLogMessages Copy;
  auto First = std::make_unique<TLogMessage>();
  First->SetLogMessage(u"already here");
  Copy.Add(std::move(First));
  // A null source leaves the list as it was.
  Copy.CopyFrom(nullptr);
  ASSERT_EQ(Copy.Count(), 1);
  // Copies are appended after the entry already there, hence the offset of one below.
  Copy.CopyFrom(&Source);
  ASSERT_EQ(Copy.Count(), Source.Count() + 1);
  EXPECT_EQ(Copy.Items(0)->LogMessage(), u"already here");
  for (std::int32_t i = 0; i < Source.Count(); ++i) {
    const TLogMessage& S = *Source.Items(i);
    const TLogMessage& C = *Copy.Items(i + 1);
    // Distinct addresses: each copy is a new object, not a shared pointer.
    EXPECT_NE(&S, &C);
    EXPECT_EQ(C.LogLevel(), S.LogLevel());
    EXPECT_EQ(C.LogCode(), S.LogCode());
    EXPECT_EQ(C.LogMessage(), S.LogMessage());
    EXPECT_EQ(C.Location(), S.Location());
    EXPECT_EQ(C.ExClassName(), S.ExClassName());
    const double CD = C.DateTime(), SD = S.DateTime();
    EXPECT_EQ(std::memcmp(&CD, &SD, sizeof(double)), 0);
    EXPECT_EQ(C.ApplicationName(), S.ApplicationName());
    EXPECT_EQ(C.ApplicationVersion(), S.ApplicationVersion());
    EXPECT_EQ(C.ThreadID(), S.ThreadID());
  }
}

TEST(LogMessagesTest, IndexErrorsAndRemoval) {
  TLogMessages List;
  TLogMessage* Kept[3];
  for (TLogMessage*& Slot : Kept) {
    auto Entry = std::make_unique<TLogMessage>();
    Slot = Entry.get();
    List.Add(std::move(Entry));
  }
  // Indices outside 0 to Count - 1 throw ERangeError, for SetLogMessage too.
  EXPECT_THROW(List.Items(-1), ERangeError);
  EXPECT_THROW(List.Items(3), ERangeError);
  EXPECT_THROW(List.SetLogMessage(3, std::make_unique<TLogMessage>()), ERangeError);
  // Remove returns the index the entry held, and -1 once the entry is gone.
  EXPECT_EQ(List.Remove(Kept[1]), 1);
  EXPECT_EQ(List.Remove(Kept[1]), -1);
  EXPECT_EQ(List.Count(), 2);
  // Removal shifts the later entries down.
  EXPECT_EQ(List.Items(1), Kept[2]);
  auto Replacement = std::make_unique<TLogMessage>();
  TLogMessage* Raw = Replacement.get();
  // SetLogMessage replaces the entry at an index and takes ownership of the new one.
  List.SetLogMessage(0, std::move(Replacement));
  EXPECT_EQ(List.Items(0), Raw);
}

// ---- writer thread ---------------------------------------------------------

// Records what the writer thread hands over.
struct TRecorder {
  std::mutex Lock;  // guards Batches
  std::vector<std::vector<std::int32_t>> Batches;
  std::atomic<int> Settings{0};
  std::atomic<int> Cleanups{0};

  void Attach(TLogWriterThread& AThread) {
    // Only the codes of each batch are kept. The handler runs on the writer thread, hence the
    // lock.
    AThread.SetOnLogMessages([this](const TLogMessages* ALogMessages) {
      std::vector<std::int32_t> Codes;
      for (std::int32_t i = 0; i < ALogMessages->Count(); ++i) Codes.push_back(ALogMessages->Items(i)->LogCode());
      std::scoped_lock Guard(Lock);
      Batches.push_back(Codes);
    });
    AThread.SetOnUpdateSettings([this](const void*) { ++Settings; });
    AThread.SetOnCleanup([this](const void*) { ++Cleanups; });
  }
  std::size_t BatchCount() {
    std::scoped_lock Guard(Lock);
    return Batches.size();
  }
  std::vector<std::int32_t> Batch(std::size_t AIndex) {
    std::scoped_lock Guard(Lock);
    return Batches.at(AIndex);
  }
};

// Uses LogQueueLock, the lock the writer thread takes while it takes over the queue.
void Queue(TLogMessages& AQueue, std::int32_t ACode) {
  auto Entry = std::make_unique<TLogMessage>();
  Entry->SetLogCode(ACode);
  std::scoped_lock Guard(LogQueueLock());
  AQueue.Add(std::move(Entry));
}

class LogWriterThreadTest : public ::testing::Test {
protected:
  void StartThread() {
    FThread = std::make_unique<TLogWriterThread>(&FQueue, FClock);
    FRecorder.Attach(*FThread);
    FThread->Start();
    // Three readings show that the thread body runs, so its schedule counts from FStart before the
    // test moves the clock.
    ASSERT_TRUE(WaitUntil([&] { return FClock->Reads() >= 3; }));  // the body runs
  }
  // Ends the thread before the queue and the recorder it uses are destroyed.
  void TearDown() override { FThread.reset(); }

  const double FStart = At(2026, 5, 1, 10, 0, 0, 0);
  std::shared_ptr<TFakeClock> FClock = std::make_shared<TFakeClock>(FStart);
  TLogMessages FQueue;
  TRecorder FRecorder;
  std::unique_ptr<TLogWriterThread> FThread;
};

TEST_F(LogWriterThreadTest, FlushesOnlyAfterMoreThan1000Ms) {
  StartThread();
  Queue(FQueue, 1);
  // Exactly 1000 ms is not more than 1000, so nothing is flushed.
  FClock->Set(FStart + 1000 * cMilliSecond);
  ASSERT_TRUE(FClock->WaitForPasses());
  EXPECT_EQ(FRecorder.BatchCount(), 0u);

  // 1001 ms passes the threshold.
  FClock->Set(FStart + 1001 * cMilliSecond);
  ASSERT_TRUE(WaitUntil([&] { return FRecorder.BatchCount() == 1; }));
  EXPECT_EQ(FRecorder.Batch(0), std::vector<std::int32_t>{1});

  // The interval counts from the last flush; an empty queue still gives a batch.
  FClock->Set(FStart + 2001 * cMilliSecond);
  ASSERT_TRUE(FClock->WaitForPasses());
  EXPECT_EQ(FRecorder.BatchCount(), 1u);
  FClock->Set(FStart + 2002 * cMilliSecond);
  ASSERT_TRUE(WaitUntil([&] { return FRecorder.BatchCount() == 2; }));
  // An empty batch is still handed over.
  EXPECT_TRUE(FRecorder.Batch(1).empty());
  // No settings call before 61 s.
  EXPECT_EQ(FRecorder.Settings.load(), 0);
}

TEST_F(LogWriterThreadTest, SettingsAt61AndCleanupAt3601WholeSeconds) {
  StartThread();
  struct TStep {
    double Offset;  // from the start
    int Settings, Cleanups;
  };
  // A settings call at 61 whole seconds and a clean-up at 3601, each counted from its own last
  // run. One clock jump gives at most one call, because the next interval counts from the new
  // stamp: the jump from 122 to 3600.999 yields only the third settings call.
  const TStep Steps[] = {
      {60.999 * cSecond, 0, 0},       {61 * cSecond, 1, 0},
      {121.999 * cSecond, 1, 0},      {122 * cSecond, 2, 0},
      {3600.999 * cSecond, 3, 0},     {3601 * cSecond, 3, 1},
  };
  for (const TStep& Step : Steps) {
    FClock->Set(FStart + Step.Offset);
    // Waits for the expected counts, then for two more passes, to show that no extra call follows.
    ASSERT_TRUE(WaitUntil([&] {
      return FRecorder.Settings.load() == Step.Settings && FRecorder.Cleanups.load() == Step.Cleanups;
    }));
    ASSERT_TRUE(FClock->WaitForPasses());
    EXPECT_EQ(FRecorder.Settings.load(), Step.Settings) << Step.Offset / cSecond;
    EXPECT_EQ(FRecorder.Cleanups.load(), Step.Cleanups) << Step.Offset / cSecond;
  }
}

TEST_F(LogWriterThreadTest, ClockSetBackCountsAsTimePassed) {
  StartThread();
  // Ten minutes before the start.
  const double Back = FStart - 600 * cSecond;
  FClock->Set(Back);
  // A time earlier than the stamps counts as time passed, so a flush and a settings call come at
  // once. No clean-up follows, as checked below.
  ASSERT_TRUE(WaitUntil([&] { return FRecorder.BatchCount() == 1 && FRecorder.Settings.load() == 1; }));
  // Both stamps took the new time: the next actions count from it.
  FClock->Set(Back + 1000 * cMilliSecond);
  ASSERT_TRUE(FClock->WaitForPasses());
  EXPECT_EQ(FRecorder.BatchCount(), 1u);
  // 61 s after the new time brings the second flush and the second settings call.
  FClock->Set(Back + 61 * cSecond);
  ASSERT_TRUE(WaitUntil([&] { return FRecorder.BatchCount() == 2 && FRecorder.Settings.load() == 2; }));
  EXPECT_EQ(FRecorder.Cleanups.load(), 0);
}

TEST_F(LogWriterThreadTest, TerminateHandsOverEverythingQueued) {
  StartThread();
  for (int i = 0; i < 5; ++i) Queue(FQueue, i);
  // Terminate and then WaitFor: the final pass hands over all five entries in one batch, whatever
  // the clock says, and empties the queue.
  FThread->Terminate();
  FThread->WaitFor();
  ASSERT_EQ(FRecorder.BatchCount(), 1u);
  EXPECT_EQ(FRecorder.Batch(0), (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(FQueue.Count(), 0);
}

TEST_F(LogWriterThreadTest, EntriesAppendedWhileFlushingArriveExactlyOnceInOrder) {
  // Every reading moves the clock on, so each pass flushes.
  class TRunningClock : public TLogClock {
  public:
    // fetch_add returns the old value and moves time on by 0.4 s per reading, so after three
    // readings more than 1000 ms have passed.
    double Now() const override { return FNow.fetch_add(0.4 * cSecond); }
    std::chrono::milliseconds MaxSleep() const override { return 5ms; }
    mutable std::atomic<double> FNow{46000.0};
  };
  FThread = std::make_unique<TLogWriterThread>(&FQueue, std::make_shared<TRunningClock>());
  FRecorder.Attach(*FThread);
  FThread->Start();
  std::int32_t Next = 0;
  // Appends blocks of 100 codes until four batches have arrived. The cap of 2000000 ends the loop
  // if flushing never happens.
  while (FRecorder.BatchCount() < 4 && Next < 2000000) {
    for (int i = 0; i < 100; ++i) Queue(FQueue, Next++);
    std::this_thread::sleep_for(1ms);  // keeps the batches small
  }
  FThread->Terminate();
  FThread->WaitFor();
  std::vector<std::int32_t> All;
  for (std::size_t i = 0; i < FRecorder.BatchCount(); ++i)
    for (std::int32_t Code : FRecorder.Batch(i)) All.push_back(Code);
  // Every code arrives exactly once and in order across batch boundaries, and the final batch at
  // Terminate takes the rest.
  ASSERT_EQ(All.size(), static_cast<std::size_t>(Next));
  for (std::int32_t i = 0; i < Next; ++i) ASSERT_EQ(All[static_cast<std::size_t>(i)], i);
}

TEST_F(LogWriterThreadTest, AFailingHandlerLosesItsBatchButTheThreadGoesOn) {
  FThread = std::make_unique<TLogWriterThread>(&FQueue, FClock);
  FRecorder.Attach(*FThread);
  std::atomic<int> Calls{0};
  // Replaces the recorder's handler: the first call throws and loses its batch, which held code 1.
  FThread->SetOnLogMessages([&](const TLogMessages* ALogMessages) {
    if (Calls.fetch_add(1) == 0) throw Exception("disk full");
    std::vector<std::int32_t> Codes;
    for (std::int32_t i = 0; i < ALogMessages->Count(); ++i) Codes.push_back(ALogMessages->Items(i)->LogCode());
    std::scoped_lock Guard(FRecorder.Lock);
    FRecorder.Batches.push_back(Codes);
  });
  // The settings handler always throws, to show that the thread survives it.
  FThread->SetOnUpdateSettings([&](const void*) {
    ++FRecorder.Settings;
    throw Exception("unreadable settings");
  });
  FThread->Start();
  ASSERT_TRUE(WaitUntil([&] { return FClock->Reads() >= 3; }));
  Queue(FQueue, 1);
  // At 61 s both a flush and a settings call are due in the same pass.
  FClock->Set(FStart + 61 * cSecond);
  ASSERT_TRUE(WaitUntil([&] { return Calls.load() == 1; }));
  // The failed flush skipped that pass's settings test; the next pass runs it.
  ASSERT_TRUE(WaitUntil([&] { return FRecorder.Settings.load() == 1; }));
  Queue(FQueue, 2);
  // 62.5 s is more than 1000 ms after the flush stamp of 61 s, so code 2 forms the first recorded
  // batch.
  FClock->Set(FStart + 62.5 * cSecond);
  ASSERT_TRUE(WaitUntil([&] { return FRecorder.BatchCount() == 1; }));
  EXPECT_EQ(FRecorder.Batch(0), std::vector<std::int32_t>{2});
  FThread.reset();  // its last batch still reaches the handler, which uses Calls
}

// ---- manager and log files -------------------------------------------------

const double cRunTime = At(2026, 3, 4, 5, 6, 7, 89);
// The header of a new log file carries the run time to the second, without its 89 ms.
const std::string cCreated = "Log file created 2026-03-04 05:06:07\n";
// The defaults a first run writes, with the UTF-8 mark and the keys in the order the manager adds
// them.
const std::string cDefaultIni =
    "\xEF\xBB\xBF[general]\nLogging MaxFileSize=10000000\nLogging Enabled=1\nLogging Path=\n"
    "Months to keep history=3\n\n[debug]\nDebug Logging Enabled=0\nLogging Network Traffic=0\n\n";

class LogManagerTest : public ::testing::Test {
protected:
  std::unique_ptr<TLogManager> Create() {
    // A manager named "test" on the fake clock, so file names and times are fixed.
    return std::make_unique<TLogManager>(u"test", FClock);
  }
  std::string LogFile() const { return FHome.LogFolder() + "test.log"; }
  std::string StartLine() const {
    // A start line holds the time with milliseconds, the version padded to 12, thread 000000 and
    // the level field "MSG      ", then STARTED with the name and version.
    return "2026-03-04 05:06:07.089|" + ToUtf8(PadString(GetApplicationVersionString(), 12)) +
           "|000000|MSG      | STARTED " + ToUtf8(GetApplicationName()) + " " +
           ToUtf8(GetApplicationVersionString()) + "\n";
  }
  // The same line with STOPPED in place of STARTED.
  std::string StopLine() const {
    std::string Line = StartLine();
    Line.replace(Line.find("STARTED"), 7, "STOPPED");
    return Line;
  }

  TTempHome FHome;
  std::shared_ptr<TFakeClock> FClock = std::make_shared<TFakeClock>(cRunTime);
};

TEST_F(LogManagerTest, FirstRunCreatesSettingsAndLogFile) {
  {
    auto Manager = Create();
    EXPECT_TRUE(Manager->LoggingEnabled());
    EXPECT_EQ(Manager->MaxLogFileSize(), 10000000);
    EXPECT_EQ(Manager->MonthsToKeepHistory(), 3);
    EXPECT_EQ(Manager->LogFilePath(), FromUtf8(FHome.LogFolder()));
    EXPECT_EQ(Manager->LogFileName(), FromUtf8(LogFile()));
    EXPECT_FALSE(Manager->DebugLogEnabled());
    EXPECT_FALSE(Manager->NetworkTrafficLogEnabled());
    EXPECT_EQ(ReadFile(FHome.IniFile()), cDefaultIni);
    // While it runs, the new file holds the header and the two empty lines of this start, while
    // the start line is still queued.
    EXPECT_EQ(ReadFile(LogFile()), cCreated + "\n\n");
  }
  // The start and stop lines are written once the manager is destroyed.
  EXPECT_EQ(ReadFile(LogFile()), cCreated + "\n\n" + StartLine() + StopLine());
  // A second run appends its own two empty lines and its start and stop lines.
  Create().reset();
  EXPECT_EQ(ReadFile(LogFile()),
            cCreated + "\n\n" + StartLine() + StopLine() + "\n\n" + StartLine() + StopLine());
}

TEST_F(LogManagerTest, SettingsValues) {
  struct TCase {
    const char* General;  // the lines of [general]
    bool Enabled;
    std::int32_t MaxFileSize;
    std::int32_t Months;
  };
  // 0 disables logging and any other number enables it. "true" is no number, so the default acts.
  // MaxFileSize accepts hex, while "10MB" falls back to 10000000. A negative month count is kept
  // as it is.
  const TCase Cases[] = {
      {"Logging Enabled=0\n", false, 10000000, 3},
      {"Logging Enabled=true\n", true, 10000000, 3},
      {"Logging Enabled=2\n", true, 10000000, 3},
      {"Logging MaxFileSize=0x100\n", true, 256, 3},
      {"Logging MaxFileSize=10MB\n", true, 10000000, 3},
      {"Logging MaxFileSize=$10\nMonths to keep history=-1\n", true, 16, -1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.General);
    FHome.WriteIni(std::string("[general]\n") + Case.General);
    auto Manager = Create();
    EXPECT_EQ(Manager->LoggingEnabled(), Case.Enabled);
    EXPECT_EQ(Manager->MaxLogFileSize(), Case.MaxFileSize);
    EXPECT_EQ(Manager->MonthsToKeepHistory(), Case.Months);
  }
}

TEST_F(LogManagerTest, AMissingKeyIsAddedWithItsDefaultAndTheOthersStay) {
  const std::string Ini =
      "\xEF\xBB\xBF[general]\nLogging MaxFileSize=5000\nLogging Enabled=1\nLogging Path=\n\n"
      "[debug]\nDebug Logging Enabled=1\nLogging Network Traffic=1\n\n";
  FHome.WriteIni(Ini);
  auto Manager = Create();
  // The missing "Months to keep history" is added with its default at the end of [general]; the
  // other values stay.
  EXPECT_EQ(ReadFile(FHome.IniFile()),
            "\xEF\xBB\xBF[general]\nLogging MaxFileSize=5000\nLogging Enabled=1\nLogging Path=\n"
            "Months to keep history=3\n\n[debug]\nDebug Logging Enabled=1\nLogging Network Traffic=1\n\n");
  EXPECT_EQ(Manager->MaxLogFileSize(), 5000);
  EXPECT_TRUE(Manager->DebugLogEnabled());
  EXPECT_TRUE(Manager->NetworkTrafficLogEnabled());
}

TEST_F(LogManagerTest, SetDebugLogEnabledIsStoredInTheSettingsFile) {
  auto Manager = Create();
  Manager->SetDebugLogEnabled(true);
  EXPECT_TRUE(Manager->DebugLogEnabled());
  std::string Expected = cDefaultIni;
  // 23 is the length of "Debug Logging Enabled=0".
  Expected.replace(Expected.find("Debug Logging Enabled=0"), 23, "Debug Logging Enabled=1");
  EXPECT_EQ(ReadFile(FHome.IniFile()), Expected);
  Manager.reset();
  // A new manager reads the stored true.
  EXPECT_TRUE(Create()->DebugLogEnabled());
}

TEST_F(LogManagerTest, DisabledLoggingStillWritesTheTwoEmptyLinesOfEachStart) {
  FHome.WriteIni("[general]\nLogging Enabled=0\n");
  for (int Run = 0; Run < 2; ++Run) {
    auto Manager = Create();
    // Disabled logging drops the line, yet each of the two starts writes its two empty lines, four
    // in all after the header.
    Manager->LogLine(llError, u"dropped", 1, u"", u"");
  }
  EXPECT_EQ(ReadFile(LogFile()), cCreated + "\n\n\n\n");
}

TEST_F(LogManagerTest, LineFormat) {
  struct TCase {
    TLogLevel Level;
    std::int32_t Code;
    std::u16string Version;
    std::uint32_t ThreadID;
    std::u16string Message, Location, ExClassName;
    std::string Expected;
  };
  const std::string T = "2026-01-02 03:04:05.006|";
  // The code is padded to five digits and cut to its first five, so 123456 gives 12345 and -1, as
  // the unsigned 4294967295, gives 42949. The version is padded or cut to 12, and the thread ID to
  // six digits. llException appends the location and the exception class after '|', and llOSError
  // appends the location alone; other levels drop both. Text is written as UTF-8.
  const TCase Cases[] = {
      {llError, 7, u"1.0.0.0", 0, u"failed", u"", u"", T + "1.0.0.0     |000000|ERR 00007| failed"},
      {llError, 123456, u"1.0.0.0", 0, u"m", u"", u"", T + "1.0.0.0     |000000|ERR 12345| m"},
      {llError, -1, u"1.0.0.0", 0, u"m", u"", u"", T + "1.0.0.0     |000000|ERR 42949| m"},
      {llMessage, 0, u"12345678901234", 0, u"x", u"L", u"E", T + "123456789012|000000|MSG      | x"},
      {llException, 0, u"v", 0, u"boom", u"Unit.Method", u"EFoo",
       T + "v           |000000|EXC      | boom|Unit.Method|EFoo"},
      {llOSError, 5, u"v", 0, u"os", u"here", u"ignored", T + "v           |000000|OS  00005| os|here"},
      {llDebug, 0, u"v", 0, u"d", u"L", u"", T + "v           |000000|DBG MSG  | d"},
      {llDevDebug, 0, u"v", 0, u"d", u"", u"", T + "v           |000000|DEV DBG  | d"},
      {llNetworkTraffic, 0, u"v", 0, u"n", u"", u"", T + "v           |000000|NETW TRAF| n"},
      {llMessage, 0, u"", 1234567, u"t", u"", u"", T + "            |123456|MSG      | t"},
      {llMessage, 0, u"v", 42, u"\u00E9\u20AC", u"", u"", T + "v           |000042|MSG      | \xC3\xA9\xE2\x82\xAC"},
      {llMessage, 0, u"v", 0, u"", u"", u"", T + "v           |000000|MSG      | "},
  };
  auto Manager = Create();
  TLogMessages Batch;
  for (const TCase& Case : Cases) {
    auto Entry = std::make_unique<TLogMessage>();
    Entry->SetLogLevel(Case.Level);
    Entry->SetLogCode(Case.Code);
    Entry->SetApplicationVersion(Case.Version);
    Entry->SetThreadID(Case.ThreadID);
    Entry->SetLogMessage(Case.Message);
    Entry->SetLocation(Case.Location);
    Entry->SetExClassName(Case.ExClassName);
    Entry->SetDateTime(At(2026, 1, 2, 3, 4, 5, 6));
    Batch.Add(std::move(Entry));
  }
  Manager->InternLogMessages(&Batch);
  // A null batch writes nothing and does not throw.
  Manager->InternLogMessages(nullptr);
  std::string Expected = cCreated + "\n\n";
  for (const TCase& Case : Cases) Expected += Case.Expected + "\n";
  EXPECT_EQ(ReadFile(LogFile()), Expected);
}

TEST_F(LogManagerTest, RotatesOnlyAboveTheLimit) {
  struct TCase {
    std::int64_t Size;  // of the log file before the line, relative to the limit
    bool Rotated;
  };
  // A history name is the log name plus the rotation time, with '_' in place of ':'.
  const std::string History = FHome.LogFolder() + "his/test_2026-03-04 05_06_07.log";
  // With a limit of 100, a file of exactly 100 bytes stays, while 101 bytes rotates before the
  // next line.
  for (const TCase& Case : {TCase{0, false}, TCase{1, true}}) {
    SCOPED_TRACE(Case.Size);
    FHome.WriteIni("[general]\nLogging MaxFileSize=100\n");
    auto Manager = Create();
    const std::string Old = std::string(static_cast<std::size_t>(99 + Case.Size), 'o') + "\n";
    WriteFile(LogFile(), Old);
    Manager->WriteLineToLogFile(u"next");
    if (Case.Rotated) {
      EXPECT_EQ(ReadFile(History), Old);
      // After a rotation, the new file starts with its header and no empty lines.
      EXPECT_EQ(ReadFile(LogFile()), cCreated + "next\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(History));
      EXPECT_EQ(ReadFile(LogFile()), Old + "next\n");
    }
    Manager.reset();
    std::filesystem::remove_all(FHome.LogFolder());
  }
}

TEST_F(LogManagerTest, RotationsWithinOneSecondLoseNoLineAndTheirNamesSortInOrder) {
  // A limit of 0 rotates before every line; 60 rotates every few lines.
  for (const int Limit : {0, 60}) {
    SCOPED_TRACE(Limit);
    FHome.WriteIni("[general]\nLogging MaxFileSize=" + std::to_string(Limit) + "\n");
    FClock->Set(cRunTime);
    auto Manager = Create();
    std::vector<std::string> Written;
    for (int i = 0; i < 40; ++i) {
      if (i == 30) FClock->Advance(cSecond);
      Written.push_back("line " + std::to_string(i));
      Manager->WriteLineToLogFile(FromUtf8(Written.back()));
    }
    Manager.reset();

    const std::string His = FHome.LogFolder() + "his/";
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(His)) Names.push_back(Entry.path().filename());
    std::sort(Names.begin(), Names.end());
    ASSERT_GE(Names.size(), 10u);
    // The first rotation in a second takes the plain name, and later ones in that second must
    // still sort after it in order.
    EXPECT_EQ(Names.front(), "test_2026-03-04 05_06_07.log");
    std::string All;
    for (const std::string& Name : Names) {
      // Each name starts with the time of its rotation, as the clean-up by months reads it.
      EXPECT_TRUE(Name.rfind("test_2026-03-04 05_06_07", 0) == 0 || Name.rfind("test_2026-03-04 05_06_08", 0) == 0)
          << Name;
      EXPECT_EQ(Name.substr(Name.size() - 4), ".log");
      const std::string Content = ReadFile(His + Name);
      if (Limit == 0) {
        EXPECT_EQ(LinesStartingWith(Content, "Log file created ").size(), 1u) << Name;
        // With limit 0, each history file holds only its header and one line: two newlines.
        EXPECT_EQ(std::count(Content.begin(), Content.end(), '\n'), 2) << Name;
      }
      All += Content;
    }
    All += ReadFile(LogFile());
    // History files in name order, followed by the current file, must give every line once and in
    // order.
    EXPECT_EQ(LinesStartingWith(All, "line "), Written);
    std::filesystem::remove_all(FHome.LogFolder());
  }
}

// A rotation that fails keeps every line in the log file, leaves no history
// file, says why once in the error file, and is tried again only once the
// log file has grown by another limit. One row of the table below a case.
const char* const cFailedRotationRows[] = {"AFileInTheHistoryFoldersPlace", "ALinkToNothingInTheHistoryFoldersPlace",
                                           "ACopyToAnotherFileSystemThatCannotBeFlushed"};

// Parameterised by an index into cFailedRotationRows, which also names each row.
class AFailedRotationTest : public LogManagerTest, public ::testing::WithParamInterface<int> {};

TEST_P(AFailedRotationTest, IsToldOnceAndTriedAgainOnlyAfterAnotherLimit) {
  struct TCase {
    std::string Reason;
    std::function<void()> Break, Mend;  // the history folder
  };
  const std::string His = FHome.LogFolder() + "his";
  std::optional<test::TFailingFileDevice> Disk;
  std::string Elsewhere;  // the history folder's target on another file system
  // Each row breaks the history folder in its own way and expects the system's message: a regular
  // file, a link to nothing, or a folder on another file system whose flush fails.
  const TCase Cases[] = {
      {"Not a directory", [&] { WriteFile(His, "not a folder"); }, [&] { std::filesystem::remove(His); }},
      {"File exists", [&] { std::filesystem::create_directory_symlink(FHome.LogFolder() + "gone", His); },
       [&] { std::filesystem::remove(His); }},
      {"Input/output error",
       [&] {
         // The other file system: a machine without a writable /dev/shm cannot run this row.
         char Template[] = "/dev/shm/tavrel-his-XXXXXX";
         if (::mkdtemp(Template) == nullptr)
           GTEST_SKIP() << "this case needs a writable /dev/shm: " << std::strerror(errno);
         Elsewhere = Template;
         struct stat There {}, Here {};
         ASSERT_EQ(::stat(Elsewhere.c_str(), &There), 0);
         ASSERT_EQ(::stat(FHome.LogFolder().c_str(), &Here), 0);
         if (There.st_dev == Here.st_dev) {
           std::filesystem::remove_all(Elsewhere);
           GTEST_SKIP() << "this case needs /dev/shm on a file system of its own";
         }
         std::filesystem::create_directory_symlink(Elsewhere, His);
         // Unlimited capacity but a failing flush, so only the copy to the other file system
         // fails.
         Disk.emplace(std::numeric_limits<std::size_t>::max(), true);
       },
       [&] { Disk.reset(); }},
  };
  static_assert(sizeof Cases / sizeof Cases[0] == sizeof cFailedRotationRows / sizeof cFailedRotationRows[0]);
  const TCase& Case = Cases[GetParam()];
  FHome.WriteIni("[general]\nLogging MaxFileSize=1000\n");
  auto Manager = Create();  // the log file: its header and two empty lines, 39 bytes
  // 39 bytes are the 37-byte header line and two newlines.
  ASSERT_EQ(ReadFile(LogFile()).size(), 39u);
  Case.Break();
  // A fatal failure or a skip inside the lambda only leaves the lambda, so it is checked here.
  if (HasFatalFailure() || IsSkipped()) return;
  // Lines of 100 bytes: the one of index i finds the file at 39 + 100 i.
  std::vector<std::string> Written;
  auto Write = [&](int AIndex) {
    std::string Line = "line " + std::to_string(AIndex) + " ";
    // 99 characters plus the newline the manager adds make 100 bytes per line.
    Line.resize(99, 'x');
    Written.push_back(Line);
    Manager->WriteLineToLogFile(FromUtf8(Line));
  };
  // Tried before lines 10 (at 1039 bytes) and 21 (at 2139), failing both times.
  for (int i = 0; i < 26; ++i) Write(i);
  const std::string Reported = ReadFile(FHome.LogFolder() + "test_ERROR.log");
  // Two failed attempts give a single report line.
  EXPECT_EQ(LinesStartingWith(Reported, "2026-").size(), 1u) << Reported;
  EXPECT_EQ(CountOf(Reported, "|ERR 00000| TLogManager.WriteLineToLogFile --> Cannot move the log file \"" +
                                  LogFile() + "\" into the history folder \"" + His + "/\": " + Case.Reason + "\n"),
            1u)
      << Reported;
  if (!Elsewhere.empty()) {
    // The failed copy must leave no partial file on the other file system.
    EXPECT_TRUE(std::filesystem::is_empty(Elsewhere)) << "a history file was left behind";
  }
  // Mended: not tried again before line 32 (at 3239 bytes, past 2139 + 1000).
  Case.Mend();
  for (int i = 26; i < 32; ++i) Write(i);
  // Until a retry succeeds, every line stays in the log file.
  EXPECT_EQ(LinesStartingWith(ReadFile(LogFile()), "line "), Written);
  Write(32);
  EXPECT_EQ(LinesStartingWith(ReadFile(His + "/test_2026-03-04 05_06_07.log"), "line "),
            std::vector<std::string>(Written.begin(), Written.end() - 1));
  EXPECT_EQ(ReadFile(LogFile()), cCreated + Written.back() + "\n");
  Manager.reset();
  // The release adds nothing to the error file.
  EXPECT_EQ(ReadFile(FHome.LogFolder() + "test_ERROR.log"), Reported);
  if (!Elsewhere.empty()) std::filesystem::remove_all(Elsewhere);
  std::filesystem::remove_all(FHome.LogFolder());
}

INSTANTIATE_TEST_SUITE_P(Rows, AFailedRotationTest,
                         ::testing::Range(0, static_cast<int>(sizeof cFailedRotationRows / sizeof cFailedRotationRows[0])),
                         [](const ::testing::TestParamInfo<int>& Info) { return std::string(cFailedRotationRows[Info.param]); });

// A new log file has no name before it holds its header: a crash never
// leaves a file under another name in the log folder.
TEST_F(LogManagerTest, ANewLogFileAppearsOnlyUnderItsOwnName) {
  FHome.WriteIni("[general]\nLogging MaxFileSize=0\n");
  std::filesystem::create_directories(FHome.LogFolder());
  // inotify records every name created in, or moved into, the log folder during the run.
  const int Watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(Watch, 0);
  ASSERT_GE(::inotify_add_watch(Watch, FHome.LogFolder().c_str(), IN_CREATE | IN_MOVED_TO), 0);
  auto Manager = Create();
  for (int i = 0; i < 10; ++i) Manager->WriteLineToLogFile(u"line");
  Manager.reset();
  std::set<std::string> Names;
  alignas(inotify_event) char Buffer[64 * 1024];
  // The descriptor is non-blocking, so read fails once every queued event is taken, which ends the
  // loop.
  for (ssize_t Length; (Length = ::read(Watch, Buffer, sizeof(Buffer))) > 0;) {
    for (char* At = Buffer; At < Buffer + Length;) {
      const auto* Event = reinterpret_cast<const inotify_event*>(At);
      EXPECT_EQ(Event->mask & IN_Q_OVERFLOW, 0u);
      if (Event->len > 0) Names.insert(Event->name);
      // Events vary in length: the fixed header plus len bytes of name.
      At += sizeof(inotify_event) + Event->len;
    }
  }
  ::close(Watch);
  // Only the log file and the history folder ever appear, so no new log file shows under another
  // name first.
  EXPECT_EQ(Names, (std::set<std::string>{"test.log", "his"}));
}

// A disk on which, at the first write, another process rotates the log file
// away (as a process sharing the log folder does).
class TRotatingElsewhereFileDevice : public TFileDevice {
public:
  TRotatingElsewhereFileDevice(std::string ALogFile, std::string AHistoryFile)
      : FLogFile(std::move(ALogFile)), FHistoryFile(std::move(AHistoryFile)) {
    // Installs itself as the process's file device for its lifetime; the destructor restores the
    // default with nullptr.
    SetFileDevice(this);
  }
  ~TRotatingElsewhereFileDevice() override { SetFileDevice(nullptr); }
  // On the first write the log file is renamed away before the bytes go to the descriptor, so
  // those bytes land in the moved file.
  ssize_t Write(int AHandle, const void* AData, std::size_t ACount) override {
    if (!FDone) {
      FDone = true;
      std::filesystem::create_directories(std::filesystem::path(FHistoryFile).parent_path());
      std::filesystem::rename(FLogFile, FHistoryFile);
    }
    return ::write(AHandle, AData, ACount);
  }

private:
  const std::string FLogFile, FHistoryFile;
  bool FDone = false;
};

TEST_F(LogManagerTest, ALogFileRotatedByAnotherProcessDuringABatchGetsNoFurtherLines) {
  auto Manager = Create();
  // Named at 05:06:06, a second before the run time, so it cannot clash with a name the manager
  // chooses.
  const std::string Moved = FHome.LogFolder() + "his/test_2026-03-04 05_06_06.log";
  TLogMessages Batch;
  std::vector<std::string> Written;
  for (int i = 0; i < 3000; ++i) {
    auto Entry = std::make_unique<TLogMessage>();
    Entry->SetLogLevel(llMessage);
    // 3000 lines of over 100 bytes each, so the batch takes several writes.
    Entry->SetLogMessage(u"line " + FromUtf8(std::to_string(i)) + u" " + std::u16string(100, u'x'));
    Entry->SetDateTime(cRunTime);
    Written.push_back(ToUtf8(Entry->LogMessage()));
    Batch.Add(std::move(Entry));
  }
  {
    // The batch is written in several pieces; the first lands in the file moved away.
    TRotatingElsewhereFileDevice Disk(LogFile(), Moved);
    Manager->InternLogMessages(&Batch);
  }
  const std::string Old = ReadFile(Moved);
  const std::string New = ReadFile(LogFile());
  EXPECT_EQ(Old.rfind(cCreated + "\n\n", 0), 0u);
  EXPECT_EQ(New.rfind(cCreated, 0), 0u);
  const std::vector<std::string> InOld = LinesStartingWith(Old, "2026-"), InNew = LinesStartingWith(New, "2026-");
  EXPECT_FALSE(InOld.empty());
  EXPECT_FALSE(InNew.empty());
  std::vector<std::string> All;
  for (const std::string& Line : InOld) All.push_back(Line.substr(Line.find("| line ") + 2));
  for (const std::string& Line : InNew) All.push_back(Line.substr(Line.find("| line ") + 2));
  // The lines are split between the moved file and a new one with its header, with none lost or
  // doubled and all in order.
  EXPECT_EQ(All, Written);
}

TEST_F(LogManagerTest, LoggingPathWithOrWithoutDelimiterHoldsTheHistoryFolder) {
  for (const std::string Suffix : {"", "/"}) {
    const std::string Folder = FHome.Folder() + "/custom" + std::to_string(Suffix.size()) + "/logs";
    FHome.WriteIni("[general]\nLogging MaxFileSize=0\nLogging Path=" + Folder + Suffix + "\n");
    auto Manager = Create();
    EXPECT_EQ(Manager->LogFileName(), FromUtf8(Folder + "/test.log"));
    Manager->WriteLineToLogFile(u"x");
    EXPECT_TRUE(std::filesystem::is_regular_file(Folder + "/his/test_2026-03-04 05_06_07.log"));
    EXPECT_EQ(ReadFile(Folder + "/test.log"), cCreated + "x\n");
  }
}

TEST_F(LogManagerTest, ALineIsWholeOrAbsentAndTheNextStartsOnALineOfItsOwn) {
  auto Manager = Create();
  Manager->WriteLineToLogFile(u"first");
  {
    // The device takes 4 bytes, so "second" and its newline are cut inside the line.
    test::TFailingFileDevice Disk(4);  // full inside the next line
    EXPECT_THROW(Manager->WriteLineToLogFile(u"second"), Exception);
  }
  Manager->WriteLineToLogFile(u"third");
  // No trace of the failed line remains, and "third" follows "first" directly.
  EXPECT_EQ(ReadFile(LogFile()), cCreated + "\n\nfirst\nthird\n");

  // A file that ends inside a line (cut where it could not be mended).
  WriteFile(LogFile(), cCreated + "cut li");
  // The file ends without a newline, so the manager writes one first and "next" gets a line of its
  // own.
  Manager->WriteLineToLogFile(u"next");
  EXPECT_EQ(ReadFile(LogFile()), cCreated + "cut li\nnext\n");
}

TEST_F(LogManagerTest, AnErrorFileCreatedOnAFullDiskGetsItsHeaderOnceItCanBeWritten) {
  auto Manager = Create();
  std::filesystem::remove(LogFile());
  // A folder at the log file's path makes every open of it fail.
  std::filesystem::create_directories(LogFile());  // the log file cannot be written
  const std::string ErrorFile = FHome.LogFolder() + "test_ERROR.log";
  {
    test::TFailingFileDevice Disk(0);
    // With nothing writable, the line is lost and the call throws.
    EXPECT_THROW(Manager->WriteLineToLogFile(u"lost"), Exception);
  }
  Manager->WriteLineToLogFile(u"kept");
  // The error file made during the failure had no header then; it gets one when "kept" is written.
  EXPECT_EQ(ReadFile(ErrorFile), cCreated + "kept\n");
}

TEST_F(LogManagerTest, AnUnwritableLogFileSendsLinesToTheErrorFile) {
  // A folder in the log file's place cannot be opened as a file, also for
  // root (for whom write protection would not stop the write).
  std::filesystem::create_directories(LogFile());
  auto Manager = Create();
  Manager->WriteLineToLogFile(u"first");
  // Lines for an unwritable log file go to test_ERROR.log, which gets the header and the two empty
  // lines.
  EXPECT_EQ(ReadFile(FHome.LogFolder() + "test_ERROR.log"), cCreated + "\n\nfirst\n");

  std::filesystem::remove(FHome.LogFolder() + "test_ERROR.log");
  std::filesystem::create_directories(FHome.LogFolder() + "test_ERROR.log");
  // When the error file cannot be written either, the call throws.
  EXPECT_THROW(Manager->WriteLineToLogFile(u"lost"), Exception);
}

TEST_F(LogManagerTest, WithNeitherFileWritableTheManagerRunsReportsOnceAndWritesOnceMended) {
  std::filesystem::create_directories(LogFile());
  std::filesystem::create_directories(FHome.LogFolder() + "test_ERROR.log");
  ::testing::internal::CaptureStderr();
  // With neither file writable, the report goes to the captured stderr.
  auto Manager = Create();
  Manager->LogLine(llMessage, u"lost", 0, u"", u"");
  FClock->Advance(1001 * cMilliSecond);
  ASSERT_TRUE(FClock->WaitForPasses());
  const std::string Reported = ::testing::internal::GetCapturedStderr();
  // Repeated failures give one report.
  EXPECT_EQ(CountOf(Reported, "|ERR 00000| TLogManager.WriteLineToLogFile --> Exception: "), 1u) << Reported;

  // Once the log file can be written again, the lines reach it.
  std::filesystem::remove(LogFile());
  Manager->LogLine(llMessage, u"kept", 0, u"", u"");
  Manager.reset();
  const std::string Content = ReadFile(LogFile());
  EXPECT_EQ(CountOf(Content, "| kept\n"), 1u) << Content;
  EXPECT_EQ(CountOf(Content, "| STOPPED "), 1u) << Content;
}

TEST_F(LogManagerTest, SettingsThatCannotBeReadLeaveTheFileAsItIsAndTheDefaultsAct) {
  struct TCase {
    const char* Name;
    std::string Path;  // what stands where the settings file or its folder go
    std::string Content;
  };
  // Invalid UTF-8 in the settings file, or a regular file where the ini folder should be.
  const TCase Cases[] = {
      {"not UTF-8", FHome.IniFile(), "[general]\nLogging Path=\xE9lsewhere\nLogging MaxFileSize=5\n"},
      {"a file in the ini folder's place", FHome.Folder() + "/tavrel/ini", "not a folder"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::filesystem::create_directories(std::filesystem::path(Case.Path).parent_path());
    WriteFile(Case.Path, Case.Content);
    auto Manager = Create();
    EXPECT_TRUE(Manager->LoggingEnabled());
    EXPECT_EQ(Manager->MaxLogFileSize(), 10000000);
    EXPECT_EQ(Manager->MonthsToKeepHistory(), 3);
    EXPECT_EQ(Manager->LogFileName(), FromUtf8(LogFile()));
    // The refresh meets the same problem and reports nothing new.
    ASSERT_TRUE(FClock->WaitForPasses());
    FClock->Advance(61 * cSecond);
    ASSERT_TRUE(FClock->WaitForPasses());
    Manager.reset();
    // The settings file stays as it was, and the unreadable content is not rewritten.
    EXPECT_EQ(ReadFile(Case.Path), Case.Content);
    const std::string Reported = ReadFile(FHome.LogFolder() + "test_ERROR.log");
    // One report covers both the start and the later refresh.
    EXPECT_EQ(CountOf(Reported, "|ERR 00000| TLogManager.ReadSettings --> Exception: "), 1u) << Reported;
    EXPECT_EQ(CountOf(ReadFile(LogFile()), "| STOPPED "), 1u);
    std::filesystem::remove_all(FHome.Folder() + "/tavrel");
  }
}

// A settings file that becomes something no regular file while the log
// runs is reported at the next refresh, once; the defaults of before stay,
// the lines go on and the end comes.
TEST_F(LogManagerTest, SettingsThatBecomeNoRegularFileWhileRunningAreReportedAndTheLinesGoOn) {
  enum class TKind { Pipe, LinkToDevZero };
  const TKind Kinds[] = {TKind::Pipe, TKind::LinkToDevZero};
  // The report ends with the reason the ini class gives.
  const std::string Report = "|ERR 00000| TLogManager.ReadSettings --> Exception: Cannot open \"" +
                             FHome.IniFile() + "\": not a regular file\n";
  for (const TKind Kind : Kinds) {
    SCOPED_TRACE(Kind == TKind::Pipe ? "a pipe nobody writes" : "a link to /dev/zero");
    auto Manager = Create();
    ASSERT_TRUE(FClock->WaitForPasses());
    std::filesystem::remove(FHome.IniFile());
    if (Kind == TKind::Pipe) {
      ASSERT_EQ(::mkfifo(FHome.IniFile().c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink("/dev/zero", FHome.IniFile());
    }
    FClock->Advance(61 * cSecond);
    const std::string ErrorFile = FHome.LogFolder() + "test_ERROR.log";
    // Waits for the report from the refresh 61 s on.
    const bool Reported = WaitUntil([&] { return CountOf(ReadFile(ErrorFile), Report) == 1; });
    if (!Reported && Kind == TKind::Pipe) test::ReleasePipeReader(FHome.IniFile());  // so that the end can come
    EXPECT_TRUE(Reported) << ReadFile(ErrorFile);
    Manager->LogLine(llMessage, u"after", 0, u"", u"");
    FClock->Advance(1001 * cMilliSecond);
    EXPECT_TRUE(WaitUntil([&] { return CountOf(ReadFile(LogFile()), "| after\n") == 1; }));
    EXPECT_TRUE(Manager->LoggingEnabled());
    EXPECT_EQ(Manager->MaxLogFileSize(), 10000000);
    Manager.reset();
    EXPECT_EQ(CountOf(ReadFile(LogFile()), "| STOPPED "), 1u);
    EXPECT_EQ(CountOf(ReadFile(ErrorFile), Report), 1u);
    // The pipe or link stays in place.
    EXPECT_EQ(std::filesystem::symlink_status(FHome.IniFile()).type(),
              Kind == TKind::Pipe ? std::filesystem::file_type::fifo : std::filesystem::file_type::symlink);
    std::filesystem::remove_all(FHome.Folder() + "/tavrel");
  }
}

TEST(LogManagerHomeTest, FilesGoToTheHomeFolderByteForByte) {
  // The home folder name holds a byte that is not valid UTF-8, so paths must pass through as
  // bytes.
  TTempHome Home("caf\xE9");
  // A temporary that is constructed and destroyed at once.
  TLogManager(u"test", std::make_shared<TFakeClock>(cRunTime));
  EXPECT_EQ(ReadFile(Home.IniFile()), cDefaultIni);
  EXPECT_NE(ReadFile(Home.LogFolder() + "test.log").find("| STOPPED "), std::string::npos);
}

// Where the per-user folders cannot be made, the reports name what stops them.
class LogManagerBrokenHomeTest : public ::testing::TestWithParam<test::TBrokenHomeCase> {};

TEST_P(LogManagerBrokenHomeTest, ReportsNameWhatStopsTheFolders) {
  // Rows that cannot be set up on this machine are skipped, with the reason given.
  if (const char* NotHere = test::NotPossibleHere(GetParam().Break)) GTEST_SKIP() << "NOT RUN: " << NotHere;
  TTempHome Home;
  const test::TBrokenHome Broken(Home.Folder(), GetParam().Break);
  ASSERT_EQ(Broken.Problem(), "");
  ::testing::internal::CaptureStderr();
  TLogManager(u"test", std::make_shared<TFakeClock>(cRunTime));
  const std::string Reported = ::testing::internal::GetCapturedStderr();
  // Each of the two reports appears exactly once and names its cause.
  for (const char* Report : {"|ERR 00000| TLogManager.ReadSettings --> Exception: ",
                             "|ERR 00000| TLogManager.WriteLineToLogFile --> Exception: "}) {
    std::vector<std::string> Lines;
    // An empty prefix takes every line.
    for (const std::string& Line : LinesStartingWith(Reported, ""))
      if (Line.find(Report) != std::string::npos) Lines.push_back(Line);
    ASSERT_EQ(Lines.size(), 1u) << Reported;
    EXPECT_TRUE(test::NamesTheReason(Lines[0], GetParam())) << Lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Homes, LogManagerBrokenHomeTest, ::testing::ValuesIn(test::cBrokenHomes),
                         [](const ::testing::TestParamInfo<test::TBrokenHomeCase>& AInfo) {
                           return std::string(AInfo.param.Name);
                         });

// The log folder's file system fills while the program logs and is freed
// again. The lines that could be written to neither file are counted, and
// once the log can be written again one line tells how many, in the form of
// the full queue's notice; no file is left without its header.
TEST(LogFullDiskTest, LinesLostWhileTheDiskIsFullAreToldOnceItHasRoom) {
  // Mounting a file system needs root.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "NOT RUN: this test mounts a small file system of its own at the log folder, "
                    "which needs root (as in CI)";
  }
  TTempHome Home;
  std::filesystem::create_directories(Home.LogFolder());
  // A small file system at the log folder, so that it fills quickly.
  const test::TPrivateMount Mount(Home.LogFolder(), "size=256k", 0);
  ASSERT_EQ(Mount.Problem(), "") << "the log folder's own file system cannot be mounted";
  // The wall clock: the writer takes the queue over about once a second, as in the program.
  auto Manager = std::make_unique<TLogManager>(u"test");
  const std::string LogFile = Home.LogFolder() + "test.log", ErrorFile = Home.LogFolder() + "test_ERROR.log";
  long Logged = 0;
  // One line every 10 ms, as a busy program logs.
  const auto LogOne = [&] {
    Manager->LogLine(llMessage, u"line " + FromUtf8(std::to_string(Logged++)), 0, u"", u"");
    std::this_thread::sleep_for(10ms);
  };
  LogOne();
  ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadFile(LogFile), "| line 0\n") == 1; }));

  // Full: another file takes all the room left.
  const std::string Filler = Home.LogFolder() + "filler";
  {
    std::ofstream Fill(Filler, std::ios::binary);
    const std::string Block(4096, 'x');
    // Writes 4 KiB blocks until a write or flush fails, which means the file system is full.
    while (Fill.write(Block.data(), static_cast<std::streamsize>(Block.size())) && Fill.flush()) {
    }
  }
  // Until batches have failed twice: the second also holds the count of the first.
  ASSERT_TRUE(WaitUntil([&] { LogOne(); return Manager->LostLines() > 0; }));
  // Each wait step logs another line, so batches keep failing while the disk is full.
  const std::uint64_t FirstLost = Manager->LostLines();
  ASSERT_TRUE(WaitUntil([&] { LogOne(); return Manager->LostLines() > FirstLost; }));

  std::filesystem::remove(Filler);
  LogOne();
  const std::string Last = "| line " + std::to_string(Logged - 1) + "\n";
  // After the room is freed, waits until the last logged line is in the file.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadFile(LogFile), Last) == 1; }));
  Manager.reset();

  const std::string Content = ReadFile(LogFile);
  const std::string Notice = "|ERR 00000| The log file could not be written: ";
  std::set<long> Written;
  std::uint64_t Lost = 0;
  std::size_t NoticeCount = 0;
  for (const std::string& Line : LinesStartingWith(Content, "")) {
    if (const std::size_t At = Line.find("| line "); At != std::string::npos) {
      // Each line number may appear only once.
      EXPECT_TRUE(Written.insert(std::stol(Line.substr(At + 7))).second) << Line;
    } else if (const std::size_t At = Line.find(Notice); At != std::string::npos) {
      ++NoticeCount;
      const std::string Rest = Line.substr(At + Notice.size());
      Lost = std::stoull(Rest);
      // The notice must be exactly the count followed by its text.
      EXPECT_EQ(Rest, std::to_string(Lost) + " log lines were lost.") << Line;
    }
  }
  EXPECT_EQ(NoticeCount, 1u) << Content;
  EXPECT_GE(Lost, FirstLost);
  // Every logged line is either written or counted as lost.
  EXPECT_EQ(Written.size() + Lost, static_cast<std::size_t>(Logged)) << Written.size() << " written, " << Lost << " told lost";
  // An error file, if one was made, has its header.
  if (std::filesystem::exists(ErrorFile)) {
    EXPECT_EQ(ReadFile(ErrorFile).rfind("Log file created ", 0), 0u);
  }
}

// A disk whose writes wait at a gate until it is opened.
class TGatedFileDevice : public TFileDevice {
public:
  // Installs itself as the process's file device until it is destroyed.
  TGatedFileDevice() { SetFileDevice(this); }
  // Opening the gate first releases any writer still waiting before the device is removed.
  ~TGatedFileDevice() override {
    Open();
    SetFileDevice(nullptr);
  }
  // Each write waits at the gate; FWaiting lets the test see that a writer has arrived.
  ssize_t Write(int AHandle, const void* AData, std::size_t ACount) override {
    std::unique_lock Guard(FLock);
    ++FWaiting;
    FChanged.notify_all();
    FChanged.wait(Guard, [this] { return FOpen; });
    --FWaiting;
    return ::write(AHandle, AData, ACount);
  }
  bool WaitForWriter() {
    std::unique_lock Guard(FLock);
    // Bounded at 10 s, so a writer that never comes fails the test instead of hanging it.
    return FChanged.wait_for(Guard, 10s, [this] { return FWaiting > 0; });
  }
  void Open() {
    {
      std::scoped_lock Guard(FLock);
      FOpen = true;
    }
    FChanged.notify_all();
  }

private:
  std::mutex FLock;  // guards FWaiting and FOpen
  std::condition_variable FChanged;
  int FWaiting = 0;
  bool FOpen = false;
};

TEST_F(LogManagerTest, AFullQueueIsWrittenAtOnceDropsWhatIsOverItsBoundAndTellsTheCount) {
  auto Manager = Create();
  ASSERT_TRUE(FClock->WaitForPasses());  // the writer's schedule starts from the run time
  FClock->Advance(1001 * cMilliSecond);  // the start line is written: the queue is empty
  ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadFile(LogFile()), "| STARTED ") == 1; }));
  const std::u16string Text(1000, u'x');
  TLogMessage Sample;
  Sample.SetLogMessage(u"early " + Text);
  Sample.SetApplicationName(GetApplicationName());
  Sample.SetApplicationVersion(GetApplicationVersionString());
  // ByteSizeOf gives the bytes one message counts for in the queue, which sizes the loops below.
  const std::size_t PerLine = TLogMessages::ByteSizeOf(Sample);

  // Half the bound has the queue written without waiting for the schedule.
  const std::size_t Half = cLogQueueMaxBytes / 2 / PerLine + 1;
  Sample.SetLogMessage(Text);
  // One line more than half the bound; crossing half has the queue written without waiting for the
  // schedule.
  for (std::size_t i = 0; i < Half; ++i) Manager->LogLine(llMessage, u"early " + Text, 0, u"", u"");
  ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadFile(LogFile()), "| early ") == Half; }));

  // While the writer is held up, calls go on without waiting and those over the bound are dropped.
  TGatedFileDevice Disk;
  // From here on, writes stall at the gate.
  Manager->LogLine(llMessage, u"held", 0, u"", u"");
  FClock->Advance(1001 * cMilliSecond);
  // The writer thread now waits at the gate with the batch that holds "held".
  ASSERT_TRUE(Disk.WaitForWriter());
  // Three times the bound in messages, so more than half are dropped but not all.
  const std::size_t Calls = 3 * cLogQueueMaxBytes / TLogMessages::ByteSizeOf(Sample);
  for (std::size_t i = 0; i < Calls; ++i) Manager->LogLine(llMessage, Text, 0, u"", u"");
  const std::uint64_t Dropped = Manager->DroppedLines();
  EXPECT_GT(Dropped, Calls / 2);
  EXPECT_LT(Dropped, Calls);
  Disk.Open();
  FClock->Advance(1001 * cMilliSecond);
  // The notice gives the exact dropped count.
  const std::string Notice = "|ERR 00000| The log queue was full: " + std::to_string(Dropped) + " log lines were dropped.\n";
  ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadFile(LogFile()), Notice) == 1; }));
  Manager.reset();
  const std::string Content = ReadFile(LogFile());
  // Exactly the calls that were not dropped are written.
  EXPECT_EQ(CountOf(Content, "| " + ToUtf8(Text) + "\n"), Calls - Dropped);
  EXPECT_EQ(CountOf(Content, "The log queue was full: "), 1u);
}

TEST_F(LogManagerTest, SettingsAreFollowedWhileRunning) {
  auto Manager = Create();
  Manager->LogLine(llMessage, u"one", 0, u"", u"");
  ASSERT_TRUE(FClock->WaitForPasses());  // the writer's schedule starts from the run time
  const std::string Moved = FHome.Folder() + "/moved";

  struct TStep {
    std::string Ini;
    bool Enabled;
    std::u16string LogFileName;
    const char16_t* Line;  // logged after the refresh
  };
  // The first step disables logging, so "two" is dropped. The second enables it with a new Logging
  // Path, so "three" goes there. The third, with no path, returns to the home log.
  const TStep Steps[] = {
      {"[general]\nLogging Enabled=0\n", false, FromUtf8(LogFile()), u"two"},
      {"[general]\nLogging Enabled=1\nLogging Path=" + Moved + "\n", true, FromUtf8(Moved + "/test.log"), u"three"},
      {"[general]\nLogging Enabled=1\n", true, FromUtf8(LogFile()), u"four"},
  };
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(ToUtf8(Step.Line));
    FHome.WriteIni(Step.Ini);
    FClock->Advance(61 * cSecond);
    ASSERT_TRUE(WaitUntil([&] {
      return Manager->LogFileName() == Step.LogFileName && Manager->LoggingEnabled() == Step.Enabled;
    }));
    ASSERT_TRUE(FClock->WaitForPasses());
    Manager->LogLine(llMessage, Step.Line, 0, u"", u"");
    FClock->Advance(1001 * cMilliSecond);
    ASSERT_TRUE(FClock->WaitForPasses());
  }
  Manager.reset();
  const std::string Home = ReadFile(LogFile());
  const std::string Away = ReadFile(Moved + "/test.log");
  EXPECT_NE(Home.find("| one\n"), std::string::npos);
  EXPECT_EQ(Home.find("| two\n"), std::string::npos);
  EXPECT_EQ(Away.find("| two\n"), std::string::npos);
  EXPECT_NE(Away.find("| three\n"), std::string::npos);
  EXPECT_EQ(Home.find("| three\n"), std::string::npos);
  EXPECT_NE(Home.find("| four\n"), std::string::npos);
  EXPECT_NE(Home.find("| STOPPED "), std::string::npos);
  // Every refresh adds the missing keys again.
  EXPECT_NE(ReadFile(FHome.IniFile()).find("Months to keep history=3\n"), std::string::npos);
}

TEST_F(LogManagerTest, ARefreshThatCannotSaveTheSettingsKeepsTheFilesInTheLogFolder) {
  // A name of its own, so that a stray error file is recognisable.
  const std::u16string Name = u"unsaved-settings";
  // With an empty log path, a stray error file would land at the root under this name, so the test
  // checks for it and removes it after.
  const std::string StrayErrorFile = "/" + ToUtf8(Name) + "_ERROR.log";
  const bool StrayExisted = std::filesystem::exists(StrayErrorFile);
  auto Manager = std::make_unique<TLogManager>(Name, FClock);
  ASSERT_TRUE(FClock->WaitForPasses());
  // Settings that load but cannot be saved, also for a user whom
  // permissions do not stop: the refresh reads an empty "Logging Path" and
  // fails before it works the file names out anew.
  std::filesystem::remove(FHome.IniFile());
  // /proc/version reads but cannot be written, even by root.
  std::filesystem::create_symlink("/proc/version", FHome.IniFile());
  FClock->Advance(61 * cSecond);
  // An empty LogFilePath shows that the refresh read the empty "Logging Path" and stopped before
  // working the names out anew.
  ASSERT_TRUE(WaitUntil([&] { return Manager->LogFilePath().empty(); }));
  // The failed refresh is reported in the error file of the per-user folder.
  const std::string ErrorFileName = FHome.LogFolder() + ToUtf8(Name) + "_ERROR.log";
  const std::string Report = "|ERR 00000| TLogManager.ReadSettings --> Exception: Cannot write ";
  ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadFile(ErrorFileName), Report) == 1; }));

  const std::string LogFileOfRun = FHome.LogFolder() + ToUtf8(Name) + ".log";
  std::filesystem::remove(LogFileOfRun);
  std::filesystem::create_directories(LogFileOfRun);  // the log file cannot be written
  Manager->WriteLineToLogFile(u"fallback");
  const std::string ErrorFile = ReadFile(ErrorFileName);
  Manager.reset();
  if (!StrayExisted) std::filesystem::remove(StrayErrorFile);
  // The error file's header carries the refresh time: 61 s after 05:06:07 is 05:07:08.
  EXPECT_EQ(ErrorFile.rfind("Log file created 2026-03-04 05:07:08\n", 0), 0u) << ErrorFile;
  EXPECT_EQ(CountOf(ErrorFile, Report), 1u) << ErrorFile;
  // The fallback line still reaches the error file in the log folder.
  EXPECT_EQ(ErrorFile.substr(ErrorFile.size() - 9), "fallback\n");
}

// ---- the process-wide manager ----------------------------------------------

class GlobalLogTest : public ::testing::Test {
protected:
  // Releases and then resets, so the next test can create a new process-wide manager.
  void TearDown() override {
    ReleaseLogManager();
    ResetLogManagerForTests();
  }
  std::string LogFile() const { return FHome.LogFolder() + ToUtf8(GetApplicationName()) + ".log"; }
  TTempHome FHome;
};

TEST_F(GlobalLogTest, LogCallsReachTheFileWithTheirLevelAndLineBreakRule) {
  LogError(7, u"a\r\nb\nc");
  LogMessage(u"d\r\ne");
  ReleaseLogManager();
  const std::string Content = ReadFile(LogFile());
  // LogError turns CR LF into ", " and keeps the lone LF, while LogMessage keeps CR LF as given.
  EXPECT_NE(Content.find("|000000|ERR 00007| a, b\nc\n"), std::string::npos) << Content;
  EXPECT_NE(Content.find("|000000|MSG      | d\r\ne\n"), std::string::npos) << Content;
  const std::size_t Started = Content.find("| STARTED TavrelLogTest ");
  const std::size_t Stopped = Content.find("| STOPPED TavrelLogTest ");
  ASSERT_NE(Started, std::string::npos);
  ASSERT_NE(Stopped, std::string::npos);
  EXPECT_LT(Started, Content.find("ERR 00007"));
  // The stop line is the last line.
  EXPECT_EQ(Content.find('\n', Stopped), Content.size() - 1);  // the last line
}

TEST_F(GlobalLogTest, CallsDuringAndAfterTheReleaseLeaveNoLineAndStartNoSecondRun) {
  LogMessage(u"during the run");
  std::atomic<bool> Stop{false};
  std::atomic<int> Calls{0};
  // This thread keeps logging before, during and after the release.
  std::thread Late([&] {
    while (!Stop.load()) {
      LogError(1, u"from another thread");
      ++Calls;
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return Calls.load() > 100; }));
  ReleaseLogManager();
  const int CallsAtRelease = Calls.load();
  // After the release, calls go on; they must neither write nor start a second manager.
  ASSERT_TRUE(WaitUntil([&] { return Calls.load() > CallsAtRelease + 100; }));
  LogMessage(u"after the release");
  Stop = true;
  Late.join();
  // Releasing a second time leaves the file with one stop line.
  ReleaseLogManager();

  const std::string Content = ReadFile(LogFile());
  EXPECT_EQ(CountOf(Content, "| STARTED "), 1u);
  EXPECT_EQ(CountOf(Content, "| STOPPED "), 1u);
  EXPECT_EQ(CountOf(Content, "after the release"), 0u);
  EXPECT_EQ(Content.find('\n', Content.find("| STOPPED ")), Content.size() - 1);
}

TEST_F(GlobalLogTest, AReleaseBeforeAnyCallLeavesLaterCallsSilent) {
  // Released before any call, so later calls make no manager and no file.
  ReleaseLogManager();
  LogMessage(u"too late");
  LogError(1, u"too late");
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
}

TEST_F(GlobalLogTest, SimultaneousFirstCallsMakeOneManager) {
  constexpr int cThreads = 8;
  std::atomic<int> Ready{0};
  std::atomic<bool> Go{false};
  std::vector<std::thread> Threads;
  for (int i = 0; i < cThreads; ++i) {
    Threads.emplace_back([&, i] {
      ++Ready;
      while (!Go.load()) std::this_thread::yield();
      // All threads wait for Go, so their first calls race.
      LogError(i, u"from a thread");
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return Ready.load() == cThreads; }));
  Go = true;
  for (std::thread& Thread : Threads) Thread.join();
  ReleaseLogManager();
  const std::string Content = ReadFile(LogFile());
  auto Count = [&](const std::string& AText) {
    std::size_t N = 0;
    for (std::size_t At = Content.find(AText); At != std::string::npos; At = Content.find(AText, At + 1)) ++N;
    return N;
  };
  EXPECT_EQ(Count("| STARTED "), 1u);
  EXPECT_EQ(Count("| STOPPED "), 1u);
  EXPECT_EQ(Count("| from a thread\n"), static_cast<std::size_t>(cThreads));
  // "\n\n\n" appears only where the header's newline meets the two empty lines of the single
  // start.
  EXPECT_EQ(Count("\n\n\n"), 1u);  // one start, one pair of empty lines
}

TEST_F(GlobalLogTest, ALogCallNeverThrowsAndTheLinesGoOnOnceTheFolderIsMended) {
  std::filesystem::create_directories(LogFile());
  std::filesystem::create_directories(FHome.LogFolder() + ToUtf8(GetApplicationName()) + "_ERROR.log");
  ::testing::internal::CaptureStderr();
  // Log calls do not throw; the failure is reported once on stderr.
  EXPECT_NO_THROW(LogMessage(u"lost"));
  EXPECT_NO_THROW(LogError(1, u"lost"));
  const std::string Reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(Reported, "TLogManager.WriteLineToLogFile --> "), 1u) << Reported;
  std::filesystem::remove(LogFile());
  LogMessage(u"kept");
  ReleaseLogManager();
  EXPECT_NE(ReadFile(LogFile()).find("| kept\n"), std::string::npos);
}

TEST_F(GlobalLogTest, AProcessThatNeverReleasesStillEndsCleanlyWithItsStopLine) {
  // Forked before any log thread exists, so the child starts from no manager.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The fast style forks without re-running the test binary.
  EXPECT_EXIT(
      {
        LogMessage(u"before exit");
        // Another part's thread still logging while the process ends.
        std::atomic<bool> Logging{false};
        std::thread([&Logging] {
          for (;;) {
            // The detached thread keeps logging while exit runs.
            LogError(1, u"late");
            Logging.store(true);
          }
        }).detach();
        while (!Logging.load()) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string Content = ReadFile(LogFile());
  EXPECT_NE(Content.find("| before exit\n"), std::string::npos) << Content;
  // Even so, the release at exit writes the stop line.
  EXPECT_NE(Content.find("| STOPPED "), std::string::npos) << Content;
}

}  // namespace
}  // namespace tavrel
