// Placeholder bodies that keep the program linking until the job list lands.
#include "MainForm.h"

namespace tavrel {

void TfrmMain::ActionsTimerTimer() {}
void TfrmMain::RefreshDataTimerTimer() {}
void TfrmMain::miShowClick() {}
void TfrmMain::RefreshJobEntries() {}
void TfrmMain::SetRefreshJobEntriesFlag() { FRefreshJobEntries = true; }
void TfrmMain::DoAccept(std::int32_t) {}
void TfrmMain::DoDecline(std::int32_t) {}
void TfrmMain::DoDelete(std::int32_t) {}
void TfrmMain::SaveCostCenter(std::int32_t, std::int32_t) {}
void TfrmMain::GetPreview(std::int32_t) {}
void TfrmMain::RefreshCostCenters() {}
void TfrmMain::imgApplyCostCentersAllClick() {}
void TfrmMain::Preview(std::span<const std::uint8_t>) {}
void TfrmMain::ShowPreview() {}

}  // namespace tavrel
