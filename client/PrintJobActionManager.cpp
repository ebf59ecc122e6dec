#include "PrintJobActionManager.h"

#include <algorithm>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "TavrelLog.h"
#include "TavrelUtils.h"

namespace tavrel {

namespace {

constexpr std::chrono::milliseconds cReactionPassPause{25};
constexpr std::chrono::milliseconds cRefreshPollPause{25};
constexpr std::int64_t cRefreshTimeoutSeconds = 10;
const std::u16string cUserDetailsMessage = u"Please provide user details";

std::unique_ptr<TPrintJobActionManager> GManager;

// Asks for the details of each job in turn. Called without the action guard:
// each request may wait up to 1.25 s for room in the send queue. A worker that
// is asked to end stops asking.
void RequestDetails(TBusinessServerInterface& AServer, std::span<const std::int32_t> AIDs) {
  const std::stop_token Stop = TThread::CurrentStopToken();
  for (std::int32_t ID : AIDs) {
    if (Stop.stop_requested()) return;
    AServer.GetPrintJobDetails(ID);
  }
}

// The answer of a handled action, taken from the list under the guard and
// sent after it is released.
struct TAnswer {
  std::int32_t PrintJobID;
  TPopupMessageReactionType Answer;
  std::int32_t CostCenterID;
  std::u16string TagData;
  std::u16string TagPassword;
};

void SendAnswer(TBusinessServerInterface& AServer, const TAnswer& AAnswer) {
  switch (AAnswer.Answer) {
    case pmrCostCenter:
      AServer.SetPrintJobDetails(AAnswer.PrintJobID, AAnswer.CostCenterID);
      break;
    case pmrUserDetails:
      AServer.SetUserDetails(AAnswer.PrintJobID, AAnswer.TagData, AAnswer.TagPassword, false);
      break;
    default:
      AServer.SendPrintJobMessageReaction(AAnswer.PrintJobID, AAnswer.Answer);
      break;
  }
}

// Calls the window's handler, taken under its lock, without holding any lock.
template <typename TEvent, typename... TArgs>
void Fire(std::mutex& ALock, const TEvent& AEvent, TArgs&&... AArgs) {
  TEvent Handler;
  {
    std::scoped_lock Guard(ALock);
    Handler = AEvent;
  }
  if (Handler) Handler(std::forward<TArgs>(AArgs)...);
}

}  // namespace

bool ValueIn(std::int32_t AValue, std::span<const std::int32_t> AValues) {
  for (std::int32_t Value : AValues)
    if (Value == AValue) return true;
  return false;
}

// --- TPrintJobReactionHandler ---

TPrintJobReactionHandler::TPrintJobReactionHandler(std::recursive_mutex& AActionsLock)
    : FActionsLock(AActionsLock) {}

TPrintJobReactionHandler::~TPrintJobReactionHandler() {
  Terminate();
  WaitFor();
}

void TPrintJobReactionHandler::Execute() {
  bool CustomizationRequested = false;
  while (!Terminated()) {
    try {
      if (FRefreshDataFlag.load(std::memory_order_acquire) && FBusinessServerInterface->IsConnected()) {
        // The flag is cleared also when a request raised: the next refresh
        // comes from the window, not from a retry loop here.
        try {
          FBusinessServerInterface->GetCustomerInfo();
          FBusinessServerInterface->GetCostCenters();
          FBusinessServerInterface->GetPrintJobList();
        } catch (...) {
          FRefreshDataFlag.store(false, std::memory_order_release);
          throw;
        }
        FRefreshDataFlag.store(false, std::memory_order_release);
      }
      if (!CustomizationRequested && FBusinessServerInterface->IsConnected()) {
        CustomizationRequested = true;
        FBusinessServerInterface->GetCustomization();
      }
      SendHandledActions();
    } catch (...) {
      // A failed pass is dropped; the next one starts after the pause.
      SleepUnlessTerminated(cReactionPassPause);
      continue;
    }
    WaitForWakeUp();
  }
}

// Sent also while the connection is down: the requests wait in the send queue
// for the next key exchange.
void TPrintJobReactionHandler::SendHandledActions() {
  std::vector<TAnswer> Answers;
  std::vector<std::int32_t> Details;
  {
    std::scoped_lock Guard(FActionsLock);
    for (std::int32_t Index = 0; Index < FPrintJobActions->Count(); ++Index) {
      const TPrintJobAction* Action = FPrintJobActions->Items(Index);
      if (Action->Handled())
        Answers.push_back({Action->PrintJobID(), Action->Answer(), Action->CostCenterID(), Action->TagData(),
                           Action->TagPassword()});
    }
    if (Answers.empty()) return;
    FPrintJobActions->DeleteIf([](const TPrintJobAction& AAction) { return AAction.Handled(); });
    // A job's details fill its first action only. A question that came while
    // another action of its job waited is now the first, still without them.
    std::unordered_map<std::int32_t, const TPrintJobAction*> First;
    for (const TAnswer& Answer : Answers) First.emplace(Answer.PrintJobID, nullptr);
    for (std::int32_t Index = 0; Index < FPrintJobActions->Count(); ++Index) {
      const TPrintJobAction* Action = FPrintJobActions->Items(Index);
      if (const auto Found = First.find(Action->PrintJobID()); Found != First.end() && !Found->second)
        Found->second = Action;
    }
    for (const TAnswer& Answer : Answers) {
      const TPrintJobAction*& Next = First[Answer.PrintJobID];
      if (Next && !Next->DetailsComplete()) Details.push_back(Answer.PrintJobID);
      Next = nullptr;  // asked for once, however many answers the job had
    }
  }
  for (const TAnswer& Answer : Answers) {
    if (Terminated()) return;
    SendAnswer(*FBusinessServerInterface, Answer);
  }
  RequestDetails(*FBusinessServerInterface, Details);
}

// --- TPrintJobActionManager ---

TPrintJobActionManager::TActionsGuard::~TActionsGuard() {
  bool Answered = false;
  const TPrintJobActions& Actions = *FManager.FPrintJobActions;
  for (std::int32_t Index = 0; Index < Actions.Count() && !Answered; ++Index)
    Answered = Actions.Items(Index)->Handled();
  FLock.unlock();
  if (Answered) FManager.FPrintJobReactionHandler->WakeUp();
}

TPrintJobActionManager::TPrintJobActionManager()
    : FClock([] { return std::chrono::system_clock::now(); }) {
  Create(cBusinessServerPort);
}

TPrintJobActionManager::TPrintJobActionManager(TTavrelClientSettings& ASettings, std::uint16_t APort,
                                               TClock AClock)
    : FSettings(&ASettings), FClock(std::move(AClock)) {
  Create(APort);
}

void TPrintJobActionManager::Create(std::uint16_t APort) {
  FPrintJobActions = std::make_unique<TPrintJobActions>(TPrintJobActions::TOwnership::Owning);
  FBusinessServerInterface = std::make_unique<TBusinessServerInterface>(APort);
  TBusinessServerInterface& Server = *FBusinessServerInterface;

  Server.SetOnSimplePopup([this](auto&&... AArgs) { SimplePopup(AArgs...); });
  Server.SetOnPrintJobMessageAction([this](auto&&... AArgs) { PrintJobMessageAction(AArgs...); });
  Server.SetOnPrintJobDetails([this](auto&&... AArgs) { PrintJobDetails(AArgs...); });
  // The process's settings are read here, on their first use.
  if (!FSettings) FSettings = &GTavrelClientSettings();
  Server.SetServerAddress(FSettings->ServerAddress());
  Server.SetOnConnectionEstablished([this] { ConnectionEstablished(); });
  Server.SetOnConnectionLost([this] { ConnectionLost(); });
  Server.SetOnConnectionRestored([this] { ConnectionRestored(); });
  Server.SetOnCostCenterList([this](auto&&... AArgs) { CostcenterList(AArgs...); });
  Server.SetOnPrintJobDetailsRequired([this](auto&&... AArgs) { PrintJobDetailsRequired(AArgs...); });
  Server.SetOnPrintJobList([this](auto&&... AArgs) { PrintJobList(AArgs...); });
  Server.SetOnCustomization([this](auto&&... AArgs) { Fire(FEventsLock, FOnCustomization, AArgs...); });
  Server.SetOnPreview([this](auto&&... AArgs) { Fire(FEventsLock, FOnPreview, AArgs...); });
  Server.SetOnUserDetailsRequired([this](auto&&... AArgs) { UserDetailsRequired(AArgs...); });
  Server.SetOnCustomerInfo([this](auto&&... AArgs) { Fire(FEventsLock, FOnCustomerInfo, AArgs...); });
  // OnJobCode stays unassigned: job-code messages are dropped.

  FPrintJobReactionHandler = std::make_unique<TPrintJobReactionHandler>(FActionsLock);
  FPrintJobReactionHandler->SetBusinessServerInterface(FBusinessServerInterface.get());
  FPrintJobReactionHandler->SetPrintJobActions(FPrintJobActions.get());
  FPrintJobReactionHandler->Start();
}

// The reaction thread goes first and the server interface (with the consumer
// thread that runs the handlers) next, so nothing touches the list once it
// is freed.
TPrintJobActionManager::~TPrintJobActionManager() {
  FPrintJobReactionHandler->Terminate();
  FPrintJobReactionHandler->WaitFor();
  // Stopped before it is let go of: until then the consumer thread may be in
  // a handler here that uses it.
  FBusinessServerInterface->Stop();
  FBusinessServerInterface.reset();
  // Freed only now: until the interface has stopped, its connection events
  // wake the (ended) reaction thread.
  FPrintJobReactionHandler.reset();
  FPrintJobActions.reset();
}

TTavrelClientCostCenters TPrintJobActionManager::CostCenters() const {
  std::scoped_lock Guard(FActionsLock);
  return FCostCenters;
}

void TPrintJobActionManager::Start() { FBusinessServerInterface->Connect(); }

std::u16string TPrintJobActionManager::GetServerAddress() const { return FSettings->ServerAddress(); }

void TPrintJobActionManager::SetServerAddress(const std::u16string& AValue) {
  if (AValue.empty()) return;
  FBusinessServerInterface->SetServerAddress(AValue);
  FSettings->SetServerAddress(AValue);
  FSettings->SaveSettings();
}

std::int64_t TPrintJobActionManager::ElapsedSeconds() const {
  const auto Difference =
      std::chrono::duration_cast<std::chrono::milliseconds>(FClock() - FRefreshStarted).count();
  return (Difference < 0 ? -Difference : Difference) / 1000;
}

bool TPrintJobActionManager::RefreshData(bool WaitForResult) {
  if (FWaitingForRefresh.load(std::memory_order_acquire) && ElapsedSeconds() < cRefreshTimeoutSeconds)
    return false;
  FWaitingForRefresh.store(true, std::memory_order_release);
  FRefreshStarted = FClock();
  FPrintJobReactionHandler->RefreshData();
  if (!WaitForResult) return true;
  // Polls without the action guard: the consumer thread needs it to deliver
  // the job list that ends the wait. Only a live connection can bring that
  // list, so while the connection is down nothing is waited for.
  while (FWaitingForRefresh.load(std::memory_order_acquire) && ElapsedSeconds() < cRefreshTimeoutSeconds &&
         FBusinessServerInterface->IsConnected())
    std::this_thread::sleep_for(cRefreshPollPause);
  return !FWaitingForRefresh.load(std::memory_order_acquire);
}

void TPrintJobActionManager::DeletePrintJob(std::int32_t PrintJobID) {
  {
    std::scoped_lock Guard(FActionsLock);
    if (TPrintJobAction* Action = FPrintJobActions->FindByPrintJobID(PrintJobID)) FPrintJobActions->Remove(Action);
  }
  FBusinessServerInterface->DeletePrintJob(PrintJobID);
}

void TPrintJobActionManager::GetPreview(std::int32_t APrintJobID) {
  FBusinessServerInterface->GetPrintJobPreview(APrintJobID);
}

void TPrintJobActionManager::SetAllCostCenters(const std::u16string& AShortName) {
  const auto Guard = LockActions();
  std::int32_t CostCenterID = 0;
  bool Found = false;
  for (const TTavrelClientCostcenter& CostCenter : FCostCenters) {
    if (SameTextAscii(CostCenterName(CostCenter), AShortName)) {
      CostCenterID = CostCenter.CostCenterID;
      Found = true;
      break;
    }
  }
  if (!Found || CostCenterID == 0) return;
  for (std::int32_t Index = 0; Index < FPrintJobActions->Count(); ++Index) {
    TPrintJobAction* Action = FPrintJobActions->Items(Index);
    Action->SetCostCenterID(CostCenterID);
    Action->SetAnswer(pmrCostCenter);
    // Other kinds keep their mark: they are sent once the user answers them.
    if (Action->MessageType() == pmtCostCenter) Action->SetHandled(true);
  }
}

void TPrintJobActionManager::HandleAllCostCenterJobs() {
  const auto Guard = LockActions();
  for (std::int32_t Index = 0; Index < FPrintJobActions->Count(); ++Index) {
    TPrintJobAction* Action = FPrintJobActions->Items(Index);
    if (Action->Answer() == pmrCostCenter) Action->SetHandled(true);
  }
}

// --- Window handlers ---

TNotifyEvent TPrintJobActionManager::OnConnectionEstablished() const {
  std::scoped_lock Guard(FEventsLock);
  return FOnConnectionEstablished;
}
void TPrintJobActionManager::SetOnConnectionEstablished(TNotifyEvent AValue) {
  std::scoped_lock Guard(FEventsLock);
  FOnConnectionEstablished = std::move(AValue);
}
TNotifyEvent TPrintJobActionManager::OnConnectionLost() const {
  std::scoped_lock Guard(FEventsLock);
  return FOnConnectionLost;
}
void TPrintJobActionManager::SetOnConnectionLost(TNotifyEvent AValue) {
  std::scoped_lock Guard(FEventsLock);
  FOnConnectionLost = std::move(AValue);
}
TNotifyEvent TPrintJobActionManager::OnConnectionRestored() const {
  std::scoped_lock Guard(FEventsLock);
  return FOnConnectionRestored;
}
void TPrintJobActionManager::SetOnConnectionRestored(TNotifyEvent AValue) {
  std::scoped_lock Guard(FEventsLock);
  FOnConnectionRestored = std::move(AValue);
}
TCustomizationEvent TPrintJobActionManager::OnCustomization() const {
  std::scoped_lock Guard(FEventsLock);
  return FOnCustomization;
}
void TPrintJobActionManager::SetOnCustomization(TCustomizationEvent AValue) {
  std::scoped_lock Guard(FEventsLock);
  FOnCustomization = std::move(AValue);
}
TPreviewEvent TPrintJobActionManager::OnPreview() const {
  std::scoped_lock Guard(FEventsLock);
  return FOnPreview;
}
void TPrintJobActionManager::SetOnPreview(TPreviewEvent AValue) {
  std::scoped_lock Guard(FEventsLock);
  FOnPreview = std::move(AValue);
}
TCustomerInfoEvent TPrintJobActionManager::OnCustomerInfo() const {
  std::scoped_lock Guard(FEventsLock);
  return FOnCustomerInfo;
}
void TPrintJobActionManager::SetOnCustomerInfo(TCustomerInfoEvent AValue) {
  std::scoped_lock Guard(FEventsLock);
  FOnCustomerInfo = std::move(AValue);
}

// A refresh under way when the connection was lost may never be answered: the
// next one asks anew. The reaction thread wakes for what waited for the
// connection: a flagged refresh, the customization.
void TPrintJobActionManager::ConnectionMade(const TNotifyEvent& AEvent) {
  FWaitingForRefresh.store(false, std::memory_order_release);
  FPrintJobReactionHandler->WakeUp();
  Fire(FEventsLock, AEvent);
}
void TPrintJobActionManager::ConnectionEstablished() { ConnectionMade(FOnConnectionEstablished); }
void TPrintJobActionManager::ConnectionLost() { Fire(FEventsLock, FOnConnectionLost); }
void TPrintJobActionManager::ConnectionRestored() { ConnectionMade(FOnConnectionRestored); }

// --- Server data handlers (command-consumer thread) ---

void TPrintJobActionManager::SimplePopup(const std::u16string&) {}

void TPrintJobActionManager::PrintJobMessageAction(std::int32_t PrintJobID, const std::u16string& PopupMessage,
                                                   TPopupMessageType MessageType) {
  {
    std::scoped_lock Guard(FActionsLock);
    auto Action = std::make_unique<TPrintJobAction>();
    Action->SetMandatory(true);
    Action->SetPrintJobID(PrintJobID);
    Action->SetMessageText(PopupMessage);
    Action->SetMessageType(MessageType);
    FPrintJobActions->Add(std::move(Action));
  }
  FBusinessServerInterface->GetPrintJobDetails(PrintJobID);
}

void TPrintJobActionManager::PrintJobDetails(std::int32_t PrintJobID, std::int32_t CostCenterID,
                                             const std::u16string& DocumentName, const std::u16string& PrinterName,
                                             const std::u16string& Status, const std::u16string& Submitted,
                                             const std::u16string& Price, const std::u16string& PaperItems) {
  std::scoped_lock Guard(FActionsLock);
  TPrintJobAction* Action = FPrintJobActions->FindByPrintJobID(PrintJobID);
  if (!Action) return;
  Action->SetCostCenterID(CostCenterID);
  Action->SetDocumentName(DocumentName);
  Action->SetPrinterName(PrinterName);
  Action->SetStatus(Status);
  Action->SetSubmitted(Submitted);
  Action->SetPrice(Price);
  Action->SetPaperItems(PaperItems);
  Action->SetDetailsComplete(true);
}

void TPrintJobActionManager::CostcenterList(const TTavrelClientCostCenters& Costcenters) {
  std::scoped_lock Guard(FActionsLock);
  FCostCenters = Costcenters;
}

void TPrintJobActionManager::PrintJobDetailsRequired(std::int32_t PrintJobID) {
  {
    std::scoped_lock Guard(FActionsLock);
    if (FPrintJobActions->FindByPrintJobID(PrintJobID)) return;
    auto Action = std::make_unique<TPrintJobAction>();
    Action->SetMandatory(true);
    Action->SetPrintJobID(PrintJobID);
    Action->SetMessageType(pmtCostCenter);
    FPrintJobActions->Add(std::move(Action));
  }
  FBusinessServerInterface->GetPrintJobDetails(PrintJobID);
}

void TPrintJobActionManager::PrintJobList(const TTavrelClientJobIDList& PrintJobIDs) {
  std::vector<std::int32_t> Details;
  {
    std::scoped_lock Guard(FActionsLock);
    // The ids held (each with its first action), asked for and listed, in hash
    // tables: a list of many thousand jobs is followed in one pass instead of
    // a search of the other lists per id.
    std::unordered_map<std::int32_t, const TPrintJobAction*> Held;
    Held.reserve(static_cast<std::size_t>(FPrintJobActions->Count()));
    for (std::int32_t Index = 0; Index < FPrintJobActions->Count(); ++Index)
      Held.emplace(FPrintJobActions->Items(Index)->PrintJobID(), FPrintJobActions->Items(Index));
    std::unordered_set<std::int32_t> Asked;
    for (std::int32_t PrintJobID : PrintJobIDs) {
      if (const auto Found = Held.find(PrintJobID); Found != Held.end()) {
        // Details lost on the way (a full send queue, a lost connection, a full
        // receive queue) are asked for again, once per job list.
        if (!Found->second->DetailsComplete() && Asked.insert(PrintJobID).second) Details.push_back(PrintJobID);
        continue;
      }
      auto Action = std::make_unique<TPrintJobAction>();
      Action->SetMandatory(false);
      Action->SetPrintJobID(PrintJobID);
      Action->SetMessageType(pmtCostCenter);
      Held.emplace(PrintJobID, Action.get());
      FPrintJobActions->Add(std::move(Action));
      Asked.insert(PrintJobID);
      Details.push_back(PrintJobID);
    }
    const std::unordered_set<std::int32_t> Listed(PrintJobIDs.begin(), PrintJobIDs.end());
    FPrintJobActions->DeleteIf(
        [&Listed](const TPrintJobAction& AAction) { return Listed.count(AAction.PrintJobID()) == 0; });
  }
  RequestDetails(*FBusinessServerInterface, Details);
  FWaitingForRefresh.store(false, std::memory_order_release);
}

void TPrintJobActionManager::UserDetailsRequired(std::int32_t PrintJobID, const std::u16string& DocumentName) {
  std::scoped_lock Guard(FActionsLock);
  if (FPrintJobActions->FindByPrintJobID(PrintJobID)) return;
  auto Action = std::make_unique<TPrintJobAction>();
  Action->SetMessageText(cUserDetailsMessage);
  Action->SetMandatory(true);
  Action->SetPrintJobID(PrintJobID);
  Action->SetDocumentName(DocumentName);
  Action->SetMessageType(pmtEnterUserDetails);
  Action->SetDetailsComplete(true);
  FPrintJobActions->Add(std::move(Action));
}

// --- Process-wide objects ---

TPrintJobActionManager& GPrintJobActionManager() {
  if (!GManager) GManager = std::make_unique<TPrintJobActionManager>();
  return *GManager;
}

void ReleasePrintJobActionManager() {
  std::unique_ptr<TPrintJobActionManager> Manager = std::move(GManager);
  Manager.reset();
}

void ReleaseProcessWideObjects() {
  ReleasePrintJobActionManager();
  ReleaseTavrelClientSettings();
  ReleaseLogManager();
}

}  // namespace tavrel
