// The side window's rebuild of its job list from N pending actions
// (offscreen), beside a plain Qt reference: the same tree of widgets built
// whole, without the window's look, in the same run. Each timed rebuild is
// followed by the delivery of the events it posted (polish, layout, paint),
// as the event loop delivers them before the next rebuild.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <malloc.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MainForm.h"
#include "PrintJobActionManager.h"

using namespace tavrel;

namespace {

// One job in four carries a message, as a mixed list would.
bool IsMessageJob(int AIndex) { return AIndex % 4 == 0; }

void FillActions(TPrintJobActionManager& AManager, int ACount) {
  auto Guard = AManager.LockActions();
  AManager.PrintJobActions().Clear();
  for (int i = 0; i < ACount; ++i) {
    auto Action = std::make_unique<TPrintJobAction>();
    Action->SetPrintJobID(1000 + i);
    Action->SetMessageType(IsMessageJob(i) ? pmtAccceptDecline : pmtCostCenter);
    Action->SetMessageText(u"This job is printed in colour and costs 3.80 EUR. Print it?");
    Action->SetDocumentName(u"Quarterly report " + std::u16string(1, u'A' + i % 26) + u".docx");
    Action->SetPrice(u"1.20 EUR");
    Action->SetSubmitted(u"12.12.2026 09:14");
    Action->SetDetailsComplete(true);
    AManager.PrintJobActions().Add(std::move(Action));
  }
}

TTavrelClientCostCenters ThreeCostCenters() {
  TTavrelClientCostCenters Result(3);
  for (int i = 0; i < 3; ++i) {
    Result[i].CostCenterID = i + 1;
    Result[i].ShortName[0] = static_cast<char16_t>(u'A' + i);
  }
  return Result;
}

std::size_t StatusKiB(const std::string& AField) {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind(AField + ":", 0) == 0) return std::stoul(Line.substr(AField.size() + 1));
  return 0;
}

// The growth of the resident set over a run: freed memory is handed back and
// the kernel's peak mark reset at the start, the peak read at the end.
class TPeakMemory {
public:
  TPeakMemory() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    FStartKiB = StatusKiB("VmRSS");
  }
  double GrowthMiB() const { return (static_cast<double>(StatusKiB("VmHWM")) - FStartKiB) / 1024.0; }

private:
  std::size_t FStartKiB = 0;
};

void DeliverPostedEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// Times each rebuild together with the delivery of the events it posted.
template <typename TRebuild, typename TPrepare>
void TimeRebuilds(benchmark::State& AState, TPrepare APrepare, TRebuild ARebuild) {
  TPeakMemory Peak;
  APrepare();
  ARebuild();  // the timed rebuilds each free a full list first
  DeliverPostedEvents();
  for (auto _ : AState) {
    APrepare();
    const auto Start = std::chrono::steady_clock::now();
    ARebuild();
    DeliverPostedEvents();
    AState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
  }
  AState.counters["entries"] = static_cast<double>(AState.range(0));
  AState.counters["peak_MiB"] = Peak.GrowthMiB();
}

void BM_RefreshJobEntries(benchmark::State& AState) {
  TPrintJobActionManager& Manager = GPrintJobActionManager();
  Manager.BusinessServerInterface().OnCostCenterList()(ThreeCostCenters());
  FillActions(Manager, static_cast<int>(AState.range(0)));
  {
    TfrmMain Form;
    Form.InitializeInterface();
    Form.DoFormShow();
    while (Form.EffectTimer->isActive()) Form.EffectTimerTimer();
    // The manager is never connected here: a refresh that is already under
    // way makes the rebuild's wait for the job list return at once, so only
    // the rebuild itself is timed.
    TimeRebuilds(AState, [&] { Manager.RefreshData(false); }, [&] { Form.RefreshJobEntries(); });
  }
  FillActions(Manager, 0);
  DeliverPostedEvents();
}

// The same entries with the toolkit's plain widgets, built whole each time.
QWidget* PlainImage(QWidget* AParent, int AX, int AY, int AW, int AH, const char* APicture) {
  auto* Image = new QLabel(AParent);
  Image->setGeometry(AX, AY, AW, AH);
  Image->setScaledContents(true);
  Image->setPixmap(EntryPicture(APicture));
  return Image;
}

QLabel* PlainLabel(QWidget* AParent, int AX, int AY, int AW, int AH, const QString& AText) {
  auto* Label = new QLabel(AText, AParent);
  Label->setGeometry(AX, AY, AW, AH);
  return Label;
}

void BuildPlainEntry(QWidget* AList, int AIndex, int ATop) {
  const bool Message = IsMessageJob(AIndex);
  auto* Entry = new QFrame(AList);
  Entry->setGeometry(5, ATop + 5, 425, Message ? 240 : 60);
  PlainImage(Entry, 5, 5, 50, 50, "png_mime_word");
  PlainImage(Entry, 60, 22, 19, 22, "png_costcenter");
  PlainImage(Entry, 315, 5, 50, 50, "png_accept");
  PlainImage(Entry, 370, 5, 50, 50, "png_delete");
  PlainImage(Entry, 60, 49, 22, 19, "png_coins")->hide();
  PlainImage(Entry, 60, 74, 16, 21, "png_time")->hide();
  PlainLabel(Entry, 60, 5, 248, 14, QStringLiteral("Quarterly report A.docx"));
  PlainLabel(Entry, 88, 53, 150, 14, QStringLiteral("1.20 EUR"))->hide();
  PlainLabel(Entry, 88, 78, 150, 14, QStringLiteral("12.12.2026 09:14"))->hide();
  auto* Combo = new QComboBox(Entry);
  Combo->setGeometry(86, 22, 145, 22);
  Combo->addItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
  if (Message) {
    PlainImage(Entry, 315, 185, 50, 50, "png_accept");
    PlainImage(Entry, 370, 185, 50, 50, "png_decline");
    PlainLabel(Entry, 5, 60, 415, 120,
               QStringLiteral("This job is printed in colour and costs 3.80 EUR. Print it?"))
        ->setWordWrap(true);
  }
  Entry->show();
}

void BM_PlainQtReference(benchmark::State& AState) {
  const int Count = static_cast<int>(AState.range(0));
  QWidget Window;
  Window.resize(461, 700);
  auto* Scroll = new QScrollArea(&Window);
  Scroll->setGeometry(0, 115, 461, 443);
  auto* List = new QWidget;
  List->resize(450, 100);
  Scroll->setWidget(List);
  Window.show();
  TimeRebuilds(AState, [] {}, [&] {
    const int Position = Scroll->verticalScrollBar()->value();
    qDeleteAll(List->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    int Top = 0;
    for (int i = 0; i < Count; ++i) {
      BuildPlainEntry(List, i, Top);
      Top += IsMessageJob(i) ? 250 : 70;
    }
    List->resize(450, Top);
    Scroll->verticalScrollBar()->setValue(Position);
  });
}

void Sizes(benchmark::internal::Benchmark* ABenchmark) {
  for (int Count : {10, 100, 500, 10000}) ABenchmark->Arg(Count);
  ABenchmark->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_RefreshJobEntries)->Apply(Sizes);
BENCHMARK(BM_PlainQtReference)->Apply(Sizes);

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
