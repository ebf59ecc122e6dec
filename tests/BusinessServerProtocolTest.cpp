/*
 * Checks how the business-server interface decodes server messages and encodes client requests,
 * using tables of cases. Each message case gives a command, a header size and a payload, and lists
 * the events it should fire, rendered as strings. The access class feeds a case straight to the
 * private dispatcher, and the recorder turns each callback into one text line for comparison.
 * Broken cases must throw ERangeError and fire nothing. Request cases check the exact packet that
 * is queued. The end-to-end fixture runs the same tables against a loopback test server, uses
 * marker messages to know when all earlier input has been dispatched, and captures log calls
 * through the hook.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <span>
#include <string>
#include <vector>

#include "BusinessServerInterface.h"
#include "Exception.h"
#include "TestBusinessServer.h"
#include "TextConv.h"

namespace tavrel {

// Reaches the interface's dispatcher and its send queue, which the program
// reaches only through the connection threads.
class TBusinessServerInterfaceTestAccess {
public:
  // Runs the dispatcher on the calling thread with no connection, so the tests below check the
  // recorder right after this returns and see any exception directly.
  static void ProcessCommand(TBusinessServerInterface& AInterface, const TTavrelClientPacketHeader& AHeader,
                             const TPayload& AData) {
    AInterface.ProcessCommand(AHeader, AData);
  }
  // The oldest queued request, or null when none is queued.
  static std::unique_ptr<TTavrelClientCommand> TakeQueued(TBusinessServerInterface& AInterface) {
    // A zero timeout only polls, so an empty queue gives an empty result at once instead of
    // stalling the test; a present item is moved out of its wrapper.
    auto Item = AInterface.FSendQueue->PopWithin(std::chrono::milliseconds(0));
    return Item ? std::move(*Item) : nullptr;
  }
};

namespace {

using namespace std::chrono_literals;
using TAccess = TBusinessServerInterfaceTestAccess;

// Upper bound for every wait in this file; the predicate forms return as soon as the condition
// holds, so only a failing test waits the full time.
constexpr auto cDeadline = 10s;

// Payload building blocks.
TPayload BE(std::int32_t AValue) {
  // The value goes through uint32 so that negatives keep their two's-complement bits, most
  // significant byte first: BE(42) gives 00 00 00 2A and BE(-1) gives FF FF FF FF.
  const auto V = static_cast<std::uint32_t>(AValue);
  return {static_cast<std::uint8_t>(V >> 24), static_cast<std::uint8_t>(V >> 16), static_cast<std::uint8_t>(V >> 8),
          static_cast<std::uint8_t>(V)};
}
// Same bits as BE but least significant byte first, so LE(-2) gives FE FF FF FF.
TPayload LE(std::int32_t AValue) {
  const auto V = static_cast<std::uint32_t>(AValue);
  return {static_cast<std::uint8_t>(V), static_cast<std::uint8_t>(V >> 8), static_cast<std::uint8_t>(V >> 16),
          static_cast<std::uint8_t>(V >> 24)};
}
// Writes UTF-16 code units low byte first, two bytes each, with no terminator, so u"hi" gives 68
// 00 69 00 and embedded NUL units are kept.
TPayload U16(const std::u16string& AText) {
  TPayload Result;
  for (const char16_t Unit : AText) {
    Result.push_back(static_cast<std::uint8_t>(Unit & 0xFF));
    Result.push_back(static_cast<std::uint8_t>(Unit >> 8));
  }
  return Result;
}
TPayload Raw(std::initializer_list<std::uint8_t> ABytes) { return TPayload(ABytes); }
TPayload Zeros(std::size_t ACount) { return TPayload(ACount, 0); }
// A cost-center name as it travels: always 15 code units, zero-filled.
TPayload Name15(const std::u16string& AName) {
  TPayload Result = U16(AName);
  // Pads to 30 bytes with zeros, so "A" becomes 2 name bytes and 28 zero bytes; a name longer than
  // 15 units would be cut to its first 15.
  Result.resize(30, 0);
  return Result;
}
TPayload Cat(std::initializer_list<TPayload> AParts) {
  TPayload Result;
  for (const auto& Part : AParts) Result.insert(Result.end(), Part.begin(), Part.end());
  return Result;
}

// Events rendered as text, so that one table compares every kind.
std::string Show(const std::u16string& AText) {
  std::string Result = "\"";
  for (const char16_t Unit : AText) {
    // Printable ASCII is copied, but quote and backslash are escaped so a rendered string cannot
    // end early or look like an escape.
    if (Unit >= 0x20 && Unit < 0x7F && Unit != '"' && Unit != '\\') {
      Result += static_cast<char>(Unit);
    } else {
      char Buffer[8];
      std::snprintf(Buffer, sizeof Buffer, "\\u%04X", static_cast<unsigned>(Unit));
      Result += Buffer;
    }
  }
  return Result + "\"";
}
// Renders bytes as two uppercase hex digits each, separated by spaces inside angle brackets; an
// empty span gives "<>".
std::string Show(std::span<const std::uint8_t> ABytes) {
  std::string Result = "<";
  for (std::size_t I = 0; I < ABytes.size(); ++I) {
    char Buffer[4];
    std::snprintf(Buffer, sizeof Buffer, "%02X", ABytes[I]);
    if (I) Result += ' ';
    Result += Buffer;
  }
  return Result + ">";
}

// Records every data event of an interface, from whichever thread fires it.
class TEventRecorder {
public:
  // Installs one handler for each event kind. Each handler renders its arguments in order in the
  // form "Name(arg, arg)", and the Expected strings in the tables must match that form exactly.
  // The handlers capture this recorder, so it must stay alive for as long as the interface can
  // call them.
  void Attach(TBusinessServerInterface& AInterface) {
    AInterface.SetOnSimplePopup([this](std::u16string AMessage) { Add("SimplePopup(" + Show(AMessage) + ")"); });
    AInterface.SetOnPrintJobMessageAction(
        [this](std::int32_t PrintJobID, const std::u16string& PopupMessage, TPopupMessageType MessageType) {
          Add("PrintJobMessageAction(" + std::to_string(PrintJobID) + ", " + Show(PopupMessage) + ", " +
              std::to_string(MessageType) + ")");
        });
    AInterface.SetOnPrintJobDetails([this](std::int32_t PrintJobID, std::int32_t CostCenterID,
                                           const std::u16string& DocumentName, const std::u16string& PrinterName,
                                           const std::u16string& Status, const std::u16string& Submitted,
                                           const std::u16string& Price, const std::u16string& PaperItems) {
      Add("PrintJobDetails(" + std::to_string(PrintJobID) + ", " + std::to_string(CostCenterID) + ", " +
          Show(DocumentName) + ", " + Show(PrinterName) + ", " + Show(Status) + ", " + Show(Submitted) + ", " +
          Show(Price) + ", " + Show(PaperItems) + ")");
    });
    AInterface.SetOnCostCenterList([this](const TTavrelClientCostCenters& Costcenters) {
      std::string Text = "CostCenterList([";
      for (std::size_t I = 0; I < Costcenters.size(); ++I)
        Text += (I ? "; " : "") + std::to_string(Costcenters[I].CostCenterID) + " " +
                Show(std::u16string(Costcenters[I].ShortName.begin(), Costcenters[I].ShortName.end()));
      Add(Text + "])");
    });
    AInterface.SetOnPrintJobDetailsRequired(
        [this](std::int32_t PrintJobID) { Add("PrintJobDetailsRequired(" + std::to_string(PrintJobID) + ")"); });
    AInterface.SetOnPrintJobList([this](const TTavrelClientJobIDList& PrintJobIDs) {
      std::string Text = "PrintJobList([";
      for (std::size_t I = 0; I < PrintJobIDs.size(); ++I) Text += (I ? ", " : "") + std::to_string(PrintJobIDs[I]);
      Add(Text + "])");
    });
    AInterface.SetOnCustomization([this](const std::u16string& ALinkText, const std::u16string& ALinkURL,
                                         const std::u16string& ACustomText,
                                         const std::vector<std::uint8_t>& ALogoStream, bool AlwaysShowDetails,
                                         bool ShowBalance) {
      // std::to_string of a bool gives "1" or "0", which is how the flags appear in the expected
      // strings.
      Add("Customization(" + Show(ALinkText) + ", " + Show(ALinkURL) + ", " + Show(ACustomText) + ", " +
          Show(ALogoStream) + ", " + std::to_string(AlwaysShowDetails) + ", " + std::to_string(ShowBalance) + ")");
    });
    AInterface.SetOnPreview(
        [this](std::span<const std::uint8_t> APreviewStream) { Add("Preview(" + Show(APreviewStream) + ")"); });
    AInterface.SetOnUserDetailsRequired([this](std::int32_t PrintJobID, const std::u16string& DocumentName) {
      Add("UserDetailsRequired(" + std::to_string(PrintJobID) + ", " + Show(DocumentName) + ")");
    });
    AInterface.SetOnJobCode([this](std::int32_t PrintJobID, const std::u16string& DocumentName,
                                   const std::u16string& JobCode, const std::u16string& Price,
                                   std::int32_t NumberOfPages) {
      Add("JobCode(" + std::to_string(PrintJobID) + ", " + Show(DocumentName) + ", " + Show(JobCode) + ", " +
          Show(Price) + ", " + std::to_string(NumberOfPages) + ")");
    });
    AInterface.SetOnCustomerInfo([this](std::int32_t CustomerID, std::int32_t ADefaultCostCenterID,
                                        const std::u16string& PersonalBalance, const std::u16string& BudgetBalance,
                                        const std::u16string& LanguageCode) {
      Add("CustomerInfo(" + std::to_string(CustomerID) + ", " + std::to_string(ADefaultCostCenterID) + ", " +
          Show(PersonalBalance) + ", " + Show(BudgetBalance) + ", " + Show(LanguageCode) + ")");
    });
  }

  std::vector<std::string> Events() const {
    std::scoped_lock Guard(FLock);
    return FEvents;
  }
  void Clear() {
    std::scoped_lock Guard(FLock);
    FEvents.clear();
  }
  // Returns false if fewer than ACount events arrive within cDeadline; the predicate is checked
  // again after every wake, so spurious wakes are harmless.
  bool WaitForCount(std::size_t ACount) const {
    std::unique_lock Guard(FLock);
    return FChanged.wait_for(Guard, cDeadline, [&] { return FEvents.size() >= ACount; });
  }

private:
  // Handlers may fire on a connection thread while the test thread reads Events, so the push
  // happens under the lock; the notify comes after the lock is released so a woken waiter does not
  // block on it at once.
  void Add(const std::string& AEvent) {
    {
      std::scoped_lock Guard(FLock);
      FEvents.push_back(AEvent);
    }
    FChanged.notify_all();
  }

  mutable std::mutex FLock;  // guards FEvents
  // Mutable so that the const WaitForCount can wait on it.
  mutable std::condition_variable FChanged;
  std::vector<std::string> FEvents;
};

// HeaderSize goes into the header as given. In the cases for 1003, the text starts at that offset:
// with 36, the eight four-byte fields take 32 bytes, the four EE bytes are skipped, and "d" is
// read from offset 36.
struct TMessageCase {
  const char* Name;
  std::uint32_t Command;
  std::uint32_t HeaderSize;
  TPayload Payload;
  // The events fired, in order; empty when the message fires nothing.
  std::vector<std::string> Expected;
  // The header's Size, when it is not the payload's length.
  std::optional<std::uint32_t> Size = std::nullopt;
};

// By default Size is the payload length. An override lets a case claim a different length:
// JobIdsInTheFillBeyondSize claims 8 while it carries 16 bytes.
std::uint32_t SizeOf(const TMessageCase& ACase) {
  return ACase.Size.value_or(static_cast<std::uint32_t>(ACase.Payload.size()));
}

// Lets gtest print a failing parameter by its case name instead of its raw bytes.
std::ostream& operator<<(std::ostream& AStream, const TMessageCase& ACase) { return AStream << ACase.Name; }

// Built with an explicit length of 3, because constructing from the pointer alone would stop at
// the embedded NUL and keep only "a".
const std::u16string cNulText(u"a\0b", 3);

// Messages within their bounds: each decodes exactly as laid out.
const std::vector<TMessageCase> cValidMessages = {
    {"SimplePopup", 1001, 4, Cat({BE(4), U16(u"hi")}), {"SimplePopup(\"hi\")"}},
    {"SimplePopupKeepsNulUnits", 1001, 4, Cat({BE(6), U16(cNulText)}), {"SimplePopup(\"a\\u0000b\")"}},
    {"SimplePopupOddLengthAtTheEnd", 1001, 4, Cat({BE(3), U16(u"h"), Raw({0x69})}), {"SimplePopup(\"h\")"}},
    {"MessageActionTakesTheLowByteOfItsType", 1002, 12, Cat({BE(7), Raw({0, 0, 1, 3}), BE(6), U16(u"msg")}),
     {"PrintJobMessageAction(7, \"msg\", 3)"}},
    {"MessageActionPassesAnUnknownType", 1002, 12, Cat({BE(7), Raw({0xFF, 0xFF, 0xFF, 9}), BE(0)}),
     {"PrintJobMessageAction(7, \"\", 9)"}},
    {"DetailsWithAnOddLength", 1003, 32,
     Cat({BE(7), BE(42), BE(7), BE(6), BE(4), BE(6), BE(8), BE(2), U16(u"doc"), Raw({0x21}), U16(u"prn"), U16(u"ok"),
          U16(u"mon"), U16(u"1.00"), U16(u"5")}),
     {"PrintJobDetails(7, 42, \"doc\", \"prn\", \"ok\", \"mon\", \"1.00\", \"5\")"}},
    {"DetailsFromALargerHeaderSize", 1003, 36,
     Cat({BE(-7), BE(-1), BE(2), BE(0), BE(0), BE(0), BE(0), BE(2), Raw({0xEE, 0xEE, 0xEE, 0xEE}), U16(u"d"),
          U16(u"p")}),
     {"PrintJobDetails(-7, -1, \"d\", \"\", \"\", \"\", \"\", \"p\")"}},
    {"CostCentersWithLittleEndianIds", 1004, 4,
     Cat({BE(2), Raw({0x2A, 0, 0, 0}), Name15(u"A"), LE(-2), Name15(u"ABCDEFGHIJKLMNO")}),
     {"CostCenterList([42 \"A\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000\\u0000"
      "\\u0000\\u0000\"; -2 \"ABCDEFGHIJKLMNO\"])"}},
    {"NoCostCenters", 1004, 4, BE(0), {"CostCenterList([])"}},
    {"DetailsRequired", 1005, 4, BE(7), {"PrintJobDetailsRequired(7)"}},
    {"JobListWithBigEndianIds", 1006, 4, Cat({BE(2), Raw({0, 0, 0, 0x2A}), BE(-1)}), {"PrintJobList([42, -1])"}},
    {"JobListFromALargerHeaderSize", 1006, 8, Cat({BE(1), BE(99), BE(5)}), {"PrintJobList([5])"}},
    {"EmptyJobList", 1006, 4, BE(0), {"PrintJobList([])"}},
    {"Customization", 1007, 24,
     Cat({BE(4), BE(6), BE(3), BE(4), Raw({0, 0, 0, 2}), BE(0), U16(u"ab"), U16(u"url"), Raw({0x89, 0x50, 0x4E}),
          U16(u"ct")}),
     {"Customization(\"ab\", \"url\", \"ct\", <89 50 4E>, 1, 0)"}},
    {"EmptyPreview", 1008, 4, BE(0), {"Preview(<>)"}},
    {"Preview", 1008, 4, Cat({BE(3), Raw({1, 2, 3})}), {"Preview(<01 02 03>)"}},
    {"UserDetailsRequiredReadsFromOffsetEight", 1009, 12, Cat({BE(7), BE(6), U16(u"doc")}),
     {"UserDetailsRequired(7, \"doc\")"}},
    {"JobCode", 1011, 20, Cat({BE(7), BE(6), BE(8), BE(3), BE(8), U16(u"doc"), U16(u"A1B2"), U16(u"1.50")}),
     {"JobCode(7, \"doc\", \"A1B2\", \"1.50\", 3)"}},
    {"CustomerInfo", 1012, 20,
     Cat({BE(5), BE(10), BE(10), BE(4), BE(9), U16(u"10.00"), U16(u"20.00"), U16(u"de")}),
     {"CustomerInfo(5, 9, \"10.00\", \"20.00\", \"de\")"}},
    {"Message1010IsIgnored", 1010, 4, BE(7), {}},
    {"Message999IsIgnored", 999, 4, BE(7), {}},
    {"Message1013IsIgnored", 1013, 4, BE(7), {}},
};

// Messages that break their bounds: each is dropped whole, nothing fires.
const std::vector<TMessageCase> cBrokenMessages = {
    {"TextPastSize", 1001, 4, Cat({BE(6), U16(u"hi")}), {}},
    {"NegativeTextLength", 1001, 4, BE(-2), {}},
    {"FixedFieldPastSize", 1002, 12, Cat({BE(7), BE(1)}), {}},
    {"NegativeMessageLength", 1002, 12, Cat({BE(7), BE(1), BE(-4)}), {}},
    {"TextLengthsWrapping32Bits", 1003, 32,
     Cat({BE(7), BE(42), BE(0x7FFFFFFF), BE(0x7FFFFFFF), BE(0x7FFFFFFF), BE(0), BE(0), BE(0), U16(u"doc")}), {}},
    {"DetailsHeaderSizeBeyondSize", 1003, 40, Cat({BE(7), BE(42), Zeros(24)}), {}},
    {"NegativeCostCenterCount", 1004, 4, BE(-1), {}},
    {"CostCenterCountOverflowing", 1004, 4, Cat({BE(0x7FFFFFFF), Raw({0x2A, 0, 0, 0}), Name15(u"A")}), {}},
    {"CostCenterRecordOneByteShort", 1004, 4, Cat({BE(1), Raw({0x2A, 0, 0, 0}), Zeros(29)}), {}},
    {"CostCentersHeaderSizeBeyondSize", 1004, 5, BE(0), {}},
    {"NegativeJobCount", 1006, 4, BE(-1), {}},
    {"JobCountPastSizeByOneId", 1006, 4, Cat({BE(2), BE(1)}), {}},
    {"JobIdsInTheFillBeyondSize", 1006, 4, Cat({BE(2), BE(1), BE(2), Zeros(4)}), {}, 8},
    {"JobListHeaderSizeAtTheTopOfTheRange", 1006, 0xFFFFFFFF, BE(0), {}},
    {"NegativeLogoCount", 1007, 24, Cat({BE(0), BE(0), BE(-1), BE(0), BE(0), BE(0)}), {}},
    {"CustomizationFlagPastSize", 1007, 24, Cat({BE(0), BE(0), BE(0), BE(0), BE(1)}), {}},
    {"NegativePreviewCount", 1008, 4, BE(-5), {}},
    {"PreviewPastSize", 1008, 4, Cat({BE(10), Raw({1, 2, 3})}), {}},
    {"PreviewBeyondTheBytesHandedOver", 1008, 4, Cat({BE(10), Raw({1, 2, 3})}), {}, 100},
    {"UserDetailsNamePastSize", 1009, 8, Cat({BE(7), BE(8), U16(u"doc")}), {}},
    {"JobCodeTextPastSize", 1011, 20, Cat({BE(7), BE(0), BE(4), BE(1), BE(0), U16(u"A")}), {}},
    {"CustomerInfoFieldPastSize", 1012, 16, Cat({BE(5), BE(0), BE(0), BE(0)}), {}},
    {"DetailsRequiredWithoutPayload", 1005, 0, {}, {}},
    {"SizeWithItsTopBitSet", 1005, 4, BE(7), {}, 0x80000000},
};

// Each test gets a fresh interface with the recorder attached in SetUp; no connection is made, and
// messages reach the dispatcher only through Process.
class TProtocolMessages : public ::testing::TestWithParam<TMessageCase> {
protected:
  void SetUp() override { Recorder.Attach(Interface); }

  void Process(const TMessageCase& ACase) {
    // The header carries the magic, the command, SizeOf and HeaderSize as they stand, so a case
    // can pair a Size with a payload that disagrees with it.
    const TTavrelClientPacketHeader Header{cTavrelClientPacketMagic, ACase.Command, SizeOf(ACase), ACase.HeaderSize};
    TAccess::ProcessCommand(Interface, Header, ACase.Payload);
  }

  TBusinessServerInterface Interface;
  TEventRecorder Recorder;
};

// Two empty subclasses let the valid and broken tables be instantiated as separate suites with
// their own tests.
class TValidMessages : public TProtocolMessages {};
class TBrokenMessages : public TProtocolMessages {};

TEST_P(TValidMessages, DecodeIntoTheirEvent) {
  Process(GetParam());
  EXPECT_EQ(Recorder.Events(), GetParam().Expected);
}

TEST_P(TValidMessages, DecodeAlsoWithoutHandlers) {
  // A bare interface has no handlers set, so this test checks only that decoding a valid message
  // with no callbacks set does not throw.
  TBusinessServerInterface Bare;
  const TMessageCase& Case = GetParam();
  EXPECT_NO_THROW(TAccess::ProcessCommand(
      Bare, {cTavrelClientPacketMagic, Case.Command, SizeOf(Case), Case.HeaderSize}, Case.Payload));
}

// The payload handed over holds whole blocks; the fill after Size is never read.
TEST_P(TValidMessages, IgnoreTheFillBeyondSize) {
  TMessageCase Case = GetParam();
  // Size is fixed to the unpadded length before the payload grows, so the header still describes
  // only the real bytes.
  Case.Size = SizeOf(Case);
  // Rounds up to a whole 16-byte block and adds one more block of 0xA5: an 8-byte payload grows to
  // 32 bytes and an empty one to 16. Any read past Size would pick up 0xA5 and change the events.
  Case.Payload.resize((Case.Payload.size() + 15) / 16 * 16 + 16, 0xA5);
  Process(Case);
  EXPECT_EQ(Recorder.Events(), Case.Expected);
}

TEST_P(TBrokenMessages, AreDroppedWithARangeError) {
  EXPECT_THROW(Process(GetParam()), ERangeError);
  // An empty recorder also shows that a message failing part way through fired nothing before it
  // threw.
  EXPECT_TRUE(Recorder.Events().empty());
}

// The case name becomes the test-name suffix; gtest requires these to be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Protocol, TValidMessages, ::testing::ValuesIn(cValidMessages),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });
INSTANTIATE_TEST_SUITE_P(Protocol, TBrokenMessages, ::testing::ValuesIn(cBrokenMessages),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Send issues one request. Command, HeaderSize and Payload describe the one packet it must queue,
// and the expected Size is the Payload length. ReactionUserDetails shows the byte order:
// 0x01020304 travels as 01 02 03 04. In the SetUserDetails cases, the two lengths are in bytes:
// "ab" is 4 and "pä!" is 6, with ä as E4 00.
struct TRequestCase {
  const char* Name;
  std::function<void(TBusinessServerInterface&)> Send;
  std::uint32_t Command;
  std::uint32_t HeaderSize;
  TPayload Payload;
};

const std::vector<TRequestCase> cRequests = {
    {"ReactionDecline", [](auto& I) { I.SendPrintJobMessageReaction(7, pmrDecline); }, 2, 8, Cat({BE(7), BE(2)})},
    {"ReactionOk", [](auto& I) { I.SendPrintJobMessageReaction(-1, pmrOk); }, 2, 8, Cat({BE(-1), BE(0)})},
    {"ReactionUserDetails", [](auto& I) { I.SendPrintJobMessageReaction(0x01020304, pmrUserDetails); }, 2, 8,
     Raw({1, 2, 3, 4, 0, 0, 0, 4})},
    {"PrintJobDetails", [](auto& I) { I.GetPrintJobDetails(7); }, 3, 4, BE(7)},
    {"CostCenters", [](auto& I) { I.GetCostCenters(); }, 4, 0, {}},
    {"SetPrintJobDetails", [](auto& I) { I.SetPrintJobDetails(7, 42); }, 5, 8, Raw({0, 0, 0, 7, 0, 0, 0, 0x2A})},
    {"PrintJobList", [](auto& I) { I.GetPrintJobList(); }, 6, 0, {}},
    {"Customization", [](auto& I) { I.GetCustomization(); }, 7, 0, {}},
    {"Preview", [](auto& I) { I.GetPrintJobPreview(7); }, 8, 4, BE(7)},
    {"UserDetailsEmpty", [](auto& I) { I.SetUserDetails(7, u"", u"", false); }, 9, 16,
     Cat({BE(7), BE(0), BE(0), BE(0)})},
    {"UserDetailsCancelled", [](auto& I) { I.SetUserDetails(7, u"ab", u"", true); }, 9, 16,
     Cat({BE(7), BE(4), BE(0), BE(1), Raw({0x61, 0, 0x62, 0})})},
    {"UserDetailsWithPassword", [](auto& I) { I.SetUserDetails(7, u"ab", u"p\u00E4!", false); }, 9, 16,
     Cat({BE(7), BE(4), BE(6), BE(0), Raw({0x61, 0, 0x62, 0, 0x70, 0, 0xE4, 0, 0x21, 0})})},
    {"DeletePrintJob", [](auto& I) { I.DeletePrintJob(7); }, 10, 4, BE(7)},
    {"CustomerInfo", [](auto& I) { I.GetCustomerInfo(); }, 12, 0, {}},
};

TEST(ProtocolRequests, QueueTheirExactPayload) {
  for (const auto& Case : cRequests) {
    SCOPED_TRACE(Case.Name);
    // A fresh interface for each case keeps any earlier request out of the queue; without Connect,
    // nothing drains the queue.
    TBusinessServerInterface Interface;
    Case.Send(Interface);
    const auto Command = TAccess::TakeQueued(Interface);
    ASSERT_NE(Command, nullptr);
    const TTavrelClientPacketHeader Expected{cTavrelClientPacketMagic, Case.Command,
                                             static_cast<std::uint32_t>(Case.Payload.size()), Case.HeaderSize};
    EXPECT_EQ(Command->CommandHeader(), Expected);
    EXPECT_EQ(Command->Data(), Case.Payload);
    // A second take must be empty, which shows that each call queues exactly one packet.
    EXPECT_EQ(TAccess::TakeQueued(Interface), nullptr);
  }
}

// The program's own path: the test server on a loopback port, the receive and
// consumer threads, the send thread, with the log calls caught.
class TProtocolEndToEnd : public ::testing::Test {
protected:
  // Holds one captured log call; the text is converted to UTF-8 so it compares with plain string
  // literals.
  struct TLogLine {
    bool IsError;
    std::int32_t Code;
    std::string Text;
  };

  void SetUp() override {
    // The hook is installed before the interface exists, so nothing logged during construction or
    // connection is missed.
    SetConnectionLogHook([this](bool AIsError, std::int32_t ACode, const std::u16string& AText) {
      std::scoped_lock Guard(FLogLock);
      FLog.push_back({AIsError, ACode, ToUtf8(AText)});
    });
    // The interface targets the port the test server listens on, and the address is set to
    // loopback.
    Interface = std::make_unique<TBusinessServerInterface>(Server.Port());
    Interface->SetServerAddress(u"127.0.0.1");
    Recorder.Attach(*Interface);
  }

  // Connects once the test has wired its handlers.
  void Start() {
    // Connect is kept out of SetUp so that a test can install handlers, such as a raising one,
    // before any message can arrive.
    Interface->Connect();
    ASSERT_TRUE(Server.WaitFor([this] { return Interface->IsConnected(); }, cDeadline));
  }

  void TearDown() override {
    // The interface is destroyed first, while the recorder and log hook it may call are still
    // alive; the hook captures this fixture, so it is cleared before the fixture ends.
    Interface.reset();
    SetConnectionLogHook(nullptr);
  }

  std::vector<TLogLine> ErrorLines() {
    // Copies under the lock, because connection threads may append while the test reads.
    std::scoped_lock Guard(FLogLock);
    std::vector<TLogLine> Result;
    for (const auto& Line : FLog)
      if (Line.IsError) Result.push_back(Line);
    return Result;
  }

  // Sends a marker message and waits until its event arrives: everything sent
  // before it has then been dispatched.
  void SendMarkerAndWait(std::int32_t AMarker) {
    ASSERT_TRUE(Server.SendMessage(cmdPrintJobDetailsRequired, BE(AMarker), 4));
    const std::string Event = "PrintJobDetailsRequired(" + std::to_string(AMarker) + ")";
    ASSERT_TRUE(Server.WaitFor(
        [&] {
          const auto Events = Recorder.Events();
          // Checking the last event rather than any event means the marker was the most recent
          // dispatch; the tests use marker values that differ from the other job ids they send.
          return !Events.empty() && Events.back() == Event;
        },
        cDeadline));
  }

  TTestBusinessServer Server;
  std::unique_ptr<TBusinessServerInterface> Interface;
  TEventRecorder Recorder;

private:
  std::mutex FLogLock;  // guards FLog
  std::vector<TLogLine> FLog;
};

// Only whole blocks travel: a case fits the wire when its Size asks for as
// many blocks as its payload fills.
bool FitsTheWire(const TMessageCase& ACase) {
  // Size is read as signed, so 0x80000000 counts as zero blocks against a 4-byte payload's one
  // block, and SizeWithItsTopBitSet is skipped. With Size 100, PreviewBeyondTheBytesHandedOver
  // needs 7 blocks but carries 1, so it is skipped too. JobIdsInTheFillBeyondSize has Size 8 and
  // 16 bytes, one block each, so it travels.
  const auto Size = static_cast<std::int32_t>(SizeOf(ACase));
  const std::size_t Blocks = Size > 0 ? (static_cast<std::size_t>(Size) + 15) / 16 : 0;
  return Blocks == (ACase.Payload.size() + 15) / 16;
}

TEST_F(TProtocolEndToEnd, EveryServerMessageReachesItsEvent) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<std::string> Expected;
  for (const auto& Case : cValidMessages) {
    // Ignored command numbers add no entries to Expected, so the expected list is just the
    // concatenation of each case's events in send order.
    ASSERT_TRUE(Server.SendMessage(Case.Command, Case.Payload, Case.HeaderSize)) << Case.Name;
    Expected.insert(Expected.end(), Case.Expected.begin(), Case.Expected.end());
  }
  SendMarkerAndWait(-100);
  Expected.push_back("PrintJobDetailsRequired(-100)");
  EXPECT_EQ(Recorder.Events(), Expected);
  // The ignored numbers log nothing either.
  EXPECT_TRUE(ErrorLines().empty());
}

TEST_F(TProtocolEndToEnd, BrokenMessagesAreLoggedOnceAndTheNextOneIsHandled) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<std::string> Expected;
  std::size_t Sent = 0;
  for (const auto& Case : cBrokenMessages) {
    // A case that cannot be framed as whole blocks is left out rather than sent with a mismatched
    // block count.
    if (!FitsTheWire(Case)) continue;
    // SendHeader sends the header exactly as built, so Size may disagree with the payload as the
    // case intends.
    ASSERT_TRUE(Server.SendHeader({cTavrelClientPacketMagic, Case.Command, SizeOf(Case), Case.HeaderSize},
                                  Case.Payload))
        << Case.Name;
    // A numbered message after each broken one shows that the message right after a dropped one is
    // still handled.
    ASSERT_TRUE(Server.SendMessage(cmdPrintJobDetailsRequired, BE(static_cast<std::int32_t>(Sent)), 4));
    Expected.push_back("PrintJobDetailsRequired(" + std::to_string(Sent) + ")");
    ++Sent;
  }
  // Guards against the filter quietly skipping most of the table.
  ASSERT_GT(Sent, cBrokenMessages.size() / 2);
  SendMarkerAndWait(-100);
  Expected.push_back("PrintJobDetailsRequired(-100)");
  EXPECT_EQ(Recorder.Events(), Expected);

  const auto Lines = ErrorLines();
  // Exactly one error line for each broken message sent. Every broken command lies between 1001
  // and 1012, so each text starts with "Server message 10"; rfind at position 0 is a starts-with
  // test.
  ASSERT_EQ(Lines.size(), Sent);
  for (const auto& Line : Lines) {
    EXPECT_EQ(Line.Code, 2);
    EXPECT_EQ(Line.Text.rfind("TTavrelClientCommandConsumerThread.Execute --> Exception: Server message 10", 0), 0u)
        << Line.Text;
  }
}

TEST_F(TProtocolEndToEnd, AHandlerThatRaisesIsLoggedAndTheNextMessageDispatched) {
  // Replaces the recorder's list handler before Start, so the list message records no event, and
  // its exception text must appear in the log exactly once.
  Interface->SetOnPrintJobList([](const TTavrelClientJobIDList&) { throw std::runtime_error("handler failed"); });
  ASSERT_NO_FATAL_FAILURE(Start());

  ASSERT_TRUE(Server.SendMessage(cmdPrintJobList, BE(0), 4));
  SendMarkerAndWait(1);
  EXPECT_EQ(Recorder.Events(), std::vector<std::string>{"PrintJobDetailsRequired(1)"});
  const auto Lines = ErrorLines();
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0].Code, 2);
  EXPECT_EQ(Lines[0].Text, "TTavrelClientCommandConsumerThread.Execute --> Exception: handler failed");
}

TEST_F(TProtocolEndToEnd, EveryRequestReachesTheServerByteForByte) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The interface asks for the customization on its own once connected.
  const auto First = Server.WaitForCommand(cmdGetCustomization, cDeadline);
  ASSERT_TRUE(First.has_value());
  const auto Before = Server.Messages().size();
  for (const auto& Case : cRequests) Case.Send(*Interface);

  std::vector<TTestServerMessage> Received;
  ASSERT_TRUE(Server.WaitFor(
      [&] {
        // Each poll rebuilds the list from a fresh snapshot, so it is cleared first to avoid
        // counting the same packet twice.
        Received.clear();
        const auto All = Server.Messages();
        for (std::size_t I = Before; I < All.size(); ++I)
          if (All[I].Header.Command != cmdKeepAlive) Received.push_back(All[I]);
        return Received.size() >= cRequests.size();
      },
      cDeadline));
  // The wait stops at ">=", so this check also catches extra packets that arrived by then. The
  // comparison by index relies on the requests arriving in the order they were sent.
  ASSERT_EQ(Received.size(), cRequests.size());
  for (std::size_t I = 0; I < cRequests.size(); ++I) {
    SCOPED_TRACE(cRequests[I].Name);
    const TTavrelClientPacketHeader Expected{cTavrelClientPacketMagic, cRequests[I].Command,
                                             static_cast<std::uint32_t>(cRequests[I].Payload.size()),
                                             cRequests[I].HeaderSize};
    EXPECT_EQ(Received[I].Header, Expected);
    EXPECT_EQ(Received[I].Payload, cRequests[I].Payload);
  }
}

}  // namespace
}  // namespace tavrel
