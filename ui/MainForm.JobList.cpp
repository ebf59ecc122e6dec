// The working half of the side window: when it slides in, the list of job
// entries, the user's answers, the cost-center bar and the preview.
#include "MainForm.h"

#include <QByteArray>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <vector>

#include "PreviewForm.h"
#include "PrintJobActionManager.h"

namespace tavrel {

namespace {

constexpr int cActionsIntervalBusy = 1000;
constexpr int cJobListStartHeight = 100;

// What an entry shows of its action, copied while the action guard is held so
// that the entries are built without holding it.
struct TEntryData {
  TPopupMessageType MessageType;
  std::int32_t PrintJobID;
  std::u16string DocumentName;
  std::u16string Price;
  std::u16string Submitted;
  std::int32_t CostCenterID;
  std::u16string MessageText;
};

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

void TfrmMain::RefreshJobEntries() {
  TPrintJobActionManager& Manager = GPrintJobActionManager();
  // Without the action guard: the job list is delivered under it.
  Manager.RefreshData(true);

  // The list keeps its place: the entries above the one that changed stay
  // where the user sees them.
  QScrollBar* ScrollBar = sbItems->verticalScrollBar();
  const int ScrollPosition = ScrollBar->value();
  TListUpdate Update(pnlJobItems);
  for (QWidget* Entry : pnlJobItems->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    delete Entry;
  pnlJobItems->resize(pnlJobItems->width(), cJobListStartHeight);

  std::vector<TEntryData> Entries;
  bool ViewEmpty = true;
  TTavrelClientCostCenters CostCenters;
  {
    auto Guard = Manager.LockActions();
    const std::unique_ptr<TPrintJobActions> View = Manager.PrintJobActions().GetActions();
    ViewEmpty = View->Count() == 0;
    Entries.reserve(static_cast<std::size_t>(View->Count()));
    for (std::int32_t i = 0; i < View->Count(); ++i) {
      const TPrintJobAction* Action = View->Items(i);
      Entries.push_back({Action->MessageType(), Action->PrintJobID(), Action->DocumentName(),
                         Action->Price(), Action->Submitted(), Action->CostCenterID(),
                         Action->MessageText()});
    }
    CostCenters = Manager.CostCenters();
  }

  for (const TEntryData& Data : Entries) {
    TPrintJobEntry* Entry = nullptr;
    TPrintJobMessageEntry* MessageEntry = nullptr;
    switch (Data.MessageType) {
      case pmtInform:
      case pmtAccept:
      case pmtAccceptDecline:
        // Every message entry offers both answers, whatever the kind.
        MessageEntry = new TPrintJobMessageEntry(pnlJobItems, mtAcceptDecline);
        Entry = MessageEntry;
        break;
      case pmtCostCenter:
        Entry = new TPrintJobEntry(pnlJobItems);
        break;
      default:
        break;
    }
    if (!Entry) continue;
    Entry->SetPrintJobID(Data.PrintJobID);
    Entry->SetDocumentName(Data.DocumentName);
    Entry->SetPrice(Data.Price);
    Entry->SetSubmitted(Data.Submitted);
    Entry->SetCostCenters(CostCenters);
    Entry->SetSelectedCostCenterID(Data.CostCenterID != 0 ? Data.CostCenterID
                                                          : FDefaultCostCenterID);
    if (MessageEntry) MessageEntry->SetMessageText(Data.MessageText);
    Entry->SetOnGetPreview([this](std::int32_t AID) { GetPreview(AID); });
    Entry->SetOnDelete([this](std::int32_t AID) { DoDelete(AID); });
    Entry->SetOnSaveCostCenter(
        [this](std::int32_t AID, std::int32_t ACostCenterID) { SaveCostCenter(AID, ACostCenterID); });
    if (MessageEntry) {
      MessageEntry->SetOnAccept([this](std::int32_t AID) { DoAccept(AID); });
      MessageEntry->SetOnDecline([this](std::int32_t AID) { DoDecline(AID); });
    }
    if (FAlwaysShowDetails) Entry->ShowDetails();
  }

  // Actions without an entry (user details) keep the window open.
  if (ViewEmpty && !FUserOpened) DoFormHide();
  FitJobListHeight(pnlJobItems);
  ScrollBar->setValue(ScrollPosition);
}

void TfrmMain::DoAccept(std::int32_t APrintJobID) {
  TPrintJobActionManager& Manager = GPrintJobActionManager();
  {
    auto Guard = Manager.LockActions();
    TPrintJobAction* Action = Manager.PrintJobActions().FindByPrintJobID(APrintJobID);
    if (!Action) return;
    switch (Action->MessageType()) {
      case pmtInform:
        Action->SetAnswer(pmrOk);
        break;
      case pmtEnterUserDetails:
        Action->SetAnswer(pmrUserDetails);
        break;
      default:
        Action->SetAnswer(pmrAccept);
        break;
    }
    Action->SetHandled(true);
  }
  SetRefreshJobEntriesFlag();
}

void TfrmMain::DoDecline(std::int32_t APrintJobID) {
  TPrintJobActionManager& Manager = GPrintJobActionManager();
  {
    auto Guard = Manager.LockActions();
    TPrintJobAction* Action = Manager.PrintJobActions().FindByPrintJobID(APrintJobID);
    if (!Action) return;
    Action->SetAnswer(pmrDecline);
    Action->SetHandled(true);
  }
  SetRefreshJobEntriesFlag();
}

void TfrmMain::DoDelete(std::int32_t APrintJobID) {
  GPrintJobActionManager().DeletePrintJob(APrintJobID);
  SetRefreshJobEntriesFlag();
}

void TfrmMain::SaveCostCenter(std::int32_t APrintJobID, std::int32_t ACostCenterID) {
  TPrintJobActionManager& Manager = GPrintJobActionManager();
  {
    auto Guard = Manager.LockActions();
    TPrintJobAction* Action = Manager.PrintJobActions().FindByPrintJobID(APrintJobID);
    if (!Action) return;
    if (ACostCenterID != 0) {
      Action->SetCostCenterID(ACostCenterID);
      Action->SetAnswer(pmrCostCenter);
      // A message action keeps waiting for its accept or decline.
      if (Action->MessageType() == pmtCostCenter) Action->SetHandled(true);
    }
  }
  SetRefreshJobEntriesFlag();
}

void TfrmMain::GetPreview(std::int32_t APrintJobID) { GPrintJobActionManager().GetPreview(APrintJobID); }

void TfrmMain::RefreshCostCenters() {
  const TTavrelClientCostCenters CostCenters = GPrintJobActionManager().CostCenters();
  cbxCostCentersAll->clear();
  int Selected = -1;
  for (const TTavrelClientCostcenter& CostCenter : CostCenters) {
    cbxCostCentersAll->addItem(QString::fromStdU16String(CostCenterName(CostCenter)));
    if (CostCenter.CostCenterID == FDefaultCostCenterID) Selected = cbxCostCentersAll->count() - 1;
  }
  cbxCostCentersAll->setCurrentIndex(Selected);
}

void TfrmMain::imgApplyCostCentersAllClick() {
  if (cbxCostCentersAll->currentIndex() >= 0)
    GPrintJobActionManager().SetAllCostCenters(cbxCostCentersAll->currentText().toStdU16String());
  SetRefreshJobEntriesFlag();
}

void TfrmMain::Preview(std::span<const std::uint8_t> APreviewStream) {
  if (APreviewStream.empty()) return;
  // The caller's bytes live only during this call; decoding is the window's work.
  const QByteArray Bytes(reinterpret_cast<const char*>(APreviewStream.data()),
                         static_cast<qsizetype>(APreviewStream.size()));
  FDispatcher->Post([this, Bytes] {
    QPixmap Picture;
    if (!Picture.loadFromData(Bytes)) return;
    FPreviewImage->SetPicture(Picture);
    FWaitingToPreview = true;
  });
}

void TfrmMain::ShowPreview() {
  const auto Form = std::make_unique<TfrmPreview>();
  Form->imgPreview->SetPicture(FPreviewImage->Picture());
  Form->exec();
}

}  // namespace tavrel
