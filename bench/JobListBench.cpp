// The side window's rebuild of its job list from N pending actions
// (offscreen): freeing the old entries, taking the view under the action
// guard, creating and filling one entry per action and laying the list out.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>

#include "MainForm.h"
#include "PrintJobActionManager.h"

using namespace tavrel;

namespace {

void FillActions(TPrintJobActionManager& AManager, int ACount) {
  auto Guard = AManager.LockActions();
  AManager.PrintJobActions().Clear();
  for (int i = 0; i < ACount; ++i) {
    auto Action = std::make_unique<TPrintJobAction>();
    Action->SetPrintJobID(1000 + i);
    // One job in four carries a message, as a mixed list would.
    Action->SetMessageType(i % 4 == 0 ? pmtAccceptDecline : pmtCostCenter);
    Action->SetMessageText(u"This job is printed in colour and costs 3.80 EUR. Print it?");
    Action->SetDocumentName(u"Quarterly report " + std::u16string(1, u'A' + i % 26) + u".docx");
    Action->SetPrice(u"1.20 EUR");
    Action->SetSubmitted(u"12.12.2026 09:14");
    Action->SetDetailsComplete(true);
    AManager.PrintJobActions().Add(std::move(Action));
  }
}

void BM_RefreshJobEntries(benchmark::State& AState) {
  TPrintJobActionManager& Manager = GPrintJobActionManager();
  TTavrelClientCostCenters CostCenters(3);
  for (int i = 0; i < 3; ++i) {
    CostCenters[i].CostCenterID = i + 1;
    CostCenters[i].ShortName[0] = static_cast<char16_t>(u'A' + i);
  }
  Manager.BusinessServerInterface().OnCostCenterList()(CostCenters);
  FillActions(Manager, static_cast<int>(AState.range(0)));
  TfrmMain Form;
  Form.show();

  for (auto _ : AState) {
    // The manager is never connected here: a refresh that is already under
    // way makes the rebuild's wait for the job list return at once, so only
    // the rebuild itself is timed.
    AState.PauseTiming();
    Manager.RefreshData(false);
    AState.ResumeTiming();
    Form.RefreshJobEntries();
  }
  AState.counters["entries"] = static_cast<double>(AState.range(0));
}
BENCHMARK(BM_RefreshJobEntries)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication Application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ReleaseProcessWideObjects();
  return 0;
}
