// The working half of the side window: when it slides in, and the list of job
// entries, rebuilt from the actions and made as the entries come into view.
#include "MainForm.h"

#include <QComboBox>
#include <QTimer>

#include <chrono>
#include <vector>

#include "BusinessServerInterface.h"
#include "PrintJobActionManager.h"

namespace tavrel {

namespace {

constexpr int cActionsIntervalBusy = 1000;
constexpr int cJobListStartHeight = 100;
constexpr auto cJobListWaitLimit = std::chrono::seconds(10);

// Ends the list's update when the rebuild is left, also by an exception.
class TListUpdate {
public:
  explicit TListUpdate(TFlowPanel* AList) : FList(AList) { FList->BeginUpdate(); }
  ~TListUpdate() { FList->EndUpdate(); }
  TListUpdate(const TListUpdate&) = delete;
  TListUpdate& operator=(const TListUpdate&) = delete;

private:
  TFlowPanel* FList;
};

// The kinds that carry a message from the server.
bool IsMessageKind(TPopupMessageType AKind) {
  return AKind == pmtInform || AKind == pmtAccept || AKind == pmtAccceptDecline;
}

}  // namespace

void TfrmMain::ActionsTimerTimer() {
  TPrintJobActionManager& Manager = GPrintJobActionManager();
  bool Found = false;
  {
    auto Guard = Manager.LockActions();
    Found = Manager.PrintJobActions().GetAction() != nullptr;
  }
  if (!Found) return;
  ActionsTimer->setInterval(cActionsIntervalBusy);
  SetRefreshJobEntriesFlag();
  RefreshCostCenters();
  RefreshCustomerInfo();
  DoFormShow();
}

void TfrmMain::RefreshDataTimerTimer() {
  // Each flag is cleared before its work, so one set meanwhile counts next time.
  if (FWaitingToPreview) {
    FWaitingToPreview = false;
    ShowPreview();
  }
  if (FRefreshJobEntries) {
    FRefreshJobEntries = false;
    RefreshJobEntries();
  }
}

void TfrmMain::miShowClick() {
  setVisible(true);
  FUserOpened = true;
  FRefreshJobEntries = true;
  RefreshCostCenters();
  RefreshCustomerInfo();
  DoFormShow();
}

void TfrmMain::SetRefreshJobEntriesFlag() { FRefreshJobEntries = true; }

// Asks for fresh data and rebuilds once the job list has arrived, as long as
// the connection is up and at most for the refresh's 10 s. The window waits
// through its event loop, not by sleeping: a server busy with thousands of
// jobs would otherwise hold it, its clicks and the stop signals for seconds.
void TfrmMain::RefreshJobEntries() {
  if (GPrintJobActionManager().RefreshData(false)) {
    FJobListRequested = std::chrono::steady_clock::now();
    if (AwaitingJobList()) {
      FJobListWait->start();
      return;
    }
  }
  BuildJobEntries();
}

bool TfrmMain::AwaitingJobList() const {
  TPrintJobActionManager& Manager = GPrintJobActionManager();
  return Manager.WaitingForRefresh() && Manager.BusinessServerInterface().IsConnected() &&
         std::chrono::steady_clock::now() - FJobListRequested < cJobListWaitLimit;
}

void TfrmMain::JobListWaitTimer() {
  if (AwaitingJobList()) return;
  FJobListWait->stop();
  BuildJobEntries();
}

void TfrmMain::BuildJobEntries() {
  {
    const TListAnchor Anchor = ListAnchor();
    // The place is restored inside the update, so that the entries are made
    // there at its end and not first at the top.
    TListUpdate Update(pnlJobItems);
    FillJobEntries();
    KeepListAnchor(Anchor);
  }
  FAnsweredJobs.clear();
  // The entries made stand where they are; those that kept their job's place
  // stand there since before.
  NoteStandingPlaces();
}

void TfrmMain::FillJobEntries() {
  TPrintJobActionManager& Manager = GPrintJobActionManager();
  pnlJobItems->Clear();
  FJobEntries.clear();
  pnlJobItems->resize(pnlJobItems->width(), cJobListStartHeight);

  // Each entry gets a place of its size now and is made when it comes into
  // view, from what the action held at this rebuild.
  bool ViewEmpty = true;
  {
    auto Guard = Manager.LockActions();
    const std::unique_ptr<TPrintJobActions> View = Manager.PrintJobActions().GetActions();
    ViewEmpty = View->Count() == 0;
    FJobEntries.reserve(static_cast<std::size_t>(View->Count()));
    for (std::int32_t i = 0; i < View->Count(); ++i) {
      const TPrintJobAction* Action = View->Items(i);
      // User details and job codes get no entry.
      if (Action->MessageType() != pmtCostCenter && !IsMessageKind(Action->MessageType())) continue;
      FJobEntries.push_back({Action->MessageType(), Action->PrintJobID(), Action->DocumentName(), Action->Price(),
                             Action->Submitted(),
                             Action->CostCenterID() != 0 ? Action->CostCenterID() : FDefaultCostCenterID,
                             Action->MessageText(), std::nullopt});
    }
    FJobEntryCostCenters = Manager.CostCenters();
  }
  FJobEntriesWithDetails = FAlwaysShowDetails;
  for (const TEntryData& Data : FJobEntries) {
    const bool Message = IsMessageKind(Data.MessageType);
    const int Height = FJobEntriesWithDetails
                           ? (Message ? TPrintJobMessageEntry::cHeightDetails : TPrintJobEntry::cHeightDetails)
                           : (Message ? TPrintJobMessageEntry::cHeightNoDetails : TPrintJobEntry::cHeightNoDetails);
    pnlJobItems->AddPlace(QSize(TPrintJobEntry::cWidth, Height), TPrintJobEntry::cMargins);
  }

  // Actions without an entry (user details) keep the window open.
  if (ViewEmpty && !FUserOpened) DoFormHide();
  FitJobListHeight(pnlJobItems);
}

void TfrmMain::MakeJobEntry(int APlace) {
  const TEntryData& Data = FJobEntries.at(static_cast<std::size_t>(APlace));
  TPrintJobMessageEntry* MessageEntry = nullptr;
  TPrintJobEntry* Entry = nullptr;
  // Every message entry offers both answers, whatever the kind.
  if (IsMessageKind(Data.MessageType)) Entry = MessageEntry = new TPrintJobMessageEntry(pnlJobItems, mtAcceptDecline);
  else Entry = new TPrintJobEntry(pnlJobItems);
  Entry->SetPrintJobID(Data.PrintJobID);
  Entry->SetDocumentName(Data.DocumentName);
  Entry->SetPrice(Data.Price);
  Entry->SetSubmitted(Data.Submitted);
  Entry->SetCostCenters(FJobEntryCostCenters);
  Entry->SetSelectedCostCenterID(Data.SelectedCostCenterID);
  if (MessageEntry) MessageEntry->SetMessageText(Data.MessageText);
  Entry->SetOnGetPreview([this](std::int32_t AID) { GetPreview(AID); });
  Entry->SetOnDelete([this](std::int32_t AID) { DoDelete(AID); });
  Entry->SetOnSaveCostCenter(
      [this](std::int32_t AID, std::int32_t ACostCenterID) { SaveCostCenter(AID, ACostCenterID); });
  if (MessageEntry) {
    MessageEntry->SetOnAccept([this](std::int32_t AID) { DoAccept(AID); });
    MessageEntry->SetOnDecline([this](std::int32_t AID) { DoDecline(AID); });
  }
  if (FJobEntriesWithDetails) Entry->ShowDetails();
  if (Data.Changes) {
    if (Data.Changes->State != Entry->State()) {
      if (Data.Changes->State == stDetails) Entry->ShowDetails();
      else Entry->HideDetails();
    }
    Entry->CostCenterComboBox()->setCurrentIndex(Data.Changes->CostCenterIndex);
  }
}

void TfrmMain::ReleaseJobEntry(int APlace, QWidget* AEntry) {
  const auto* Entry = qobject_cast<const TPrintJobEntry*>(AEntry);
  if (!Entry) return;
  FJobEntries.at(static_cast<std::size_t>(APlace)).Changes =
      TEntryChanges{Entry->State(), Entry->CostCenterComboBox()->currentIndex()};
}

}  // namespace tavrel
