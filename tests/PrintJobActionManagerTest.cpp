/*
 * Tests the print-job action manager against a test business server and against server events
 * raised by hand. ManagerTest gives each test a settings file in a temporary folder, a test server
 * on a free port, and an unstarted manager that reads the time from a TFakeClock. Wire tests call
 * Connect, which starts the manager and waits until the connection is established and handled. The
 * other tests call the interface's registered handlers on the test thread, usually holding the
 * action guard so that the reaction thread cannot send and remove handled actions meanwhile.
 * TBusinessServerInterfaceTestAccess reaches the interface's private send and receive queues.
 */
#include "PrintJobActionManager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "DemoServer.h"
#include "TestBusinessServer.h"
#include "TextConv.h"

namespace tavrel {

// Reaches the server interface's queues from the tests.
class TBusinessServerInterfaceTestAccess {
public:
  // Lets FullSendQueueTest watch the private send queue fill up to cSendQueueDepth.
  static std::size_t SendQueueCount(const TBusinessServerInterface& AInterface) {
    return AInterface.FSendQueue->Count();
  }
  // Queues a server message as if the receive thread had just read it.
  static void Receive(TBusinessServerInterface& AInterface, const TServerMessage& AMessage) {
    // The header keeps the unpadded payload size, and the data is padded as a received packet
    // would be. An ASSERT failure here returns from this helper only, so the caller goes on.
    auto Command = std::make_unique<TTavrelClientCommand>();
    Command->SetCommandHeader({cTavrelClientPacketMagic, AMessage.Command,
                               static_cast<std::uint32_t>(AMessage.Payload.size()), AMessage.HeaderSize});
    TPayload Blocks = AMessage.Payload;
    // Rounds the size up to a whole number of 16-byte blocks, filled with zeros: a job list of 150
    // IDs is 604 bytes, and (604 + 15) / 16 * 16 gives 608.
    Blocks.resize((Blocks.size() + 15) / 16 * 16, 0);
    Command->SetData(std::move(Blocks));
    ASSERT_TRUE(AInterface.FReceiveQueue->Push(Command));
  }
};

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The default bound for every wait on the manager, the server or a condition.
constexpr auto cWait = 10s;

// Polls every 5 ms. The condition is checked before the deadline, so a condition that already
// holds returns true at once, even with a zero timeout. Returns false only once the deadline has
// passed while the condition is still false.
template <typename TCondition>
bool WaitUntil(TCondition ACondition, std::chrono::milliseconds ATimeout = cWait) {
  const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Reads the whole file as raw bytes, so two readings can be compared byte for byte. A file that
// cannot be opened reads as empty.
std::string ReadBytes(const fs::path& APath) {
  std::ifstream File(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// A wall clock the test sets by hand; with a step, every reading moves it on.
class TFakeClock {
public:
  // fetch_add returns the old count and adds the step, so the result is the new count. With Set(0)
  // and SetStep(1000), the first reading is base + 1000 ms and the second base + 2000 ms. With a
  // step of 0, every reading gives the value last set.
  std::chrono::system_clock::time_point Now() {
    return FBase + std::chrono::milliseconds(FMilliseconds.fetch_add(FStep.load()) + FStep.load());
  }
  void Set(std::int64_t AMilliseconds) { FMilliseconds.store(AMilliseconds); }
  void SetStep(std::int64_t AMilliseconds) { FStep.store(AMilliseconds); }

private:
  // A fixed base keeps every reading the same from run to run. Tests move only the offset from it.
  const std::chrono::system_clock::time_point FBase = std::chrono::system_clock::from_time_t(1700000000);
  std::atomic<std::int64_t> FMilliseconds{0};
  std::atomic<std::int64_t> FStep{0};
};

// Copies the name one character at a time into the fixed-size ShortName and cuts it at that size.
// Places the name does not reach keep the value they had in a default-built record.
TTavrelClientCostcenter CostCenter(std::int32_t AID, std::u16string_view AName) {
  TTavrelClientCostcenter Result;
  Result.CostCenterID = AID;
  for (std::size_t Index = 0; Index < AName.size() && Index < Result.ShortName.size(); ++Index)
    Result.ShortName[Index] = AName[Index];
  return Result;
}

// The layout is a count and then the IDs, 4 bytes each. For {7, 9} that is 12 bytes: 2 at offset
// 0, 7 at 4 and 9 at 8.
TPayload JobListPayload(const std::vector<std::int32_t>& AIds) {
  TPayload Payload(4 + 4 * AIds.size());
  SetInteger(Payload, 0, static_cast<std::int32_t>(AIds.size()));
  for (std::size_t Index = 0; Index < AIds.size(); ++Index)
    SetInteger(Payload, 4 + 4 * Index, AIds[Index]);
  return Payload;
}

// A four-byte payload that holds only the job ID.
TPayload DetailsRequiredPayload(std::int32_t AID) {
  TPayload Payload(4);
  SetInteger(Payload, 0, AID);
  return Payload;
}

// Lists the IDs of every action in list order, including actions that the window's view leaves
// out.
std::vector<std::int32_t> ActionIds(TPrintJobActions& AList) {
  std::vector<std::int32_t> Result;
  for (std::int32_t Index = 0; Index < AList.Count(); ++Index) Result.push_back(AList[Index]->PrintJobID());
  return Result;
}

// A manager on its own, with its settings file in a folder of the test's own
// (the tests of this program run in parallel processes) and a test business
// server on a free port. The manager is created unstarted; wire tests call
// Connect.
class ManagerTest : public testing::Test {
protected:
  // The connection log hook is replaced by one that does nothing. The server is given port 0, and
  // the manager is built from it on the port the server reports.
  void SetUp() override {
    SetConnectionLogHook([](bool, std::int32_t, const std::u16string&) {});
    std::string Template = (fs::temp_directory_path() / "tavrel-manager-XXXXXX").string();
    // mkdtemp writes the unique name into Template's own buffer, so FFolder is taken from Template
    // only after this call.
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    FFolder = Template;
    FSettings = std::make_unique<TTavrelClientSettings>(FromUtf8(SettingsFile().string()));
    FServer = std::make_unique<TTestBusinessServer>(0);
    // The clock lambda captures this, so every time reading the manager makes goes through FClock.
    FManager = std::make_unique<TPrintJobActionManager>(*FSettings, FServer->Port(), [this] { return FClock.Now(); });
  }
  // The manager goes first, before the test server it talks to and the settings object it was
  // built from.
  void TearDown() override {
    FManager.reset();
    FServer.reset();
    FSettings.reset();
    // Clears the log hook again, so tests without a fixture start without the do-nothing hook.
    SetConnectionLogHook(nullptr);
    std::error_code Error;
    // Uses the error_code overload, so a folder that cannot be removed does not throw out of
    // TearDown.
    fs::remove_all(FFolder, Error);
  }

  fs::path SettingsFile() const { return FFolder / "tavrelclient.ini"; }
  // The interface whose registered handlers the tests call by hand to stand in for server events.
  TBusinessServerInterface& Server() { return FManager->BusinessServerInterface(); }

  // Returns once the manager has handled the established connection too: that
  // handling ends a refresh under way, so a test that starts one earlier races it.
  void Connect() {
    // Any handler set before this call is kept and runs first. FEstablished is set only after it
    // returns, so the wait below also covers the manager's own handling. Each ASSERT returns from
    // Connect only.
    FManager->SetOnConnectionEstablished([this, Previous = FManager->OnConnectionEstablished()] {
      if (Previous) Previous();
      FEstablished.store(true);
    });
    FManager->Start();
    ASSERT_TRUE(FServer->WaitForKeyExchanges(1, cWait));
    ASSERT_TRUE(WaitUntil([this] { return Server().IsConnected() && FEstablished.load(); }));
  }

  // Keeps the server's messages that carry ACommand, in the order Messages() lists them.
  std::vector<TTestServerMessage> Received(std::uint32_t ACommand) const {
    std::vector<TTestServerMessage> Result;
    for (TTestServerMessage& Message : FServer->Messages())
      if (Message.Header.Command == ACommand) Result.push_back(std::move(Message));
    return Result;
  }
  // Gives the job ID of each detail request in order, repeats included, so tests can count
  // requests that were sent again.
  std::vector<std::int32_t> DetailRequests() const {
    std::vector<std::int32_t> Result;
    for (const TTestServerMessage& Message : Received(cmdGetPrintJobDetails))
      Result.push_back(GetInteger(Message.Payload, 0));
    return Result;
  }

  // Sends the details of job AID, as a server answers a detail request.
  bool SendDetails(std::int32_t AID) {
    // Builds the same details every time, apart from the job ID. Returns whether the server could
    // send them.
    const TServerMessage Details =
        JobDetailsMessage({AID, 0, u"job.pdf", u"Floor 1", u"waiting", u"12.12.2026 09:00", u"0.40 EUR", u"A4"});
    return FServer->SendMessage(Details.Command, Details.Payload, Details.HeaderSize);
  }
  // The number of actions the window would list.
  std::int32_t Shown() {
    // Counts the view returned by GetActions, not the whole list. For example, after details
    // arrive for job 7 alone, the view holds one action while the list holds jobs 7 and 9.
    auto Guard = FManager->LockActions();
    return FManager->PrintJobActions().GetActions()->Count();
  }

  // Adds an action to the list as the window and the manager would.
  TPrintJobAction& AddAction(std::int32_t AID, TPopupMessageType AType, bool AComplete = true) {
    // Several tests call this while already holding a guard, so the same thread takes LockActions
    // a second time.
    auto Guard = FManager->LockActions();
    auto Action = std::make_unique<TPrintJobAction>();
    Action->SetPrintJobID(AID);
    Action->SetMessageType(AType);
    Action->SetDetailsComplete(AComplete);
    // The reference is taken before the list takes ownership. It stays valid only while the action
    // stays in the list, which is why tests set Handled last or do all their work under the guard.
    TPrintJobAction& Result = *Action;
    FManager->PrintJobActions().Add(std::move(Action));
    return Result;
  }

  fs::path FFolder;
  // Declared before FManager, so it outlives the manager whose clock lambda reads it.
  TFakeClock FClock;
  // Atomic because the connection handler that sets it runs on the interface's thread, while
  // Connect polls it from the test thread.
  std::atomic<bool> FEstablished{false};
  std::unique_ptr<TTavrelClientSettings> FSettings;
  std::unique_ptr<TTestBusinessServer> FServer;
  std::unique_ptr<TPrintJobActionManager> FManager;
};

TEST(ValueInTest, FindsAValueInTheArray) {
  const std::vector<std::int32_t> Values{4, -1, 9};
  EXPECT_TRUE(ValueIn(9, Values));
  EXPECT_TRUE(ValueIn(-1, Values));
  EXPECT_FALSE(ValueIn(5, Values));
  // An empty array contains nothing, not even 0.
  EXPECT_FALSE(ValueIn(0, {}));
}

// The manager registers a handler for every interface event except the job code. A new settings
// file gives the address 127.0.0.1.
TEST_F(ManagerTest, RegistersEveryServerEventButTheJobCode) {
  EXPECT_TRUE(Server().OnSimplePopup() && Server().OnPrintJobMessageAction() && Server().OnPrintJobDetails() &&
              Server().OnCostCenterList() && Server().OnPrintJobDetailsRequired() && Server().OnPrintJobList() &&
              Server().OnCustomization() && Server().OnPreview() && Server().OnUserDetailsRequired() &&
              Server().OnCustomerInfo() && Server().OnConnectionEstablished() && Server().OnConnectionLost() &&
              Server().OnConnectionRestored());
  EXPECT_FALSE(Server().OnJobCode());
  EXPECT_EQ(Server().ServerAddress(), u"127.0.0.1");
}

// Held lists the actions that exist before the list arrives, and HeldHandled marks them all
// handled or none. Expected is the order of IDs left after Incoming is handled.
struct TJobListCase {
  const char* Name;
  std::vector<std::int32_t> Held;
  bool HeldHandled;
  std::vector<std::int32_t> Incoming;
  std::vector<std::int32_t> Expected;
};

void PrintTo(const TJobListCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

class JobListTest : public ManagerTest, public testing::WithParamInterface<TJobListCase> {};

// The guard is held throughout, as the window does, so that the reaction
// thread cannot send and remove handled actions meanwhile.
TEST_P(JobListTest, FollowsTheServersJobList) {
  const TJobListCase& Case = GetParam();
  // Starts a refresh, so the test can check that the job list ends it.
  ASSERT_TRUE(FManager->RefreshData(false));
  ASSERT_TRUE(FManager->WaitingForRefresh());
  auto Guard = FManager->LockActions();
  for (std::int32_t ID : Case.Held) AddAction(ID, pmtCostCenter).SetHandled(Case.HeldHandled);
  // Calls the handler directly on this thread, inside the guard taken above.
  Server().OnPrintJobList()(Case.Incoming);
  EXPECT_EQ(ActionIds(FManager->PrintJobActions()), Case.Expected);
  EXPECT_FALSE(FManager->WaitingForRefresh());
  // Each action made from the list starts as an optional cost-center action whose details are
  // still missing.
  for (std::int32_t Index = 0; Index < FManager->PrintJobActions().Count(); ++Index) {
    const TPrintJobAction* Action = FManager->PrintJobActions()[Index];
    if (ValueIn(Action->PrintJobID(), Case.Held)) continue;
    EXPECT_EQ(Action->MessageType(), pmtCostCenter);
    EXPECT_FALSE(Action->Mandatory());
    EXPECT_FALSE(Action->DetailsComplete());
  }
}

// Held jobs missing from the list leave, even handled ones. Known jobs keep their place, and new
// ones are appended in list order: {7, 9} with {9, 3, 7} gives {7, 9, 3}. A repeated ID makes only
// one action.
INSTANTIATE_TEST_SUITE_P(
    Lists, JobListTest,
    testing::Values(TJobListCase{"NewIdsInOrder", {}, false, {7, 9}, {7, 9}},
                    TJobListCase{"TwoAdjacentLeave", {5, 7, 9}, false, {9}, {9}},
                    TJobListCase{"MiddleLeaves", {5, 7, 9}, false, {5, 9}, {5, 9}},
                    TJobListCase{"EmptyListEmptiesHandledToo", {5, 7, 9}, true, {}, {}},
                    TJobListCase{"KnownIdsStayNewAppended", {7, 9}, false, {9, 3, 7}, {7, 9, 3}},
                    TJobListCase{"RepeatedIdGivesOneAction", {}, false, {4, 4}, {4}}),
    [](const testing::TestParamInfo<TJobListCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(ManagerTest, JobListOnTheWireRequestsDetailsOfNewJobsAndOfThoseStillWithout) {
  Connect();
  // Waits out the job list request sent on connecting, so the refresh below starts on its own.
  ASSERT_TRUE(FServer->WaitForCommand(cmdGetPrintJobList, cWait).has_value());
  ASSERT_TRUE(FManager->RefreshData(false));
  // Both jobs are new, so both need details: two requests, for 7 and then 9.
  ASSERT_TRUE(FServer->SendMessage(cmdPrintJobList, JobListPayload({7, 9}), 4));
  ASSERT_TRUE(WaitUntil([this] { return DetailRequests().size() >= 2; }));
  EXPECT_EQ(DetailRequests(), (std::vector<std::int32_t>{7, 9}));
  EXPECT_TRUE(WaitUntil([this] { return !FManager->WaitingForRefresh(); }));
  // Only job 7 gets its details, so job 9 is still without them when the same list comes again.
  ASSERT_TRUE(SendDetails(7));
  ASSERT_TRUE(WaitUntil([this] { return Shown() == 1; }));

  // The same list again asks only for the details still missing; the demand
  // for job 11 that follows it shows that the list has been handled.
  ASSERT_TRUE(FServer->SendMessage(cmdPrintJobList, JobListPayload({7, 9}), 4));
  ASSERT_TRUE(FServer->SendMessage(cmdPrintJobDetailsRequired, DetailsRequiredPayload(11), 4));
  ASSERT_TRUE(WaitUntil([this] { return DetailRequests().size() >= 4; }));
  // Job 7 is complete and is not asked for again. Job 9 is asked for a second time, and the demand
  // adds 11.
  EXPECT_EQ(DetailRequests(), (std::vector<std::int32_t>{7, 9, 9, 11}));
  auto Guard = FManager->LockActions();
  EXPECT_EQ(ActionIds(FManager->PrintJobActions()), (std::vector<std::int32_t>{7, 9, 11}));
  // The action that the demand made for job 11 is mandatory, unlike the ones made from the list.
  EXPECT_TRUE(FManager->PrintJobActions()[2]->Mandatory());
}

// Details lost on the way (here the replies for the last 50 of 150 new jobs
// go down with the connection) are asked for again by the next job list, once
// each, so that every job reaches the window.
TEST_F(ManagerTest, EveryJobListAsksAgainForDetailsStillMissing) {
  Connect();
  std::vector<std::int32_t> IDs(150);
  // Jobs 1000 to 1149.
  std::iota(IDs.begin(), IDs.end(), 1000);
  ASSERT_TRUE(FServer->SendMessage(cmdPrintJobList, JobListPayload(IDs), 4));
  ASSERT_TRUE(WaitUntil([this] { return DetailRequests().size() >= 150; }));
  for (std::size_t Index = 0; Index < 100; ++Index) ASSERT_TRUE(SendDetails(IDs[Index]));
  ASSERT_TRUE(WaitUntil([this] { return Shown() == 100; }));

  // The server still accepts connections, so the interface connects again. The second key exchange
  // shows that it has.
  ASSERT_TRUE(FServer->CloseConnection());
  ASSERT_TRUE(FServer->WaitForKeyExchanges(2, cWait));
  ASSERT_TRUE(FServer->SendMessage(cmdPrintJobList, JobListPayload(IDs), 4));
  ASSERT_TRUE(WaitUntil([this] { return DetailRequests().size() >= 200; }));
  const std::vector<std::int32_t> Requested = DetailRequests();
  // The 50 requests after the first 150 must be jobs 1100 to 1149, in list order, and each only
  // once.
  EXPECT_EQ(std::vector<std::int32_t>(Requested.begin() + 150, Requested.end()),
            std::vector<std::int32_t>(IDs.begin() + 100, IDs.end()));
  for (std::size_t Index = 100; Index < IDs.size(); ++Index) ASSERT_TRUE(SendDetails(IDs[Index]));
  EXPECT_TRUE(WaitUntil([this] { return Shown() == 150; })) << Shown() << " of 150 jobs shown";

  // Complete now: the same list again asks for nothing; the demand for job 11
  // behind it shows that the list has been handled.
  ASSERT_TRUE(FServer->SendMessage(cmdPrintJobList, JobListPayload(IDs), 4));
  ASSERT_TRUE(FServer->SendMessage(cmdPrintJobDetailsRequired, DetailsRequiredPayload(11), 4));
  ASSERT_TRUE(WaitUntil([this] { return DetailRequests().size() >= 201; }));
  EXPECT_EQ(DetailRequests().back(), 11);
  // Exactly 201 requests means that the third list asked for nothing.
  EXPECT_EQ(DetailRequests().size(), 201u);
}

// Job 4 has two actions. Its details complete the first and leave the second empty, and details
// for job 5, which has no action, add none.
TEST_F(ManagerTest, DetailsFillTheFirstActionOfTheirJobOnly) {
  auto Guard = FManager->LockActions();
  TPrintJobAction& First = AddAction(4, pmtCostCenter, false);
  TPrintJobAction& Second = AddAction(4, pmtAccept, false);
  First.SetCostCenterID(99);  // a choice not sent yet is replaced
  Server().OnPrintJobDetails()(4, 12, u"doc", u"printer", u"status", u"submitted", u"1.20", u"2 pages");
  EXPECT_TRUE(First.DetailsComplete());
  // The cost center from the details, 12, replaces the unsent choice of 99.
  EXPECT_EQ(First.CostCenterID(), 12);
  EXPECT_EQ(First.DocumentName(), u"doc");
  EXPECT_EQ(First.PrinterName(), u"printer");
  EXPECT_EQ(First.Status(), u"status");
  EXPECT_EQ(First.Submitted(), u"submitted");
  EXPECT_EQ(First.Price(), u"1.20");
  EXPECT_EQ(First.PaperItems(), u"2 pages");
  EXPECT_FALSE(Second.DetailsComplete());
  EXPECT_EQ(Second.DocumentName(), u"");

  Server().OnPrintJobDetails()(5, 1, u"other", u"", u"", u"", u"", u"");
  EXPECT_EQ(FManager->PrintJobActions().Count(), 2);
  EXPECT_EQ(First.DocumentName(), u"doc");
}

// A demand for a job that already has an action changes nothing. The repeated user-details demand
// keeps its first document name.
TEST_F(ManagerTest, DemandsCreateActionsOnlyForJobsWithoutOne) {
  auto Guard = FManager->LockActions();
  TPrintJobActions& List = FManager->PrintJobActions();

  Server().OnUserDetailsRequired()(3, u"report.pdf");
  Server().OnUserDetailsRequired()(3, u"again.pdf");
  ASSERT_EQ(List.Count(), 1);
  EXPECT_EQ(List[0]->MessageText(), u"Please provide user details");
  EXPECT_EQ(List[0]->MessageType(), pmtEnterUserDetails);
  EXPECT_EQ(List[0]->DocumentName(), u"report.pdf");
  EXPECT_TRUE(List[0]->Mandatory());
  EXPECT_TRUE(List[0]->DetailsComplete());
  // GetAction returns the action to show, here the only one.
  EXPECT_EQ(List.GetAction(), List[0]);

  Server().OnPrintJobDetailsRequired()(3);
  Server().OnPrintJobDetailsRequired()(8);
  ASSERT_EQ(List.Count(), 2);
  EXPECT_EQ(List[1]->PrintJobID(), 8);
  EXPECT_EQ(List[1]->MessageType(), pmtCostCenter);
  EXPECT_TRUE(List[1]->Mandatory());
  EXPECT_FALSE(List[1]->DetailsComplete());
}

// The job list makes action 0 for job 6, and the message makes a mandatory action 1 for the same
// job. Once the details complete job 6, only the first action of that job appears in the view.
TEST_F(ManagerTest, MessageForAJobWithAnActionAddsOneThatIsNeverShownBesideIt) {
  auto Guard = FManager->LockActions();
  TPrintJobActions& List = FManager->PrintJobActions();
  Server().OnPrintJobList()({6});
  Server().OnPrintJobMessageAction()(6, u"Accept the price?", pmtAccceptDecline);
  ASSERT_EQ(List.Count(), 2);
  EXPECT_EQ(List[1]->MessageText(), u"Accept the price?");
  EXPECT_EQ(List[1]->MessageType(), pmtAccceptDecline);
  EXPECT_TRUE(List[1]->Mandatory());
  Server().OnPrintJobDetails()(6, 0, u"doc", u"", u"", u"", u"", u"");
  const std::unique_ptr<TPrintJobActions> View = List.GetActions();
  ASSERT_EQ(View->Count(), 1);
  EXPECT_EQ((*View)[0], List[0]);
}

// A question about a job that already has an action waits behind it: once the
// user has answered that action, the question gets its details, is shown, and
// its own answer reaches the server.
TEST_F(ManagerTest, AQuestionBehindAnotherActionOfItsJobIsShownOnceThatOneIsAnswered) {
  const std::u16string Question = u"Print this in colour?";
  Connect();
  // Job 2 gets an action from the list, and its details make it shown.
  ASSERT_TRUE(FServer->SendMessage(cmdPrintJobList, JobListPayload({2}), 4));
  ASSERT_TRUE(WaitUntil([this] { return DetailRequests().size() >= 1; }));
  ASSERT_TRUE(SendDetails(2));
  ASSERT_TRUE(WaitUntil([this] { return Shown() == 1; }));
  const TServerMessage Message = PrintJobMessageActionMessage({2, pmtAccceptDecline, Question});
  ASSERT_TRUE(FServer->SendMessage(Message.Command, Message.Payload, Message.HeaderSize));
  // The question makes a second action for job 2 and a second detail request.
  ASSERT_TRUE(WaitUntil([this] { return DetailRequests().size() >= 2; }));
  // Details fill only the first action of a job, so these go to the cost-center action and the
  // question is still without its details.
  ASSERT_TRUE(SendDetails(2));

  // The user answers the job's first action, as the window does.
  {
    auto Guard = FManager->LockActions();
    ASSERT_EQ(FManager->PrintJobActions().Count(), 2);
    // FindByPrintJobID returns the first action of job 2, which the assert shows is the
    // cost-center action. Handled is set last, under the guard.
    TPrintJobAction* First = FManager->PrintJobActions().FindByPrintJobID(2);
    ASSERT_EQ(First->MessageType(), pmtCostCenter);
    First->SetCostCenterID(7);
    First->SetAnswer(pmrCostCenter);
    First->SetHandled(true);
  }
  // Once the cost-center answer has gone out and its action has been removed, the question is
  // first for its job and asks for its details again: a third request.
  ASSERT_TRUE(FServer->WaitForCommand(cmdSetPrintJobDetails, cWait).has_value());
  ASSERT_TRUE(WaitUntil([this] { return DetailRequests().size() >= 3; })) << "the question's details were not asked for";
  ASSERT_TRUE(SendDetails(2));
  // The guard is taken inside each poll and let go again, so the manager's threads can go on
  // between polls.
  ASSERT_TRUE(WaitUntil([&] {
    auto Guard = FManager->LockActions();
    const TPrintJobAction* Action = FManager->PrintJobActions().GetAction();
    return Action && Action->MessageText() == Question;
  })) << "the question was not shown";

  {
    auto Guard = FManager->LockActions();
    // With the first action removed, the job's first action is now the question.
    TPrintJobAction* Action = FManager->PrintJobActions().FindByPrintJobID(2);
    Action->SetAnswer(pmrAccept);
    Action->SetHandled(true);
  }
  const auto Reaction = FServer->WaitForCommand(cmdPrintJobMessageReaction, cWait);
  ASSERT_TRUE(Reaction.has_value());
  // A reaction carries the job ID at offset 0 and the answer at offset 4.
  EXPECT_EQ(GetInteger(Reaction->Payload, 0), 2);
  EXPECT_EQ(GetInteger(Reaction->Payload, 4), pmrAccept);
}

struct TCostCenterCase {
  const char* Name;
  std::u16string ShortName;
  std::int32_t Applied;  // 0: nothing changes
};

void PrintTo(const TCostCenterCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

class SetAllCostCentersTest : public ManagerTest, public testing::WithParamInterface<TCostCenterCase> {};

// The list covers leading blanks, ID 0, names that differ only in case, a non-ASCII letter, an
// all-blank name and a trailing control character. The cases below show how SetAllCostCenters
// matches them.
TEST_P(SetAllCostCentersTest, AppliesTheMatchingCostCenterToEveryAction) {
  auto Guard = FManager->LockActions();
  Server().OnCostCenterList()({CostCenter(5, u"  Sales"), CostCenter(0, u"Zero"), CostCenter(6, u"Dup"),
                               CostCenter(8, u"dup"), CostCenter(9, u"\u00C4rger"), CostCenter(11, u"   "),
                               CostCenter(12, u"Lab\t")});
  TPrintJobAction& CostCenterJob = AddAction(1, pmtCostCenter);
  CostCenterJob.SetCostCenterID(3);
  TPrintJobAction& MessageJob = AddAction(2, pmtAccept);
  MessageJob.SetAnswer(pmrAccept);

  // A match gives every action its ID and the pmrCostCenter answer, but marks only the cost-center
  // action handled. The message action stays unhandled in both branches.
  FManager->SetAllCostCenters(GetParam().ShortName);
  if (GetParam().Applied == 0) {
    EXPECT_EQ(CostCenterJob.CostCenterID(), 3);
    EXPECT_EQ(CostCenterJob.Answer(), pmrOk);
    EXPECT_FALSE(CostCenterJob.Handled());
    EXPECT_EQ(MessageJob.CostCenterID(), 0);
    EXPECT_EQ(MessageJob.Answer(), pmrAccept);
  } else {
    EXPECT_EQ(CostCenterJob.CostCenterID(), GetParam().Applied);
    EXPECT_EQ(CostCenterJob.Answer(), pmrCostCenter);
    EXPECT_TRUE(CostCenterJob.Handled());
    EXPECT_EQ(MessageJob.CostCenterID(), GetParam().Applied);
    EXPECT_EQ(MessageJob.Answer(), pmrCostCenter);
  }
  EXPECT_FALSE(MessageJob.Handled());
}

// Matching ignores ASCII case, leading blanks and a trailing control character, and the first of
// two equal names wins (6 over 8). An empty name matches the all-blank one. A match whose ID is 0
// changes nothing, and Ä and ä do not match.
INSTANTIATE_TEST_SUITE_P(
    Names, SetAllCostCentersTest,
    testing::Values(TCostCenterCase{"CaseBlanksAndZeroFill", u"SALES", 5},
                    TCostCenterCase{"FirstMatchWins", u"DUP", 6},
                    TCostCenterCase{"ControlCharacterTrimmed", u"lab", 12},
                    TCostCenterCase{"EmptyMatchesABlankName", u"", 11},
                    TCostCenterCase{"NoMatch", u"Marketing", 0},
                    TCostCenterCase{"MatchWithIdZero", u"zero", 0},
                    TCostCenterCase{"OnlyAsciiLettersFolded", u"\u00E4RGER", 0}),
    [](const testing::TestParamInfo<TCostCenterCase>& AInfo) { return std::string(AInfo.param.Name); });

// A new list replaces the old one whole, and an empty list leaves none.
TEST_F(ManagerTest, CostCenterListIsReplacedWhole) {
  Server().OnCostCenterList()({CostCenter(1, u"A"), CostCenter(2, u"B")});
  EXPECT_EQ(FManager->CostCenters().size(), 2u);
  Server().OnCostCenterList()({});
  EXPECT_TRUE(FManager->CostCenters().empty());
}

// The answer decides, not the type: the inform action answered with pmrCostCenter is marked
// handled, and the accept action is not.
TEST_F(ManagerTest, HandleAllCostCenterJobsMarksCostCenterAnswersOnly) {
  auto Guard = FManager->LockActions();
  TPrintJobAction& First = AddAction(1, pmtCostCenter);
  TPrintJobAction& Second = AddAction(2, pmtAccept);
  TPrintJobAction& Third = AddAction(3, pmtInform);
  First.SetAnswer(pmrCostCenter);
  Second.SetAnswer(pmrAccept);
  Third.SetAnswer(pmrCostCenter);
  FManager->HandleAllCostCenterJobs();
  EXPECT_TRUE(First.Handled());
  EXPECT_FALSE(Second.Handled());
  EXPECT_TRUE(Third.Handled());
}

// The reaction thread sleeps until it is woken: the manager's own ways of
// answering wake it as the window's guard does.
struct TManagerAnswerCase {
  const char* Name;
  // One of the manager's own calls that marks the prepared action handled.
  void (*Answer)(TPrintJobActionManager& AManager);
};

void PrintTo(const TManagerAnswerCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

class ManagerAnswerTest : public ManagerTest, public testing::WithParamInterface<TManagerAnswerCase> {};

// The guard is let go while the action is still unhandled. Only the manager call below marks it
// handled, so the answer leaves only if that call wakes the reaction thread itself.
TEST_P(ManagerAnswerTest, LeavesWithoutAnotherWakeUp) {
  Connect();
  Server().OnCostCenterList()({CostCenter(5, u"Sales")});
  {
    auto Guard = FManager->LockActions();
    TPrintJobAction& Action = AddAction(1, pmtCostCenter);
    Action.SetCostCenterID(5);
    Action.SetAnswer(pmrCostCenter);
  }
  GetParam().Answer(*FManager);
  const auto Sent = FServer->WaitForCommand(cmdSetPrintJobDetails, cWait);
  ASSERT_TRUE(Sent.has_value());
  // The cost-center answer carries job 1 at offset 0 and cost center 5 at offset 4.
  EXPECT_EQ(GetInteger(Sent->Payload, 0), 1);
  EXPECT_EQ(GetInteger(Sent->Payload, 4), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ManagerAnswerTest,
    testing::Values(TManagerAnswerCase{"SetAllCostCenters",
                                       [](TPrintJobActionManager& AManager) { AManager.SetAllCostCenters(u"sales"); }},
                    TManagerAnswerCase{"HandleAllCostCenterJobs",
                                       [](TPrintJobActionManager& AManager) { AManager.HandleAllCostCenterJobs(); }}),
    [](const testing::TestParamInfo<TManagerAnswerCase>& AInfo) { return std::string(AInfo.param.Name); });

// A refresh flagged while the connection is down waits for it; the restored
// connection wakes the reaction thread to ask.
TEST_F(ManagerTest, ARefreshFlaggedWhileDownGoesOutOnceTheConnectionIsBack) {
  Connect();
  ASSERT_TRUE(FServer->WaitForCommand(cmdGetPrintJobList, cWait).has_value());
  // With new connections refused, the interface stays down after the close, until accepting is
  // allowed again.
  FServer->SetAcceptConnections(false);
  ASSERT_TRUE(FServer->CloseConnection());
  ASSERT_TRUE(WaitUntil([this] { return !Server().IsConnected(); }));
  // A refresh is still accepted while the connection is down.
  ASSERT_TRUE(FManager->RefreshData(false));
  // Only messages from this index on are searched, so the request sent on the first connection
  // does not count.
  const std::size_t Before = FServer->Messages().size();
  FServer->SetAcceptConnections(true);
  const auto List = FServer->WaitForCommand(cmdGetPrintJobList, cWait, Before);
  ASSERT_TRUE(List.has_value());
  // A Connection above 0 marks a connection after the first, so the request came over the restored
  // one.
  EXPECT_GT(List->Connection, 0u);
}

TEST_F(ManagerTest, RefreshDataCountsAsUnderWayForTenSeconds) {
  struct TStep {
    std::int64_t At;  // ms on the test clock
    bool Expected;
  };
  // A clock set back counts by the size of the difference, too.
  const TStep Steps[] = {{0, true},      {9999, false},  {10000, true}, {19500, false},
                         {20000, true},  {10001, false}, {10000, true}};
  for (const TStep& Step : Steps) {
    FClock.Set(Step.At);
    EXPECT_EQ(FManager->RefreshData(false), Step.Expected) << "at " << Step.At << " ms";
  }
  // Called with no guard taken, this ends the refresh under way, so the next call is accepted at
  // once.
  Server().OnPrintJobList()({});  // the job list ends the refresh under way
  EXPECT_TRUE(FManager->RefreshData(false));
}

TEST_F(ManagerTest, RefreshDataWaitingInVainReturnsFalseAfterTenSeconds) {
  Connect();  // the test server answers no job list
  FClock.SetStep(1000);  // each reading of the clock is one second later
  // With no job list coming, the wait ends after ten readings of the stepped clock and the refresh
  // is still counted as under way.
  EXPECT_FALSE(FManager->RefreshData(true));
  EXPECT_TRUE(FManager->WaitingForRefresh());
}

TEST_F(ManagerTest, RefreshDataReturnsTrueOnceTheJobListArrives) {
  Connect();
  // The connection sends the first job list request. The responder below answers only a second
  // one, which comes from RefreshData.
  const std::optional<TTestServerMessage> First = FServer->WaitForCommand(cmdGetPrintJobList, cWait);
  ASSERT_TRUE(First.has_value());
  // About 500 polls of 25 ms before the wait would give up.
  FClock.SetStep(20);
  // If the second request never comes, nothing is sent and RefreshData gives false. The thread is
  // joined before the result is checked.
  std::thread Responder([this] {
    if (WaitUntil([this] { return Received(cmdGetPrintJobList).size() >= 2; }))
      FServer->SendMessage(cmdPrintJobList, JobListPayload({}), 4);
  });
  const bool Result = FManager->RefreshData(true);
  Responder.join();
  EXPECT_TRUE(Result);
  // A refresh asks for customer information, cost centers and job list, in this order.
  std::vector<std::uint32_t> Commands;
  for (const TTestServerMessage& Message : FServer->Messages())
    if (Message.Header.Command == cmdGetCustomerInfo || Message.Header.Command == cmdGetCostCenters ||
        Message.Header.Command == cmdGetPrintJobList)
      Commands.push_back(Message.Header.Command);
  // The same three requests come once on connecting and once for this refresh.
  EXPECT_EQ(Commands, (std::vector<std::uint32_t>{cmdGetCustomerInfo, cmdGetCostCenters, cmdGetPrintJobList,
                                                   cmdGetCustomerInfo, cmdGetCostCenters, cmdGetPrintJobList}));
}

// A call refused because a refresh is under way must not ask the server again.
TEST_F(ManagerTest, RefreshDataUnderWayAsksTheServerNoMore) {
  Connect();
  ASSERT_TRUE(WaitUntil([this] { return Received(cmdGetPrintJobList).size() >= 1; }));
  ASSERT_TRUE(FManager->RefreshData(false));
  // The call above sent its requests, and the one below is refused because that refresh is still
  // under way.
  ASSERT_TRUE(WaitUntil([this] { return Received(cmdGetPrintJobList).size() >= 2; }));
  EXPECT_FALSE(FManager->RefreshData(false));
  // A handled answer leaves in a pass after any refresh flagged before it.
  {
    auto Guard = FManager->LockActions();
    AddAction(70, pmtInform).SetHandled(true);
  }
  ASSERT_TRUE(FServer->WaitForCommand(cmdPrintJobMessageReaction, cWait).has_value());
  // Two requests of each kind show that the refused call asked for nothing.
  EXPECT_EQ(Received(cmdGetPrintJobList).size(), 2u);
  EXPECT_EQ(Received(cmdGetCustomerInfo).size(), 2u);
}

struct TAnswerCase {
  const char* Name;
  TPopupMessageType Type;
  TPopupMessageReactionType Answer;
  std::uint32_t Command;
  // Size is the header's size that the sent message must carry.
  std::vector<std::int32_t> Fields;  // the payload's integers from offset 0
  std::uint32_t Size;
};

void PrintTo(const TAnswerCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

class ReactionTest : public ManagerTest, public testing::WithParamInterface<TAnswerCase> {};

TEST_P(ReactionTest, SendsTheAnswerOfAHandledActionAndRemovesIt) {
  const TAnswerCase& Case = GetParam();
  Connect();
  {
    auto Guard = FManager->LockActions();
    // Every case sets cost center 42, but only the cost-center answer carries it.
    TPrintJobAction& Action = AddAction(21, Case.Type);
    Action.SetCostCenterID(42);
    Action.SetAnswer(Case.Answer);
    Action.SetHandled(true);
  }
  const std::optional<TTestServerMessage> Sent = FServer->WaitForCommand(Case.Command, cWait);
  ASSERT_TRUE(Sent.has_value());
  EXPECT_EQ(Sent->Header.Size, Case.Size);
  for (std::size_t Index = 0; Index < Case.Fields.size(); ++Index)
    EXPECT_EQ(GetInteger(Sent->Payload, 4 * Index), Case.Fields[Index]) << "field " << Index;
  auto Guard = FManager->LockActions();
  // The action was removed once its answer had been sent.
  EXPECT_EQ(FManager->PrintJobActions().Count(), 0);
}

// The answer, not the action's type, picks the command. Reactions carry 2, 1 or 0 for decline,
// accept or ok. User details go out as 16 bytes with the job ID followed by zeros.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReactionTest,
    testing::Values(TAnswerCase{"Decline", pmtAccceptDecline, pmrDecline, cmdPrintJobMessageReaction, {21, 2}, 8},
                    TAnswerCase{"Accept", pmtAccept, pmrAccept, cmdPrintJobMessageReaction, {21, 1}, 8},
                    TAnswerCase{"Ok", pmtInform, pmrOk, cmdPrintJobMessageReaction, {21, 0}, 8},
                    TAnswerCase{"CostCenter", pmtCostCenter, pmrCostCenter, cmdSetPrintJobDetails, {21, 42}, 8},
                    TAnswerCase{"UserDetails", pmtEnterUserDetails, pmrUserDetails, cmdSetUserDetails,
                                {21, 0, 0, 0}, 16}),
    [](const testing::TestParamInfo<TAnswerCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(ManagerTest, UnhandledActionsStayAndNothingIsSentForThem) {
  Connect();
  {
    auto Guard = FManager->LockActions();
    // Job 30 has an answer but is not marked handled, so it stays. Job 32 has neither.
    AddAction(30, pmtAccept).SetAnswer(pmrAccept);
    TPrintJobAction& Handled = AddAction(31, pmtAccept);
    Handled.SetAnswer(pmrDecline);
    Handled.SetHandled(true);
    AddAction(32, pmtAccept);
  }
  const std::optional<TTestServerMessage> Sent = FServer->WaitForCommand(cmdPrintJobMessageReaction, cWait);
  ASSERT_TRUE(Sent.has_value());
  // Only the handled job 31 was sent.
  EXPECT_EQ(GetInteger(Sent->Payload, 0), 31);
  auto Guard = FManager->LockActions();
  EXPECT_EQ(ActionIds(FManager->PrintJobActions()), (std::vector<std::int32_t>{30, 32}));
}

TEST_F(ManagerTest, AnswersGivenWhileDisconnectedLeaveAfterTheNextKeyExchange) {
  Connect();
  FServer->SetAcceptConnections(false);
  ASSERT_TRUE(FServer->CloseConnection());
  ASSERT_TRUE(WaitUntil([this] { return !Server().IsConnected(); }));
  {
    auto Guard = FManager->LockActions();
    // All three actions are cost-center actions. Their answers alone give three different
    // requests.
    for (const auto& [ID, Answer] : {std::pair{41, pmrDecline}, std::pair{42, pmrCostCenter},
                                     std::pair{43, pmrUserDetails}}) {
      TPrintJobAction& Action = AddAction(ID, pmtCostCenter);
      Action.SetCostCenterID(7);
      Action.SetAnswer(Answer);
      Action.SetHandled(true);
    }
  }
  // Removed from the list while still down: the requests wait in the send queue.
  ASSERT_TRUE(WaitUntil([this] {
    auto Guard = FManager->LockActions();
    return FManager->PrintJobActions().Count() == 0;
  }));
  EXPECT_FALSE(Server().IsConnected());
  const std::size_t Before = FServer->Messages().size();
  FServer->SetAcceptConnections(true);
  // The second key exchange is the new connection, over which the queued requests leave.
  ASSERT_TRUE(FServer->WaitForKeyExchanges(2, cWait));
  const auto Reaction = FServer->WaitForCommand(cmdPrintJobMessageReaction, cWait, Before);
  const auto CostCenterAnswer = FServer->WaitForCommand(cmdSetPrintJobDetails, cWait, Before);
  const auto UserDetails = FServer->WaitForCommand(cmdSetUserDetails, cWait, Before);
  ASSERT_TRUE(Reaction && CostCenterAnswer && UserDetails);
  EXPECT_EQ(GetInteger(Reaction->Payload, 0), 41);
  EXPECT_EQ(GetInteger(Reaction->Payload, 4), pmrDecline);
  EXPECT_EQ(GetInteger(CostCenterAnswer->Payload, 0), 42);
  EXPECT_EQ(GetInteger(CostCenterAnswer->Payload, 4), 7);
  EXPECT_EQ(GetInteger(UserDetails->Payload, 0), 43);
  // The reaction went over a later connection, not the first.
  EXPECT_GT(Reaction->Connection, 0u);
}

TEST_F(ManagerTest, ReactionThreadAsksForTheCustomizationOnceInItsLife) {
  Connect();
  // One from the interface on the established connection, one from the
  // reaction thread's first connected pass.
  ASSERT_TRUE(WaitUntil([this] { return Received(cmdGetCustomization).size() >= 2; }));
  ASSERT_TRUE(FServer->CloseConnection());
  ASSERT_TRUE(FServer->WaitForKeyExchanges(2, cWait));
  // Only the interface asks again on the new connection. The reaction thread asked only on its
  // first connected pass.
  ASSERT_TRUE(WaitUntil([this] { return Received(cmdGetCustomization).size() >= 3; }));
  // A repeated request would leave in the same pass as the refresh that
  // follows, before the answer handled after it.
  FManager->RefreshData(false);
  const std::size_t Lists = Received(cmdGetPrintJobList).size();
  ASSERT_TRUE(WaitUntil([this, Lists] { return Received(cmdGetPrintJobList).size() > Lists; }));
  {
    auto Guard = FManager->LockActions();
    TPrintJobAction& Marker = AddAction(50, pmtInform);
    Marker.SetHandled(true);
  }
  // The marker's reaction comes after that pass, so a repeated customization request would already
  // have arrived by now.
  ASSERT_TRUE(FServer->WaitForCommand(cmdPrintJobMessageReaction, cWait).has_value());
  EXPECT_EQ(Received(cmdGetCustomization).size(), 3u);
}

TEST_F(ManagerTest, DeletePrintJobRemovesTheFirstActionAndAlwaysAsksTheServer) {
  Connect();
  {
    auto Guard = FManager->LockActions();
    AddAction(60, pmtCostCenter).SetMessageText(u"first");
    AddAction(60, pmtAccept).SetMessageText(u"second");
    // Removes only the first of the job's two actions, here while the test holds the guard.
    FManager->DeletePrintJob(60);
    ASSERT_EQ(FManager->PrintJobActions().Count(), 1);
    EXPECT_EQ(FManager->PrintJobActions()[0]->MessageText(), u"second");
  }
  // Job 61 has no action, yet the server is still asked to delete it.
  FManager->DeletePrintJob(61);
  FManager->GetPreview(62);
  ASSERT_TRUE(WaitUntil([this] { return Received(cmdDeletePrintJob).size() >= 2; }));
  const auto Deletes = Received(cmdDeletePrintJob);
  // Deletes reach the server in call order, 60 then 61.
  EXPECT_EQ(GetInteger(Deletes[0].Payload, 0), 60);
  EXPECT_EQ(GetInteger(Deletes[1].Payload, 0), 61);
  const auto Preview = FServer->WaitForCommand(cmdGetPrintJobPreview, cWait);
  ASSERT_TRUE(Preview.has_value());
  EXPECT_EQ(GetInteger(Preview->Payload, 0), 62);
}

TEST_F(ManagerTest, ServerAddressIsKeptInTheSettings) {
  const std::string Before = ReadBytes(SettingsFile());
  // An empty address is ignored: the file stays byte for byte as it was and the address stays the
  // default.
  FManager->SetServerAddress(u"");
  EXPECT_EQ(ReadBytes(SettingsFile()), Before);
  EXPECT_EQ(Server().ServerAddress(), u"127.0.0.1");
  EXPECT_EQ(FManager->ServerAddress(), u"127.0.0.1");

  FManager->SetServerAddress(u"print.example");
  EXPECT_EQ(Server().ServerAddress(), u"print.example");
  EXPECT_EQ(FSettings->ServerAddress(), u"print.example");
  EXPECT_EQ(FManager->ServerAddress(), u"print.example");
  // A fresh settings object reads the new address from the file, so the address was saved.
  EXPECT_EQ(TTavrelClientSettings(FromUtf8(SettingsFile().string())).ServerAddress(), u"print.example");
}

// Each passed-on event reaches the window's handler with its arguments, and
// without the action guard held: another thread can take it meanwhile.
TEST_F(ManagerTest, PassesSixEventsOnWithoutTheGuard) {
  int Calls = 0;
  bool GuardFree = true;
  std::vector<std::thread> Others;
  // Each call starts a thread that takes the guard and waits for it. If the handler ran with the
  // guard held, that thread would block and the wait would time out.
  auto Check = [this, &Calls, &GuardFree, &Others] {
    ++Calls;
    auto Done = std::make_shared<std::atomic<bool>>(false);
    Others.emplace_back([this, Done] {
      (void)FManager->CostCenters();  // takes the guard
      Done->store(true);
    });
    // Once false, GuardFree stays false for the rest of the test.
    GuardFree = WaitUntil([&Done] { return Done->load(); }) && GuardFree;
  };
  FManager->SetOnConnectionEstablished(Check);
  FManager->SetOnConnectionLost(Check);
  FManager->SetOnConnectionRestored(Check);
  const std::vector<std::uint8_t> Logo{1, 2, 3};
  FManager->SetOnCustomization([&](const std::u16string& AText, const std::u16string& AURL,
                                   const std::u16string& ACustom, const std::vector<std::uint8_t>& AStream,
                                   bool AAlways, bool ABalance) {
    EXPECT_EQ(AText, u"link");
    EXPECT_EQ(AURL, u"url");
    EXPECT_EQ(ACustom, u"custom");
    EXPECT_EQ(AStream, Logo);
    EXPECT_TRUE(AAlways);
    EXPECT_FALSE(ABalance);
    Check();
  });
  FManager->SetOnPreview([&](std::span<const std::uint8_t> AStream) {
    EXPECT_EQ(std::vector<std::uint8_t>(AStream.begin(), AStream.end()), Logo);
    Check();
  });
  FManager->SetOnCustomerInfo([&](std::int32_t ACustomer, std::int32_t ADefault, const std::u16string& APersonal,
                                  const std::u16string& ABudget, const std::u16string& ALanguage) {
    EXPECT_EQ(ACustomer, 77);
    EXPECT_EQ(ADefault, 5);
    EXPECT_EQ(APersonal, u"1.00");
    EXPECT_EQ(ABudget, u"2.00");
    EXPECT_EQ(ALanguage, u"de");
    Check();
  });

  // The handlers run at once on this thread, so Calls needs no atomic. The threads started by
  // Check are joined only at the end.
  Server().OnConnectionEstablished()();
  Server().OnConnectionLost()();
  Server().OnConnectionRestored()();
  Server().OnCustomization()(u"link", u"url", u"custom", Logo, true, false);
  Server().OnPreview()(Logo);
  Server().OnCustomerInfo()(77, 5, u"1.00", u"2.00", u"de");
  for (std::thread& Other : Others) Other.join();
  EXPECT_EQ(Calls, 6);
  EXPECT_TRUE(GuardFree);
}

TEST_F(ManagerTest, EventsWithoutAWindowHandlerDoNothing) {
  const std::vector<std::uint8_t> Bytes{9};
  // No window handler is set: none of these throws, and the dropped popup adds no action.
  EXPECT_NO_THROW({
    Server().OnConnectionEstablished()();
    Server().OnCustomization()(u"", u"", u"", Bytes, false, false);
    Server().OnPreview()(Bytes);
    Server().OnCustomerInfo()(0, 0, u"", u"", u"");
    Server().OnSimplePopup()(u"dropped");
  });
  auto Guard = FManager->LockActions();
  EXPECT_EQ(FManager->PrintJobActions().Count(), 0);
}

// With the connection down, a job list of 150 new jobs asks for more details
// than the send queue holds; the last 50 requests each wait for room in vain.
// Meanwhile the window takes the guard at once, and the end of the program
// takes no longer than a queue wait and a connect time-out (7 s; the bound
// leaves room for a loaded machine).
class FullSendQueueTest : public ManagerTest, public testing::WithParamInterface<bool> {
protected:
  void FillTheSendQueue() {
    // With connections refused, the interface never gets connected and the details requests pile
    // up in the send queue.
    FServer->SetAcceptConnections(false);
    FManager->Start();
    // A connection attempt has reached the server, so the manager's threads are running.
    ASSERT_TRUE(FServer->WaitForConnections(1, cWait));
    std::vector<std::int32_t> IDs(150);
    std::iota(IDs.begin(), IDs.end(), 1);
    // Goes straight into the receive queue, as no connection can carry the list.
    TBusinessServerInterfaceTestAccess::Receive(Server(), JobListMessage(IDs));
    ASSERT_TRUE(WaitUntil(
        [this] { return TBusinessServerInterfaceTestAccess::SendQueueCount(Server()) == cSendQueueDepth; }));
  }
};

TEST_P(FullSendQueueTest, NeitherHoldsTheGuardNorDelaysTheEnd) {
  FillTheSendQueue();
  if (GetParam()) {
    std::atomic<bool> Taken{false};
    // The jthread is joined when the branch ends.
    std::jthread Window([&] {
      auto Guard = FManager->LockActions();
      // All 150 jobs are already listed while the requests for them still wait for room.
      Taken = FManager->PrintJobActions().Count() == 150;
    });
    EXPECT_TRUE(WaitUntil([&] { return Taken.load(); }, 5s)) << "the guard stayed held";
  } else {
    const auto Start = std::chrono::steady_clock::now();
    FManager.reset();
    // Destroying the manager is what ends the program in this case.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 12s);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FullSendQueueTest, testing::Bool(), [](const testing::TestParamInfo<bool>& AInfo) {
  return std::string(AInfo.param ? "TheWindowTakesTheGuard" : "TheProgramEnds");
});

// The process-wide objects: the manager reads its address from the settings
// of "HOME", and the end of the program releases all three.
TEST(ProcessWideObjectsTest, ReleaseFreesTheManagerAndTheSettings) {
  // The settings are read from under a temporary HOME, so the machine's own file is left alone.
  SetConnectionLogHook([](bool, std::int32_t, const std::u16string&) {});
  std::string Template = (fs::temp_directory_path() / "tavrel-home-XXXXXX").string();
  ASSERT_NE(mkdtemp(Template.data()), nullptr);
  const fs::path Home = Template;
  const char* OldHome = std::getenv("HOME");
  const std::string SavedHome = OldHome ? OldHome : "";
  setenv("HOME", Home.c_str(), 1);

  GPrintJobActionManager().SetServerAddress(u"first.example");
  // Each call gives the same object.
  EXPECT_EQ(&GPrintJobActionManager(), &GPrintJobActionManager());
  ReleaseProcessWideObjects();
  ReleaseProcessWideObjects();  // nothing left to release

  // Fresh objects read the file anew.
  std::ofstream(Home / "tavrel" / "ini" / "tavrelclient.ini", std::ios::trunc)
      << "[connection]\nserver address=second.example\n";
  // After the release, a new manager reads the address written by hand.
  EXPECT_EQ(GPrintJobActionManager().BusinessServerInterface().ServerAddress(), u"second.example");
  ReleaseProcessWideObjects();

  setenv("HOME", SavedHome.c_str(), 1);
  SetConnectionLogHook(nullptr);
  std::error_code Error;
  // Uses the error_code overload, so a failed removal does not throw.
  fs::remove_all(Home, Error);
}

}  // namespace
}  // namespace tavrel
