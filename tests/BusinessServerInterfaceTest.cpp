#include "BusinessServerInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ConnectionLogCapture.h"
#include "LoopbackPeer.h"
#include "TestBusinessServer.h"
#include "TextConv.h"
#include "UserFunctions.h"

namespace tavrel {

// Reaches the interface's private send path and queue from the tests.
class TBusinessServerInterfaceTestAccess {
public:
  static bool PushCommand(TBusinessServerInterface& AInterface, std::unique_ptr<TTavrelClientCommand> ACommand) {
    return AInterface.PushCommand(std::move(ACommand));
  }
  static std::size_t SendQueueCount(const TBusinessServerInterface& AInterface) {
    return AInterface.FSendQueue->Count();
  }
};

namespace {

using namespace std::chrono_literals;
using Access = TBusinessServerInterfaceTestAccess;

constexpr auto cDeadline = 10s;

std::unique_ptr<TTavrelClientCommand> MakeCommand(std::uint32_t ACommand, TPayload APayload = {},
                                                  std::uint32_t AHeaderSize = 0) {
  auto Command = std::make_unique<TTavrelClientCommand>();
  Command->SetCommandHeader({cTavrelClientPacketMagic, ACommand, static_cast<std::uint32_t>(APayload.size()),
                             AHeaderSize});
  Command->SetData(std::move(APayload));
  return Command;
}

// A request for the details of one job: command 3 with the id big-endian.
std::unique_ptr<TTavrelClientCommand> DetailsRequest(std::uint8_t AJobID) {
  return MakeCommand(cmdGetPrintJobDetails, {0, 0, 0, AJobID}, 4);
}

// UTF-16LE bytes of a text, written out here independently of the codec.
TPayload Utf16Bytes(const std::u16string& AText) {
  TPayload Bytes;
  for (const char16_t Unit : AText) {
    Bytes.push_back(static_cast<std::uint8_t>(Unit & 0xff));
    Bytes.push_back(static_cast<std::uint8_t>(Unit >> 8));
  }
  return Bytes;
}

TPayload BigEndian(std::uint32_t AValue) {
  return {static_cast<std::uint8_t>(AValue >> 24), static_cast<std::uint8_t>(AValue >> 16),
          static_cast<std::uint8_t>(AValue >> 8), static_cast<std::uint8_t>(AValue)};
}

using test::TLogCapture;
using test::TLogLine;

const std::u16string cEstablished = u"Connection to BusinessServer 127.0.0.1 is successfully established.";
const std::u16string cLost = u"Connection to BusinessServer 127.0.0.1 is lost, trying to reconnect.";
const std::u16string cRestored = u"Connection to BusinessServer 127.0.0.1 is successfully restored.";

// The messages of one connection, without command 1 and the customization
// request that every key exchange brings.
std::vector<TTestServerMessage> Requests(const std::vector<TTestServerMessage>& AMessages, std::size_t AConnection) {
  std::vector<TTestServerMessage> Result;
  for (const auto& Message : AMessages)
    if (Message.Connection == AConnection && Message.Header.Command != cmdRegisterClient &&
        Message.Header.Command != cmdGetCustomization)
      Result.push_back(Message);
  return Result;
}

class BusinessServerInterfaceTest : public ::testing::Test {
protected:
  // Declared first: outlives every thread that logs.
  TLogCapture Log;
  TTestBusinessServer Server;
  std::atomic<int> Established{0};
  std::atomic<int> Lost{0};
  std::atomic<int> Restored{0};
  std::unique_ptr<TBusinessServerInterface> Interface;

  void Create() {
    Interface = std::make_unique<TBusinessServerInterface>(Server.Port());
    Interface->SetServerAddress(u"127.0.0.1");
    Interface->SetOnConnectionEstablished([this] { ++Established; });
    Interface->SetOnConnectionLost([this] { ++Lost; });
    Interface->SetOnConnectionRestored([this] { ++Restored; });
  }

  void ConnectAndWait() {
    if (!Interface) Create();
    Interface->Connect();
    ASSERT_TRUE(test::WaitUntil([&] { return Established == 1 && Interface->IsConnected(); }, cDeadline));
    // The server counts the exchange once it has checked the confirmation.
    ASSERT_TRUE(Server.WaitForKeyExchanges(1, cDeadline));
    // The exchange's own request must have been read before a test cuts the
    // connection; a cut in the middle of its write fails it with a log line.
    ASSERT_TRUE(CustomizationRead(0));
  }

  // Each exchange asks for the customization on its connection.
  bool CustomizationRead(std::size_t AConnection) const {
    return Server.WaitFor(
        [&] {
          for (const auto& Message : Server.Messages())
            if (Message.Connection == AConnection && Message.Header.Command == cmdGetCustomization) return true;
          return false;
        },
        cDeadline);
  }

  void TearDown() override { Interface.reset(); }
};

TEST_F(BusinessServerInterfaceTest, ReportsEstablishedLostAndRestoredOnceEachWithTheirLogLines) {
  // Each exchange's customization request is waited for before the
  // connection is dropped, so that it is not left for the next one.
  Create();
  EXPECT_FALSE(Interface->IsConnected());
  ConnectAndWait();
  EXPECT_EQ(Interface->ServerAddress(), u"127.0.0.1");
  ASSERT_TRUE(Log.WaitForText(cEstablished));
  ASSERT_TRUE(CustomizationRead(0));

  ASSERT_TRUE(Server.CloseConnection());
  ASSERT_TRUE(test::WaitUntil([&] { return Restored == 1 && Interface->IsConnected(); }, cDeadline));
  EXPECT_EQ(Established, 1);
  EXPECT_EQ(Lost, 1);
  ASSERT_TRUE(CustomizationRead(1));

  ASSERT_TRUE(Server.CloseConnection());
  ASSERT_TRUE(test::WaitUntil([&] { return Restored == 2; }, cDeadline));
  EXPECT_EQ(Established, 1);
  EXPECT_EQ(Lost, 2);
  ASSERT_TRUE(CustomizationRead(2));

  std::vector<std::u16string> Messages;
  for (const auto& Line : Log.Lines()) {
    EXPECT_FALSE(Line.IsError) << ToUtf8(Line.Text);
    Messages.push_back(Line.Text);
  }
  EXPECT_EQ(Messages, (std::vector<std::u16string>{cEstablished, cLost, cRestored, cLost, cRestored}));
  EXPECT_EQ(Server.ProtocolErrorCount(), 0u);

  // A loss asks for nothing: each connection saw command 1 and command 7 alone.
  std::vector<std::vector<std::uint32_t>> Commands(3);
  for (const auto& Message : Server.Messages()) Commands.at(Message.Connection).push_back(Message.Header.Command);
  for (const auto& PerConnection : Commands)
    EXPECT_EQ(PerConnection, (std::vector<std::uint32_t>{cmdRegisterClient, cmdGetCustomization}));
}

TEST_F(BusinessServerInterfaceTest, WithoutHandlersAnExchangeStillMarksLogsAndAsksForTheCustomization) {
  Interface = std::make_unique<TBusinessServerInterface>(Server.Port());
  Interface->SetServerAddress(u"127.0.0.1");
  Interface->Connect();
  ASSERT_TRUE(test::WaitUntil([&] { return Interface->IsConnected(); }, cDeadline));
  ASSERT_TRUE(Server.WaitForCommand(cmdGetCustomization, cDeadline).has_value());
  ASSERT_TRUE(Server.CloseConnection());
  ASSERT_TRUE(Log.WaitForText(cLost));
  ASSERT_TRUE(Log.WaitForText(cRestored));
  ASSERT_TRUE(test::WaitUntil([&] { return Interface->IsConnected(); }, cDeadline));
  EXPECT_EQ(Log.Count(cEstablished), 1u);
}

TEST_F(BusinessServerInterfaceTest, IntroducesItselfWithCommandOneOnEveryConnection) {
  const auto Registered = [&](std::size_t AConnection) {
    for (const auto& Message : Server.Messages())
      if (Message.Header.Command == cmdRegisterClient && Message.Connection == AConnection) return true;
    return false;
  };
  ConnectAndWait();
  // The first connection's introduction must have been read before it is cut.
  ASSERT_TRUE(Server.WaitFor([&] { return Registered(0); }, cDeadline));
  ASSERT_TRUE(Server.CloseConnection());
  ASSERT_TRUE(test::WaitUntil([&] { return Restored == 1; }, cDeadline));
  ASSERT_TRUE(Server.WaitFor([&] { return Registered(1); }, cDeadline));

  const std::u16string Computer = GetComputerName();
  const std::u16string User = GetUserName();
  TPayload Expected = BigEndian(1);
  for (const auto& Part : {BigEndian(static_cast<std::uint32_t>(Computer.size() * 2)),
                           BigEndian(static_cast<std::uint32_t>(User.size() * 2)), Utf16Bytes(Computer),
                           Utf16Bytes(User)})
    Expected.insert(Expected.end(), Part.begin(), Part.end());

  std::vector<std::size_t> Seen;
  for (const auto& Message : Server.Messages()) {
    if (Message.Header.Command != cmdRegisterClient) continue;
    Seen.push_back(Message.Connection);
    EXPECT_EQ(Message.Header.Size, Expected.size());
    EXPECT_EQ(Message.Header.HeaderSize, 12u);
    EXPECT_EQ(Message.Payload, Expected);
  }
  EXPECT_EQ(Seen, (std::vector<std::size_t>{0, 1}));
}

TEST_F(BusinessServerInterfaceTest, LossIsReportedOnceHoweverManyReconnectAttemptsFollow) {
  ConnectAndWait();
  Server.SetAcceptConnections(false);
  const std::size_t Before = Server.ConnectionCount();
  ASSERT_TRUE(Server.CloseConnection());
  ASSERT_TRUE(Server.WaitForConnections(Before + 3, cDeadline));
  EXPECT_FALSE(Interface->IsConnected());
  EXPECT_EQ(Lost, 1);
  EXPECT_EQ(Log.Count(cLost), 1u);
  EXPECT_EQ(Log.Lines().size(), 2u);  // established and lost; failed attempts log nothing

  Server.SetAcceptConnections(true);
  ASSERT_TRUE(test::WaitUntil([&] { return Restored == 1; }, cDeadline));
  EXPECT_EQ(Lost, 1);
  EXPECT_EQ(Established, 1);
}

TEST_F(BusinessServerInterfaceTest, RequestsQueuedBeforeConnectOrWhileDownLeaveInOrderUnderTheNewKey) {
  Create();
  for (std::uint8_t Job : {1, 2}) ASSERT_TRUE(Access::PushCommand(*Interface, DetailsRequest(Job)));
  ConnectAndWait();
  ASSERT_TRUE(Server.WaitFor([&] { return Requests(Server.Messages(), 0).size() >= 2; }, cDeadline));

  // Down: the next key exchange waits until the test lets it go on.
  Server.SetHoldKeyExchange(true);
  ASSERT_TRUE(Server.CloseConnection());
  ASSERT_TRUE(test::WaitUntil([&] { return Lost == 1; }, cDeadline));
  ASSERT_TRUE(Server.WaitForConnections(2, cDeadline));
  EXPECT_FALSE(Interface->IsConnected());
  for (std::uint8_t Job : {3, 4, 5}) ASSERT_TRUE(Access::PushCommand(*Interface, DetailsRequest(Job)));
  Server.SetHoldKeyExchange(false);

  ASSERT_TRUE(Server.WaitFor([&] { return Requests(Server.Messages(), 1).size() >= 3; }, cDeadline));
  const auto Messages = Server.Messages();
  const auto Sent = [&](std::size_t AConnection) {
    std::vector<std::uint8_t> Jobs;
    for (const auto& Message : Requests(Messages, AConnection)) {
      EXPECT_EQ(Message.Header.Command, cmdGetPrintJobDetails);
      EXPECT_EQ(Message.Header.Size, 4u);
      EXPECT_EQ(Message.Blocks.size(), 16u);
      Jobs.push_back(Message.Payload.at(3));
    }
    return Jobs;
  };
  EXPECT_EQ(Sent(0), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(Sent(1), (std::vector<std::uint8_t>{3, 4, 5}));
  // A request under the old key would have failed the server's magic test.
  EXPECT_EQ(Server.ProtocolErrorCount(), 0u);
  const auto Keys = Server.SessionKeys();
  ASSERT_GE(Keys.size(), 2u);
  EXPECT_NE(Keys[0], Keys[1]);
}

// A server that restarts cleanly ends each connection first and reads what is
// still on its way. The client meets the closed connection a moment before it
// reports the loss; a request written in that moment waits for the next key
// exchange like one made while down. So every request arrives once, in order.
TEST_F(BusinessServerInterfaceTest, RequestsReachACleanlyRestartingServerOnceEachAndInOrder) {
  constexpr std::int32_t cRequests = 300;
  constexpr std::size_t cRestarts = 10;
  ConnectAndWait();
  std::atomic<std::int32_t> Made{0};
  {
    std::jthread Producer([&] {
      for (std::int32_t ID = 0; ID < cRequests; ++ID) {
        Interface->GetPrintJobDetails(ID);
        Made = ID + 1;
        // A steady trickle, so that requests meet every restart.
        std::this_thread::sleep_for(2ms);
      }
    });
    for (std::size_t Restart = 1; Restart <= cRestarts; ++Restart) {
      const std::int32_t Due = static_cast<std::int32_t>(Restart) * cRequests / (cRestarts + 1);
      ASSERT_TRUE(test::WaitUntil([&] { return Made >= Due; }, cDeadline));
      ASSERT_TRUE(Server.FinishConnection());
      ASSERT_TRUE(Server.WaitForKeyExchanges(Restart + 1, cDeadline));
    }
  }

  const auto Received = [&] {
    std::vector<TTestServerMessage> Details;
    for (const auto& Message : Server.Messages())
      if (Message.Header.Command == cmdGetPrintJobDetails) Details.push_back(Message);
    // In the order sent: a connection's last requests may be read after the
    // next connection's first.
    std::stable_sort(Details.begin(), Details.end(),
                     [](const auto& A, const auto& B) { return A.Connection < B.Connection; });
    std::vector<std::int32_t> IDs;
    for (const auto& Message : Details) IDs.push_back(GetInteger(Message.Payload, 0));
    return IDs;
  };
  test::WaitUntil([&] { return Received().size() >= static_cast<std::size_t>(cRequests); }, 20s);
  std::vector<std::int32_t> Expected(cRequests);
  std::iota(Expected.begin(), Expected.end(), 0);
  const std::vector<std::int32_t> IDs = Received();
  std::vector<std::int32_t> Missing;
  std::set_difference(Expected.begin(), Expected.end(), IDs.begin(), IDs.end(), std::back_inserter(Missing));
  EXPECT_EQ(IDs, Expected) << Missing.size() << " missing, the first: " << (Missing.empty() ? -1 : Missing[0]);
  EXPECT_EQ(Restored, static_cast<int>(cRestarts));
}

struct TBrokenHeaderCase {
  const char* Name;
  TTavrelClientPacketHeader Header;
  std::u16string LogText;
};

class BrokenHeaderTest : public BusinessServerInterfaceTest,
                         public ::testing::WithParamInterface<TBrokenHeaderCase> {};

TEST_P(BrokenHeaderTest, IsLoggedOnceThenTheConnectionIsDroppedAndMadeAnew) {
  ConnectAndWait();
  ASSERT_TRUE(Server.SendHeader(GetParam().Header, {}));
  ASSERT_TRUE(test::WaitUntil([&] { return Restored == 1; }, cDeadline));
  EXPECT_EQ(Lost, 1);
  EXPECT_TRUE(Server.WaitForKeyExchanges(2, cDeadline));

  std::vector<TLogLine> Errors;
  for (const auto& Line : Log.Lines())
    if (Line.IsError) Errors.push_back(Line);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].Code, 2);
  EXPECT_EQ(ToUtf8(Errors[0].Text), ToUtf8(GetParam().LogText));

  // The new connection carries messages again.
  ASSERT_TRUE(Access::PushCommand(*Interface, DetailsRequest(9)));
  ASSERT_TRUE(Server.WaitFor([&] { return Requests(Server.Messages(), 1).size() == 1; }, cDeadline));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenHeaderTest,
    ::testing::Values(
        TBrokenHeaderCase{"WrongMagic", {0xFFFFFFFF, cmdPrintJobList, 0, 0},
                          u"TTavrelClientReceiveThread.Execute --> Invalid magic. (-1) Closing connection"},
        TBrokenHeaderCase{"BigEndianHeader", {0x99067601, cmdPrintJobList, 0, 0},
                          u"TTavrelClientReceiveThread.Execute --> Invalid magic. (-1727629823) Closing connection"},
        TBrokenHeaderCase{"SizeBeyondBound", {cTavrelClientPacketMagic, cmdPreview, cMaxServerPayloadSize + 1, 4},
                          u"TTavrelClientReceiveThread.Execute --> Invalid size. (67108865) Closing connection"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(BusinessServerInterfaceTest, FullSendQueueDropsTheRequestWithCodeSevenAfterFivePushes) {
  Create();  // not connected: the send thread takes nothing
  for (std::uint8_t i = 0; i < cSendQueueDepth; ++i) ASSERT_TRUE(Access::PushCommand(*Interface, DetailsRequest(i)));

  const auto Start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Access::PushCommand(*Interface, DetailsRequest(200)));
  const auto Waited = std::chrono::steady_clock::now() - Start;
  // Five pushes of 250 ms each, never fewer.
  EXPECT_GE(Waited, 5 * cQueuePushTimeout - 10ms);
  EXPECT_EQ(Access::SendQueueCount(*Interface), cSendQueueDepth);

  const auto Lines = Log.Lines();
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_TRUE(Lines[0].IsError);
  EXPECT_EQ(Lines[0].Code, 7);
  EXPECT_EQ(ToUtf8(Lines[0].Text), "TBusinessServerInterface --> The send queue is full. CMD: (3)");
}

// The keep-alive clock stands still until a test moves it, and nothing tells
// the thread of a move: in the program the wall clock is set without a word
// to it, so the thread must find the new time by reading the clock on its own.
class TFakeClock {
public:
  TKeepAliveClock Clock() {
    return [this] {
      ++FCalls;
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(FNow.load()));
    };
  }
  // Waits until the thread has taken its start time.
  bool WaitForStart() const {
    return test::WaitUntil([&] { return FCalls >= 1; }, cDeadline);
  }
  void Move(std::chrono::milliseconds AStep) { FNow += AStep.count(); }
  // Moves the clock and waits for two more readings: the pass that read the
  // new time has then run to its end.
  bool Advance(std::chrono::milliseconds AStep) {
    Move(AStep);
    const int Start = FCalls;
    return test::WaitUntil([&] { return FCalls >= Start + 2; }, cDeadline);
  }

private:
  std::atomic<std::int64_t> FNow{1'000'000'000};
  std::atomic<int> FCalls{0};
};

TEST_F(BusinessServerInterfaceTest, KeepAliveIsQueuedOnlyWhileConnected) {
  TFakeClock Clock;
  Create();
  Interface->SetKeepAliveClock(Clock.Clock());
  Server.SetHoldKeyExchange(true);
  Interface->Connect();
  ASSERT_TRUE(Server.WaitForConnections(1, cDeadline));
  ASSERT_TRUE(Clock.WaitForStart());

  // Not connected: the keep-alive fires and queues nothing.
  ASSERT_TRUE(Clock.Advance(31s));
  EXPECT_EQ(Access::SendQueueCount(*Interface), 0u);

  Server.SetHoldKeyExchange(false);
  ASSERT_TRUE(test::WaitUntil([&] { return Established == 1; }, cDeadline));
  ASSERT_TRUE(Clock.Advance(31s));
  const auto KeepAlive = Server.WaitForCommand(cmdKeepAlive, cDeadline);
  ASSERT_TRUE(KeepAlive.has_value());
  EXPECT_EQ(KeepAlive->Header, (TTavrelClientPacketHeader{cTavrelClientPacketMagic, cmdKeepAlive, 0, 0}));
  EXPECT_TRUE(KeepAlive->Blocks.empty());  // one block, the header alone

  ASSERT_TRUE(Clock.Advance(0s));
  std::size_t KeepAlives = 0;
  for (const auto& Message : Server.Messages()) KeepAlives += Message.Header.Command == cmdKeepAlive;
  EXPECT_EQ(KeepAlives, 1u);
}

struct TClockJumpCase {
  const char* Name;
  std::chrono::milliseconds Jump;
};

class ClockJumpTest : public BusinessServerInterfaceTest, public ::testing::WithParamInterface<TClockJumpCase> {};

// The wall clock set either way by more than 30 s: the keep-alive goes out at
// the thread's next look at the clock, not once the period it was sleeping
// out has passed (31 s, far beyond the deadline).
TEST_P(ClockJumpTest, SendsTheKeepAliveAtOnce) {
  TFakeClock Clock;
  Create();
  Interface->SetKeepAliveClock(Clock.Clock());
  ConnectAndWait();
  ASSERT_TRUE(Clock.WaitForStart());
  Clock.Move(GetParam().Jump);
  const auto KeepAlive = Server.WaitForCommand(cmdKeepAlive, cDeadline);
  ASSERT_TRUE(KeepAlive.has_value());
  EXPECT_EQ(KeepAlive->Header, (TTavrelClientPacketHeader{cTavrelClientPacketMagic, cmdKeepAlive, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockJumpTest,
                         ::testing::Values(TClockJumpCase{"SetBackFortyFiveSeconds", -45s},
                                           TClockJumpCase{"SetForwardOneHour", 1h}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(BusinessServerInterfaceTest, AnIdleConnectionWritesNoLogLine) {
  ConnectAndWait();
  ASSERT_TRUE(Log.WaitForText(cEstablished));
  const std::size_t Lines = Log.Lines().size();
  // More than two header reads run out meanwhile.
  EXPECT_FALSE(Log.WaitForLineCount(Lines + 1, 2500ms));
  EXPECT_TRUE(Interface->IsConnected());
}

struct TFailedFirstExchangeCase {
  const char* Name;
  void (TTestBusinessServer::*Fault)(bool);
};

class FailedFirstExchangeTest : public BusinessServerInterfaceTest,
                                public ::testing::WithParamInterface<TFailedFirstExchangeCase> {};

TEST_P(FailedFirstExchangeTest, IsRetriedWithoutLogOrLossReportAndEndsInEstablished) {
  Create();
  Interface->SetKeyExchangeReadTimeout(200);
  (Server.*GetParam().Fault)(false);
  Interface->Connect();
  ASSERT_TRUE(Server.WaitForConnections(3, cDeadline));
  EXPECT_FALSE(Interface->IsConnected());
  EXPECT_TRUE(Log.Lines().empty());

  (Server.*GetParam().Fault)(true);
  ASSERT_TRUE(test::WaitUntil([&] { return Established == 1; }, cDeadline));
  EXPECT_EQ(Lost, 0);
  EXPECT_EQ(Restored, 0);
  EXPECT_EQ(Log.Lines().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedFirstExchangeTest,
    ::testing::Values(TFailedFirstExchangeCase{"SessionKeyNeverSent", &TTestBusinessServer::SetSendSessionKey},
                      TFailedFirstExchangeCase{"ConnectionClosedAtOnce", &TTestBusinessServer::SetAcceptConnections}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

struct TStalledServerCase {
  const char* Name;
  // Leaves the interface blocked on a server that answers no more.
  void (*Stall)(BusinessServerInterfaceTest& ATest, TTestBusinessServer& AServer);
};

class StalledServerTest : public BusinessServerInterfaceTest,
                          public ::testing::WithParamInterface<TStalledServerCase> {
public:
  void Connect() { ConnectAndWait(); }
  void StartOnly() {
    Create();
    Interface->Connect();
  }
};

TEST_P(StalledServerTest, DestructionEndsWithinTheQueueWait) {
  GetParam().Stall(*this, Server);
  const auto Start = std::chrono::steady_clock::now();
  Interface.reset();
  // The queue waits end with the stop request and a blocked read with the
  // disconnect; the bound leaves room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalledServerTest,
    ::testing::Values(
        TStalledServerCase{"IdleConnection",
                           [](BusinessServerInterfaceTest& ATest, TTestBusinessServer&) {
                             static_cast<StalledServerTest&>(ATest).Connect();
                           }},
        TStalledServerCase{"SessionKeyNeverSent",
                           [](BusinessServerInterfaceTest& ATest, TTestBusinessServer& AServer) {
                             AServer.SetHoldKeyExchange(true);
                             static_cast<StalledServerTest&>(ATest).StartOnly();
                             ASSERT_TRUE(AServer.WaitForConnections(1, cDeadline));
                           }},
        TStalledServerCase{"PayloadCutShort",
                           [](BusinessServerInterfaceTest& ATest, TTestBusinessServer& AServer) {
                             static_cast<StalledServerTest&>(ATest).Connect();
                             ASSERT_TRUE(AServer.SendHeader({cTavrelClientPacketMagic, cmdPreview, 64, 4},
                                                            TPayload(16, 0)));
                           }}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The receive thread's disconnect must end a write that blocks because the
// server reads nothing, well before the write's own stall time-out.
TEST(BusinessServerInterfaceBlockedWriteTest, ADisconnectEndsAWriteBlockedOnAServerThatReadsNothing) {
  TLogCapture Log;
  TTestBusinessServer Server(0, 16 * 1024);
  std::atomic<int> Lost{0};
  std::atomic<int> Restored{0};
  TBusinessServerInterface Interface(Server.Port());
  Interface.SetServerAddress(u"127.0.0.1");
  Interface.SetOnConnectionLost([&] { ++Lost; });
  Interface.SetOnConnectionRestored([&] { ++Restored; });
  Interface.Connect();
  ASSERT_TRUE(test::WaitUntil([&] { return Interface.IsConnected(); }, cDeadline));
  ASSERT_TRUE(Server.WaitForKeyExchanges(1, cDeadline));

  Server.SetReading(false);
  constexpr std::size_t cMessages = 12;
  for (std::size_t i = 0; i < cMessages; ++i)
    ASSERT_TRUE(Access::PushCommand(Interface, MakeCommand(cmdSetPrintJobDetails, TPayload(512 * 1024, 0x5a), 8)));
  // The send thread has taken some and now hangs in a write.
  ASSERT_TRUE(test::WaitUntil([&] { return Access::SendQueueCount(Interface) < cMessages - 1; }, cDeadline));

  ASSERT_TRUE(Server.SendHeader({0xFFFFFFFF, cmdPrintJobList, 0, 0}, {}));
  // The loss is reported only once the write has ended. Until then the server
  // must not read: that would let the write complete on its own.
  ASSERT_TRUE(test::WaitUntil([&] { return Lost == 1; }, cDeadline));
  Server.SetReading(true);
  ASSERT_TRUE(test::WaitUntil([&] { return Restored == 1; }, 20s));
  EXPECT_EQ(Log.CountContaining(u"TTavrelClientSendThread.Execute --> Exception writing TCP data: "), 1u);
  EXPECT_EQ(Log.CountContaining(u"Invalid magic. (-1)"), 1u);
}

// Frame reading, fed from a list of plain blocks.
struct TFrameCase {
  const char* Name;
  TTavrelClientPacketHeader Header;
  std::size_t BlocksAvailable;
  TMessageFrameResult Result;
  std::size_t PayloadBytes;  // handed on, the fill of the last block included
  std::size_t BlocksRead;    // header included
};

class MessageFrameTest : public ::testing::TestWithParam<TFrameCase> {};

TEST_P(MessageFrameTest, ReadsTheBlocksThatTheHeaderAnnounces) {
  const TFrameCase& Case = GetParam();
  std::size_t Read = 0;
  std::vector<std::pair<bool, std::size_t>> Calls;  // header flag and block count of each call
  const TMessageBlockSource Source = [&](std::uint8_t* ABlocks, std::size_t ACount, bool AIsHeader) {
    Calls.emplace_back(AIsHeader, ACount);
    for (std::size_t i = 0; i < ACount; ++i, ++Read) {
      TAESDataBlock Block;
      if (Read == 0) {
        Block = HeaderToBlock(Case.Header);
      } else {
        if (Read > Case.BlocksAvailable) throw ETcpReadTimeout("no more blocks");
        // The index of the block, over two bytes: runs of blocks must not
        // come out shifted or repeated.
        Block.fill(static_cast<std::uint8_t>(Read));
        Block[1] = static_cast<std::uint8_t>(Read >> 8);
      }
      std::copy(Block.begin(), Block.end(), ABlocks + 16 * i);
    }
  };
  TTavrelClientPacketHeader Header;
  TPayload Data{1, 2, 3};
  EXPECT_EQ(ReadMessageFrame(Source, Header, Data), Case.Result);
  EXPECT_EQ(Header, Case.Header);
  EXPECT_EQ(Data.size(), Case.PayloadBytes);
  EXPECT_EQ(Read, Case.BlocksRead);
  ASSERT_FALSE(Calls.empty());
  EXPECT_EQ(Calls[0], std::make_pair(true, std::size_t{1}));
  for (std::size_t i = 1; i < Calls.size(); ++i) EXPECT_FALSE(Calls[i].first) << i;
  // Block i lies at bytes 16 * i of the payload, in the order read.
  for (std::size_t i = 0; i < Data.size(); i += 16) {
    const std::size_t Index = i / 16 + 1;
    ASSERT_EQ(Data[i], static_cast<std::uint8_t>(Index)) << i;
    ASSERT_EQ(Data[i + 1], static_cast<std::uint8_t>(Index >> 8)) << i;
    ASSERT_EQ(Data[i + 15], static_cast<std::uint8_t>(Index)) << i;
  }
}

constexpr std::uint32_t cMagic = cTavrelClientPacketMagic;

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageFrameTest,
    ::testing::Values(
        TFrameCase{"NoPayload", {cMagic, 1006, 0, 0}, 0, mfrOk, 0, 1},
        TFrameCase{"TopBitMeansNoPayload", {cMagic, 1006, 0x80000000, 4}, 0, mfrOk, 0, 1},
        TFrameCase{"AllBitsMeanNoPayload", {cMagic, 1006, 0xFFFFFFFF, 4}, 0, mfrOk, 0, 1},
        TFrameCase{"OneByteReadsOneBlock", {cMagic, 1006, 1, 0}, 1, mfrOk, 16, 2},
        TFrameCase{"WholeBlocksGetNoExtraBlock", {cMagic, 1006, 32, 4}, 2, mfrOk, 32, 3},
        TFrameCase{"SeventeenBytesReadTwoBlocks", {cMagic, 1006, 17, 4}, 2, mfrOk, 32, 3},
        TFrameCase{"LargestSizeAccepted", {cMagic, 1008, cMaxServerPayloadSize, 4}, cMaxServerPayloadSize / 16, mfrOk,
                   cMaxServerPayloadSize, cMaxServerPayloadSize / 16 + 1},
        TFrameCase{"SizeBeyondBound", {cMagic, 1008, cMaxServerPayloadSize + 1, 4}, 0, mfrSizeTooLarge, 0, 1},
        TFrameCase{"WrongMagicReadsNoPayload", {0xFFFFFFFF, 1006, 16, 4}, 1, mfrInvalidMagic, 0, 1}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST(MessageFrameErrorTest, APayloadThatStopsShortRaisesTheSourceError) {
  bool HeaderRead = false;
  const TMessageBlockSource Source = [&](std::uint8_t* ABlocks, std::size_t, bool) {
    if (HeaderRead) throw ETcpReadTimeout("stalled");
    const TAESDataBlock Block = HeaderToBlock({cMagic, 1006, 48, 4});
    std::copy(Block.begin(), Block.end(), ABlocks);
    HeaderRead = true;
  };
  TTavrelClientPacketHeader Header;
  TPayload Data;
  EXPECT_THROW(ReadMessageFrame(Source, Header, Data), ETcpReadTimeout);
}

// The receive thread alone, against the test server.
class ReceiveThreadTest : public ::testing::Test {
protected:
  TLogCapture Log;
  TTestBusinessServer Server;
  TTcpClient Client;
  std::unique_ptr<TTavrelClientCommandQueue> Queue;
  std::unique_ptr<TTavrelClientReceiveThread> Thread;
  std::atomic<int> Established{0};

  void Start(std::size_t AQueueDepth, const std::u16string& AUserName = u"ann",
             const std::u16string& AComputerName = u"PC") {
    Client.SetHost("127.0.0.1");
    Client.SetPort(Server.Port());
    Client.SetConnectTimeout(cConnectTimeout);
    Queue = std::make_unique<TTavrelClientCommandQueue>(AQueueDepth, cQueuePushTimeout, cQueuePopTimeout);
    Thread = std::make_unique<TTavrelClientReceiveThread>(Client, *Queue, cBuiltInChannelKey, AUserName,
                                                          AComputerName);
    Thread->SetOnConnectionEstablished([this] { ++Established; });
    Thread->Start();
    ASSERT_TRUE(test::WaitUntil([&] { return Established == 1; }, cDeadline));
  }

  void TearDown() override { Thread.reset(); }
};

TEST_F(ReceiveThreadTest, RegistersWithTheComputerAndLoginNameByteForByte) {
  Start(10, u"ann", u"PC");
  const auto Register = Server.WaitForCommand(cmdRegisterClient, cDeadline);
  ASSERT_TRUE(Register.has_value());
  EXPECT_EQ(Register->Header, (TTavrelClientPacketHeader{cTavrelClientPacketMagic, 1, 22, 12}));
  const TPayload Expected = {0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 6, 0x50, 0, 0x43, 0, 0x61, 0, 0x6E, 0, 0x6E, 0,
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Register->Blocks, Expected);
}

struct THandedOnCase {
  const char* Name;
  std::uint32_t Size;
  std::size_t PayloadBlocks;  // blocks sent after the header
  std::size_t Handed;         // bytes handed on
};

class ReceiveThreadHandOnTest : public ReceiveThreadTest, public ::testing::WithParamInterface<THandedOnCase> {};

TEST_P(ReceiveThreadHandOnTest, QueuesTheHeaderAndTheWholeBlocks) {
  Start(10);
  const THandedOnCase& Case = GetParam();
  TPayload Payload(Case.PayloadBlocks * 16);
  // No short period, so that a block or a run of blocks out of place shows.
  for (std::size_t i = 0; i < Payload.size(); ++i)
    Payload[i] = static_cast<std::uint8_t>((i + 1) ^ (i >> 8) ^ (i >> 16));
  const TTavrelClientPacketHeader Header{cTavrelClientPacketMagic, cmdPrintJobList, Case.Size, 4};
  ASSERT_TRUE(Server.SendHeader(Header, Payload));
  // A second message shows that the stream stayed in step.
  ASSERT_TRUE(Server.SendMessage(cmdPrintJobDetailsRequired, {0, 0, 0, 42}, 4));

  auto First = Queue->PopWithin(cDeadline);
  ASSERT_TRUE(First.has_value());
  EXPECT_EQ((*First)->CommandHeader(), Header);
  EXPECT_EQ((*First)->Data(), TPayload(Payload.begin(), Payload.begin() + static_cast<std::ptrdiff_t>(Case.Handed)));
  auto Second = Queue->PopWithin(cDeadline);
  ASSERT_TRUE(Second.has_value());
  EXPECT_EQ((*Second)->CommandHeader().Command, cmdPrintJobDetailsRequired);
  EXPECT_EQ((*Second)->Data().size(), 16u);
  EXPECT_EQ((*Second)->Data()[3], 42);
  EXPECT_TRUE(Log.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveThreadHandOnTest,
                         ::testing::Values(THandedOnCase{"SizeZero", 0, 0, 0},
                                           THandedOnCase{"SizeWithTopBit", 0x80000000, 0, 0},
                                           THandedOnCase{"SizeOne", 1, 1, 16},
                                           THandedOnCase{"SizeTwenty", 20, 2, 32},
                                           // Read in many runs, past the first megabyte's reservation.
                                           THandedOnCase{"ThreeMegabytes", 3 * 1048576 + 5, 3 * 65536 + 1,
                                                         3 * 1048576 + 16}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(ReceiveThreadTest, AFullReceiveQueueDropsTheMessageWithCodeSevenAndReadsOn) {
  Start(1);
  for (std::uint8_t Job : {1, 2, 3}) ASSERT_TRUE(Server.SendMessage(cmdPrintJobDetailsRequired, {0, 0, 0, Job}, 4));

  ASSERT_TRUE(Log.WaitForText(
      u"TSpoolerInterface --> System load is too high! The receive queue is full. CMD: (1005)"));
  auto First = Queue->PopWithin(cDeadline);
  ASSERT_TRUE(First.has_value());
  EXPECT_EQ((*First)->Data()[3], 1);
  // The second message was lost; the third one goes in once there is room.
  auto Next = Queue->PopWithin(cDeadline);
  ASSERT_TRUE(Next.has_value());
  EXPECT_EQ((*Next)->Data()[3], 3);

  const auto Lines = Log.Lines();
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0].Code, 7);
  EXPECT_TRUE(Lines[0].IsError);
}

// The send thread alone, on a raw loopback connection.
class SendThreadTest : public ::testing::Test {
protected:
  TLogCapture Log;
  test::TLoopbackListener Listener;
  TTcpClient Client;
  TTavrelClientCommandQueue Queue{10, cQueuePushTimeout, cQueuePopTimeout};
  std::unique_ptr<TTavrelClientSendThread> Thread;
  const TAESDataBlock KeyOne{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const TAESDataBlock KeyTwo{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};

  void SetUp() override {
    Client.SetHost("127.0.0.1");
    Client.SetPort(Listener.Port());
    Thread = std::make_unique<TTavrelClientSendThread>(Client, Queue);
  }
  void TearDown() override { Thread.reset(); }

  test::TLoopbackPeer Reconnect() {
    Client.Connect();
    return Listener.Accept();
  }

  static TTavrelClientPacketHeader ReadHeader(test::TLoopbackPeer& APeer, const TAESDataBlock& AKey) {
    const auto Bytes = APeer.Receive(16);
    TAESDataBlock Block{};
    std::copy(Bytes.begin(), Bytes.end(), Block.begin());
    TTavrelIPCrypt().CryptBlock(cmDecrypt, Block, AKey);
    return HeaderFromBlock(Block);
  }

  // A request without payload (a single block); its Size field tells the
  // requests apart.
  void Push(std::uint8_t AMark) {
    auto Command = std::make_unique<TTavrelClientCommand>();
    Command->SetCommandHeader({cTavrelClientPacketMagic, cmdGetPrintJobList, AMark, 0});
    ASSERT_TRUE(Queue.Push(Command));
  }
};

TEST_F(SendThreadTest, ARequestTakenJustBeforeALossWaitsForTheNextKeyExchange) {
  auto First = Reconnect();
  Thread->SetSessionKey(KeyOne);
  Thread->SetConnected(true);
  Thread->Start();
  Push(1);
  EXPECT_EQ(ReadHeader(First, KeyOne).Size, 1u);

  // The thread now waits in the queue; the connection is lost and made anew.
  Thread->SetConnected(false);
  auto Second = Reconnect();
  Push(2);
  // Normally the waiting thread takes the request at once and must hold it;
  // if it came round to its connected test first, it leaves it queued.
  test::WaitUntil([&] { return Queue.Count() == 0; }, 1s);
  EXPECT_FALSE(test::WaitUntil([&] { return Second.Pending() > 0; }, 300ms));

  Thread->SetSessionKey(KeyTwo);
  Thread->SetConnected(true);
  const auto Header = ReadHeader(Second, KeyTwo);
  EXPECT_EQ(Header.Magic, cTavrelClientPacketMagic);
  EXPECT_EQ(Header.Size, 2u);
  EXPECT_EQ(First.Pending(), 0u);
  EXPECT_TRUE(Log.Lines().empty());
}

// The connection is gone before the receive thread has said so: the request
// that meets it waits, without a log line, and leaves first after the next
// key exchange, before those queued behind it.
TEST_F(SendThreadTest, ARequestThatFindsTheConnectionClosedWaitsForTheNextKeyExchange) {
  auto First = Reconnect();
  Thread->SetSessionKey(KeyOne);
  Thread->SetConnected(true);
  Thread->Start();
  Client.Disconnect();
  Push(1);
  ASSERT_TRUE(test::WaitUntil([&] { return !Thread->Connected(); }, cDeadline));
  Push(2);
  EXPECT_FALSE(test::WaitUntil([&] { return Queue.Count() == 0; }, 300ms));

  auto Second = Reconnect();
  Thread->SetSessionKey(KeyTwo);
  Thread->SetConnected(true);
  EXPECT_EQ(ReadHeader(Second, KeyTwo).Size, 1u);
  EXPECT_EQ(ReadHeader(Second, KeyTwo).Size, 2u);
  EXPECT_EQ(First.Pending(), 0u);
  EXPECT_TRUE(Log.Lines().empty());
}

TEST(ConsumerThreadTest, ADispatcherThatRaisesIsLoggedAndTheNextMessageDispatched) {
  TLogCapture Log;
  TTavrelClientCommandQueue Queue(10, cQueuePushTimeout, cQueuePopTimeout);
  std::mutex Lock;  // guards Seen
  std::vector<std::uint32_t> Seen;
  {
    TTavrelClientCommandConsumerThread Thread(Queue);
    Thread.SetOnCommandReceived([&](const TTavrelClientPacketHeader& AHeader, const TPayload&) {
      {
        std::scoped_lock Guard(Lock);
        Seen.push_back(AHeader.Command);
      }
      if (AHeader.Command == cmdPrintJobList) throw ERangeError("count below zero");
    });
    for (std::uint32_t Command : {cmdPrintJobList, cmdPreview}) {
      auto Item = MakeCommand(Command);
      ASSERT_TRUE(Queue.Push(Item));
    }
    Thread.Start();
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          std::scoped_lock Guard(Lock);
          return Seen.size() == 2;
        },
        cDeadline));
  }
  EXPECT_EQ(Seen, (std::vector<std::uint32_t>{cmdPrintJobList, cmdPreview}));
  const auto Lines = Log.Lines();
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_EQ(Lines[0].Code, 2);
  EXPECT_EQ(ToUtf8(Lines[0].Text), "TTavrelClientCommandConsumerThread.Execute --> Exception: count below zero");
}

struct TKeepAliveStep {
  std::int64_t AdvanceMs;
  int FiringsAfter;
};

struct TKeepAliveCase {
  const char* Name;
  std::vector<TKeepAliveStep> Steps;
};

class KeepAliveThreadTest : public ::testing::TestWithParam<TKeepAliveCase> {};

TEST_P(KeepAliveThreadTest, FiresOnceMoreThanThirtyWholeSecondsHavePassed) {
  TFakeClock Clock;
  std::atomic<int> Firings{0};
  TTavrelClientKeepAliveThread Thread;
  EXPECT_EQ(Thread.Priority(), 6);
  Thread.SetClock(Clock.Clock());
  Thread.SetOnKeepAlive([&] { ++Firings; });
  Thread.Start();
  ASSERT_TRUE(Clock.WaitForStart());
  for (const auto& Step : GetParam().Steps) {
    ASSERT_TRUE(Clock.Advance(std::chrono::milliseconds(Step.AdvanceMs)));
    EXPECT_EQ(Firings, Step.FiringsAfter) << "after advancing " << Step.AdvanceMs << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepAliveThreadTest,
    ::testing::Values(TKeepAliveCase{"JustShortOfThirtyOneSeconds", {{30999, 0}, {1, 1}}},
                      TKeepAliveCase{"PeriodCountsFromTheLastFiring", {{31000, 1}, {30999, 1}, {1, 2}}},
                      TKeepAliveCase{"ClockSetBack", {{-31000, 1}}},
                      TKeepAliveCase{"ClockJumpsForward", {{3600000, 1}, {1000, 1}}}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Between passes the thread sleeps until the keep-alive is due by its clock,
// and then fires without being woken. Its clock here runs with the real one,
// but from the first pass on it is 30.8 s ahead of the start time.
TEST(KeepAliveThreadDueTest, FiresWhenItsSleepRunsOutWithoutAWakeUp) {
  std::atomic<int> Readings{0};
  std::atomic<int> Firings{0};
  TTavrelClientKeepAliveThread Thread;
  Thread.SetClock([&] { return std::chrono::system_clock::now() + (Readings++ > 0 ? 30800ms : 0ms); });
  Thread.SetOnKeepAlive([&] { ++Firings; });
  Thread.Start();
  EXPECT_TRUE(test::WaitUntil([&] { return Firings == 1; }, cDeadline));
}

}  // namespace
}  // namespace tavrel
