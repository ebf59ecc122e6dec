// The user's answers, recorded in the actions for the reaction thread to
// send, and the cost-center bar that applies one cost center to all jobs. An
// answer that ends the job's wait marks its entry answered: until the
// rebuild, the entry takes no further press.
#include "MainForm.h"

#include <QComboBox>

#include "PrintJobActionManager.h"

namespace tavrel {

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
  Answered(APrintJobID);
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
  Answered(APrintJobID);
  SetRefreshJobEntriesFlag();
}

void TfrmMain::DoDelete(std::int32_t APrintJobID) {
  GPrintJobActionManager().DeletePrintJob(APrintJobID);
  Answered(APrintJobID);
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
      if (Action->MessageType() == pmtCostCenter) {
        Action->SetHandled(true);
        Answered(APrintJobID);
      }
    }
  }
  SetRefreshJobEntriesFlag();
}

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

}  // namespace tavrel
