// The side window's job list over N pending actions (offscreen), beside two
// references in the same run: the same tree of widgets built whole with the
// toolkit's plain widgets, and the toolkit's model/view list (a list view
// over a list model, whose delegate paints a like entry per row), the usual
// way to show a long list in Qt. Timed: the rebuild from the top, and, with
// 10,000 jobs, the scroll through the list page by page and the rebuild from
// the bottom after it. Each timed step is followed by the delivery of the
// events it posted (polish, layout, paint), as the event loop delivers them
// before the next one.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QAbstractListModel>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <functional>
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

// Runs ABody with the side window shown over ACount pending actions. The
// manager is never connected here: a refresh that is already under way makes
// a rebuild's wait for the job list return at once, so only the rebuild
// itself is timed.
void WithShownWindow(int ACount, const std::function<void(TPrintJobActionManager&, TfrmMain&)>& ABody) {
  TPrintJobActionManager& Manager = GPrintJobActionManager();
  Manager.BusinessServerInterface().OnCostCenterList()(ThreeCostCenters());
  FillActions(Manager, ACount);
  {
    TfrmMain Form;
    Form.InitializeInterface();
    Form.DoFormShow();
    while (Form.EffectTimer->isActive()) Form.EffectTimerTimer();
    ABody(Manager, Form);
  }
  FillActions(Manager, 0);
  DeliverPostedEvents();
}

void BM_RefreshJobEntries(benchmark::State& AState) {
  WithShownWindow(static_cast<int>(AState.range(0)), [&](TPrintJobActionManager& AManager, TfrmMain& AForm) {
    TimeRebuilds(AState, [&] { AManager.RefreshData(false); }, [&] { AForm.RefreshJobEntries(); });
  });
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

// ------------------------------------------------------ model/view reference

// The rows of the reference: what an entry shows, kept as plain values.
class TJobModel : public QAbstractListModel {
public:
  void Fill(int ACount) {
    beginResetModel();
    FNames.clear();
    for (int i = 0; i < ACount; ++i)
      FNames.push_back(QStringLiteral("Quarterly report ") + QChar(u'A' + i % 26) + QStringLiteral(".docx"));
    endResetModel();
  }
  int rowCount(const QModelIndex& AParent) const override {
    return AParent.isValid() ? 0 : static_cast<int>(FNames.size());
  }
  QVariant data(const QModelIndex& AIndex, int ARole) const override {
    if (ARole == Qt::DisplayRole) return FNames[static_cast<std::size_t>(AIndex.row())];
    return {};
  }

private:
  std::vector<QString> FNames;
};

// Paints a row as an entry looks without details: the panel, the document
// picture, the name, the cost-center icon and box, the apply and delete
// pictures, and for a message its text and the accept and decline pictures.
class TJobDelegate : public QStyledItemDelegate {
public:
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& AIndex) const override {
    return QSize(TPrintJobEntry::cWidth + 10, (IsMessageJob(AIndex.row()) ? 240 : 60) + 10);
  }
  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override {
    const QRect Panel = AOption.rect.adjusted(5, 5, -5, -5);
    const QPoint At = Panel.topLeft();
    APainter->fillRect(Panel, Qt::white);
    APainter->setPen(TStyledPanel::cOutline);
    APainter->drawRect(Panel.adjusted(0, 0, -1, -1));
    const auto Picture = [&](int AX, int AY, int AW, int AH, const char* AName) {
      APainter->drawPixmap(QRect(At + QPoint(AX, AY), QSize(AW, AH)), EntryPicture(AName));
    };
    Picture(5, 5, 50, 50, "png_mime_word");
    Picture(60, 22, 19, 22, "png_costcenter");
    Picture(315, 5, 50, 50, "png_accept");
    Picture(370, 5, 50, 50, "png_delete");
    APainter->setPen(Qt::black);
    APainter->setFont(FNameFont);
    APainter->drawText(QRect(At + QPoint(60, 5), QSize(248, 14)), Qt::AlignLeft | Qt::AlignVCenter,
                       AIndex.data().toString());
    const QRect Box(At + QPoint(86, 22), QSize(145, 22));
    APainter->setPen(TStyledPanel::cOutline);
    APainter->drawRect(Box.adjusted(0, 0, -1, -1));
    APainter->setPen(Qt::black);
    APainter->drawText(Box.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("A"));
    if (IsMessageJob(AIndex.row())) {
      APainter->setFont(FMessageFont);
      APainter->drawText(QRect(At + QPoint(5, 60), QSize(415, 120)), Qt::AlignLeft | Qt::TextWordWrap,
                         QStringLiteral("This job is printed in colour and costs 3.80 EUR. Print it?"));
      Picture(315, 185, 50, 50, "png_accept");
      Picture(370, 185, 50, 50, "png_decline");
    }
  }

private:
  QFont FNameFont = WindowFont(14);
  QFont FMessageFont = WindowFont(18);
};

// A list view of the job list's size in a window of the side window's size
// (the list's part seen is 443 high there once the window has slid in).
struct TModelViewList {
  QWidget Window;
  TJobModel Model;
  TJobDelegate Delegate;
  QListView* View = nullptr;

  TModelViewList() {
    Window.resize(450, 712);
    View = new QListView(&Window);
    View->setGeometry(0, 115, 450, 443);
    View->setFrameShape(QFrame::NoFrame);
    View->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    View->setItemDelegate(&Delegate);
    View->setModel(&Model);
    Window.show();
  }
  // A rebuild keeps the list's place, as the side window's does.
  void Rebuild(int ACount) {
    const int Position = View->verticalScrollBar()->value();
    Model.Fill(ACount);
    View->doItemsLayout();
    View->verticalScrollBar()->setValue(Position);
  }
};

void BM_ModelViewReference(benchmark::State& AState) {
  const int Count = static_cast<int>(AState.range(0));
  TModelViewList List;
  TimeRebuilds(AState, [] {}, [&] { List.Rebuild(Count); });
}

// ------------------------------------------------------------- scrolling

using TMilliseconds = std::chrono::duration<double, std::milli>;

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues.empty() ? 0 : AValues[AValues.size() / 2];
}

// A list scrolled through page by page from the top, as the scroll bar's
// page key does, each step with the delivery of what it posted; then rebuilt
// from the bottom. Reported: the median page step in the first and in the
// last tenth of the list, the growth of the resident set while scrolling
// (over the list as built), and the rebuild from the bottom.
void ScrollThrough(benchmark::State& AState, QScrollBar* ABar, const std::function<void()>& ARebuild,
                   const std::function<void()>& ASettle) {
  double First = 0, Last = 0, Growth = 0, Rebuild = 0;
  std::size_t StepCount = 0;
  for (auto _ : AState) {
    ABar->setValue(0);
    ARebuild();
    ASettle();
    TPeakMemory Peak;
    std::vector<double> Steps;
    const auto Start = std::chrono::steady_clock::now();
    while (ABar->value() < ABar->maximum()) {
      const auto StepStart = std::chrono::steady_clock::now();
      ABar->setValue(ABar->value() + ABar->pageStep());
      ASettle();
      Steps.push_back(TMilliseconds(std::chrono::steady_clock::now() - StepStart).count());
    }
    AState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
    Growth = Peak.GrowthMiB();
    const std::size_t Tenth = std::max<std::size_t>(1, Steps.size() / 10);
    First = Median({Steps.begin(), Steps.begin() + static_cast<std::ptrdiff_t>(Tenth)});
    Last = Median({Steps.end() - static_cast<std::ptrdiff_t>(Tenth), Steps.end()});
    StepCount = Steps.size();
    const auto RebuildStart = std::chrono::steady_clock::now();
    ARebuild();
    ASettle();
    Rebuild = TMilliseconds(std::chrono::steady_clock::now() - RebuildStart).count();
  }
  AState.counters["entries"] = static_cast<double>(AState.range(0));
  AState.counters["pages"] = static_cast<double>(StepCount);
  AState.counters["first_tenth_step_ms"] = First;
  AState.counters["last_tenth_step_ms"] = Last;
  AState.counters["scroll_growth_MiB"] = Growth;
  AState.counters["rebuild_from_bottom_ms"] = Rebuild;
}

void BM_ScrollJobEntries(benchmark::State& AState) {
  WithShownWindow(static_cast<int>(AState.range(0)), [&](TPrintJobActionManager& AManager, TfrmMain& AForm) {
    ScrollThrough(
        AState, AForm.sbItems->verticalScrollBar(),
        [&] {
          AManager.RefreshData(false);
          AForm.RefreshJobEntries();
        },
        [&] {
          // The entries are made and freed at the next turn of the event loop.
          do DeliverPostedEvents();
          while (AForm.pnlJobItems->PlacesPending());
        });
  });
}

void BM_ScrollModelView(benchmark::State& AState) {
  const int Count = static_cast<int>(AState.range(0));
  TModelViewList List;
  ScrollThrough(AState, List.View->verticalScrollBar(), [&] { List.Rebuild(Count); }, DeliverPostedEvents);
}

void Sizes(benchmark::internal::Benchmark* ABenchmark) {
  for (int Count : {10, 100, 500, 10000}) ABenchmark->Arg(Count);
  ABenchmark->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_RefreshJobEntries)->Apply(Sizes);
BENCHMARK(BM_PlainQtReference)->Apply(Sizes);
BENCHMARK(BM_ModelViewReference)->Apply(Sizes);
// One scroll through 10,000 jobs per repetition.
BENCHMARK(BM_ScrollJobEntries)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollModelView)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
