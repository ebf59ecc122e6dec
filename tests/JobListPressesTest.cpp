// The press guard of the job list: which presses on the pictures that answer
// reach their job, told by what the window hands the server. Each row is one
// sequence of clicks, moves and rebuilds at a pace measured in double-click
// intervals, delivered as the platform delivers them (time-stamped presses
// and releases, from which the toolkit makes its double clicks), against the
// process's real manager, never connected, on an offscreen display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BusinessServerInterface.h"
#include "MainForm.h"
#include "PrintJobActionManager.h"

namespace tavrel {

// What the window has handed the server interface, taken from its send queue.
class TBusinessServerInterfaceTestAccess {
public:
  static std::optional<std::unique_ptr<TTavrelClientCommand>> PopSent(TBusinessServerInterface& AInterface,
                                                                     std::chrono::milliseconds ATimeout) {
    return AInterface.FSendQueue->PopWithin(ATimeout);
  }
};

}  // namespace tavrel

using namespace tavrel;
using namespace std::chrono_literals;

namespace {

// The double-click interval of these tests: short, so that the table runs
// fast, and long enough that a row's spacings keep half an interval from the
// limits that decide them.
constexpr int cInterval = 200;
// A row that the machine delayed by more than this share of an interval is
// run again: its presses no longer fall where the row means them to.
constexpr double cLateness = 0.3;
constexpr int cTries = 4;
// The job whose handled action marks the end of what a row sent.
constexpr std::int32_t cEndMark = 999;

TTavrelClientCostcenter CostCenter(std::int32_t AID, std::u16string_view AName) {
  TTavrelClientCostcenter Result;
  Result.CostCenterID = AID;
  for (std::size_t i = 0; i < AName.size() && i < Result.ShortName.size(); ++i) Result.ShortName[i] = AName[i];
  return Result;
}

enum TPicture { piDelete, piApply, piAccept, piDecline, piName, piApplyToAll };

// A spot of the screen: a picture of the entry in place Entry (from 0) as the
// list stood at the row's start, DY pixels lower.
struct TSpot {
  int Entry;
  TPicture Picture;
  int DY = 0;
};

enum TStepKind {
  skClick,         // press and release at Spot
  skDoubleClick,   // two clicks a quarter interval apart at Spot
  skRebuild,       // the refresh timer's rebuild
  skDrop,          // the server's job list no longer holds Job; no rebuild
  skScroll,        // the list scrolled down by one entry of 60 px and its margins
  skSlide,         // the window slides in anew
  skGrow,          // the window grows by 40 px
};

struct TStep {
  double At;  // in double-click intervals from the row's start
  TStepKind Kind;
  TSpot Spot = {0, piDelete};
  std::int32_t Job = 0;
};

struct TRow {
  const char* Name;
  bool Messages;  // the jobs carry a message to accept or decline
  std::vector<TStep> Steps;
  std::vector<std::string> Sent;
};

TStep Click(double AAt, TSpot ASpot) { return {AAt, skClick, ASpot}; }
TStep DoubleClick(double AAt, TSpot ASpot) { return {AAt, skDoubleClick, ASpot}; }
TStep Rebuild(double AAt) { return {AAt, skRebuild}; }

// The rows of repeated clicks: the first job is answered once, and the job
// that moves in under the pointer only at a deliberate pace.
std::vector<TStep> RepeatedClicks(std::vector<double> AClicks, double ARebuild, TSpot ASpot = {0, piDelete}) {
  std::vector<TStep> Steps;
  for (const double At : AClicks) Steps.push_back(Click(At, ASpot));
  Steps.push_back(Rebuild(ARebuild));
  std::sort(Steps.begin(), Steps.end(), [](const TStep& A, const TStep& B) { return A.At < B.At; });
  return Steps;
}

// What apply to all sends for the twelve jobs of a row.
std::vector<std::string> CostCenterForAll() {
  std::vector<std::string> Result;
  for (int ID = 1; ID <= 12; ++ID) Result.push_back("cost center " + std::to_string(ID));
  return Result;
}

const TRow cRows[] = {
    // What the guard lets through.
    {"one click", false, {Click(0, {0, piDelete})}, {"delete 1"}},
    {"a click on an entry that a rebuild left in place", false,
     {Click(0, {2, piDelete}), Rebuild(0.5), Click(1.0, {0, piDelete})}, {"delete 3", "delete 1"}},
    {"a deliberate pace answers the next job", false, RepeatedClicks({0, 2.5}, 0.5), {"delete 1", "delete 2"}},
    {"details opened above, then a click on the entry they moved", false,
     {DoubleClick(0, {0, piName}), Click(3.0, {1, piDelete, 40})}, {"delete 2"}},
    {"accept after a cost center on a message job", true,
     {Click(0, {0, piApply}), Click(2.5, {0, piAccept})}, {"accept 1"}},
    {"decline after a cost center on a message job, before the rebuild", true,
     {Click(0, {0, piApply}), Click(1.0, {0, piDecline})}, {"decline 1"}},
    {"apply and delete on a job the server dropped", false,
     {{0, skDrop, {}, 1}, Click(0.5, {0, piApply}), Click(5.5, {0, piDelete})}, {"delete 1"}},
    {"steady clicks delete every other time", false,
     {Click(0, {0, piDelete}), Rebuild(0.5), Click(1.5, {0, piDelete}), Rebuild(2.0), Click(3.0, {0, piDelete}),
      Rebuild(3.5), Click(4.5, {0, piDelete}), Rebuild(5.0), Click(6.0, {0, piDelete}), Rebuild(6.5),
      Click(7.5, {0, piDelete}), Rebuild(8.0), Click(9.0, {0, piDelete}), Rebuild(9.5), Click(10.5, {0, piDelete}),
      Rebuild(11.0)},
     {"delete 1", "delete 2", "delete 3", "delete 4"}},
    {"apply to all after the window grew", false,
     {{0, skGrow}, Click(1.5, {0, piApplyToAll, 40})}, CostCenterForAll()},
    {"a click after the list scrolled", false, {{0, skScroll}, Click(1.5, {0, piDelete})}, {"delete 2"}},
    {"a click after the window slid in", false, {{0, skSlide}, Click(1.5, {0, piDelete})}, {"delete 1"}},

    // What the guard keeps from the job that moved in under the pointer.
    {"a quick double click, rebuilt between", false, RepeatedClicks({0, 0.25}, 0.1), {"delete 1"}},
    {"a quick double click, rebuilt after", false, RepeatedClicks({0, 0.25}, 0.5), {"delete 1"}},
    {"a slow double click", false, RepeatedClicks({0, 1.5}, 0.5), {"delete 1"}},
    {"a triple click", false, RepeatedClicks({0, 0.5, 1.0}, 0.25), {"delete 1"}},
    {"a slow double click on accept", true, RepeatedClicks({0, 1.5}, 0.5, {0, piAccept}), {"accept 1"}},
    {"a triple click on decline", true, RepeatedClicks({0, 0.5, 1.0}, 0.25, {0, piDecline}), {"decline 1"}},
    {"a slow double click on apply", false, RepeatedClicks({0, 1.5}, 0.5, {0, piApply}), {"cost center 1"}},
    {"an answered entry before the rebuild", false,
     {Click(0, {0, piApply}), Click(2.5, {0, piDelete})}, {"cost center 1"}},
    {"a click on the entry the details just moved", false,
     {DoubleClick(0, {0, piName}), Click(0.5, {1, piDelete, 40})}, {}},
    {"a click right after the list scrolled", false, {{0, skScroll}, Click(0.5, {0, piDelete})}, {}},
    {"a click right after the window slid in", false, {{0, skSlide}, Click(0.5, {0, piDelete})}, {}},
    {"apply to all right after the window grew", false, {{0, skGrow}, Click(0.5, {0, piApplyToAll, 40})}, {}},
};

void PrintTo(const TRow& ARow, std::ostream* AStream) { *AStream << ARow.Name; }

class JobListPressesTest : public ::testing::TestWithParam<TRow> {
protected:
  void SetUp() override {
    Manager = &GPrintJobActionManager();
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(cInterval);
    Manager->BusinessServerInterface().OnCostCenterList()({CostCenter(1, u"Marketing"), CostCenter(2, u"Sales")});
  }

  void TearDown() override {
    Form.reset();
    auto Guard = Manager->LockActions();
    Manager->PrintJobActions().Clear();
  }

  // Twelve jobs, each waiting for a cost center or with a message, the window
  // slid in and the list built, with the first cost center preselected.
  void StartRow(bool AMessages) {
    Form.reset();
    {
      auto Guard = Manager->LockActions();
      Manager->PrintJobActions().Clear();
      for (std::int32_t ID = 1; ID <= 12; ++ID) {
        auto Action = std::make_unique<TPrintJobAction>();
        Action->SetPrintJobID(ID);
        Action->SetMessageType(AMessages ? pmtAccceptDecline : pmtCostCenter);
        Action->SetDetailsComplete(true);
        Action->SetDocumentName(u"report.pdf");
        Action->SetMessageText(u"Print it in colour?");
        Manager->PrintJobActions().Add(std::move(Action));
      }
    }
    Form = std::make_unique<TfrmMain>();
    Form->CustomerInfo(1, 1, u"10,00", u"", u"de");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->DefaultCostCenterID() == 1; }, 20000));
    Form->InitializeInterface();
    Form->RefreshCostCenters();
    Slide();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get(), 20000));
    Form->RefreshJobEntries();
    ASSERT_GE(Entries().size(), 3u);
    DrainSent();
  }

  void Slide() {
    Form->DoFormShow();
    for (int i = 0; i < 1000 && Form->EffectTimer->isActive(); ++i) Form->EffectTimerTimer();
  }

  // The entries in list order.
  std::vector<TPrintJobEntry*> Entries() const {
    QList<TPrintJobEntry*> Result =
        Form->pnlJobItems->findChildren<TPrintJobEntry*>(QString(), Qt::FindDirectChildrenOnly);
    std::sort(Result.begin(), Result.end(), [](const QWidget* A, const QWidget* B) { return A->y() < B->y(); });
    return {Result.begin(), Result.end()};
  }

  // The middle of a spot in the window, as the list stands now.
  QPoint Where(const TSpot& ASpot) const {
    const QWidget* Picture = Form->imgApplyCostCentersAll;
    if (ASpot.Picture != piApplyToAll) {
      TPrintJobEntry* Entry = Entries().at(static_cast<std::size_t>(ASpot.Entry));
      auto* Message = qobject_cast<TPrintJobMessageEntry*>(Entry);
      switch (ASpot.Picture) {
        case piDelete: Picture = Entry->DeleteImage(); break;
        case piApply: Picture = Entry->ApplySettingsImage(); break;
        case piAccept: Picture = Message ? Message->AcceptImage() : nullptr; break;
        case piDecline: Picture = Message ? Message->DeclineImage() : nullptr; break;
        case piName: Picture = Entry->JobNameLabel(); break;
        case piApplyToAll: break;
      }
    }
    EXPECT_NE(Picture, nullptr);
    if (!Picture) return {};
    return Picture->mapTo(Form.get(), Picture->rect().center()) + QPoint(0, ASpot.DY);
  }

  // One click as the platform reports it, time-stamped with the test's clock.
  void ClickAt(const QPoint& APoint) {
    QWindow* Window = Form->windowHandle();
    const QPointF Global = Window->mapToGlobal(APoint);
    QCursor::setPos(Global.toPoint());
    const auto Stamp = static_cast<int>(1000 + Clock.elapsed());
    qt_handleMouseEvent(Window, APoint, Global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {}, Stamp);
    qt_handleMouseEvent(Window, APoint, Global, {}, Qt::LeftButton, QEvent::MouseButtonRelease, {}, Stamp);
  }

  void DrainSent() {
    while (TBusinessServerInterfaceTestAccess::PopSent(Manager->BusinessServerInterface(), 0ms)) {}
  }

  // What the window handed the server since the row's start: a handled
  // action of its own, sent by the reaction thread after every answer
  // recorded before it, marks the end.
  std::vector<std::string> Sent() {
    {
      auto Guard = Manager->LockActions();
      auto Mark = std::make_unique<TPrintJobAction>();
      Mark->SetPrintJobID(cEndMark);
      Mark->SetHandled(true);
      Manager->PrintJobActions().Add(std::move(Mark));
    }
    std::vector<std::string> Result;
    const auto Deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < Deadline) {
      auto Command = TBusinessServerInterfaceTestAccess::PopSent(Manager->BusinessServerInterface(), 100ms);
      if (!Command) continue;
      const TPayload& Data = (*Command)->Data();
      const std::int32_t Job = GetInteger(Data, 0);
      switch ((*Command)->CommandHeader().Command) {
        case cmdDeletePrintJob:
          Result.push_back("delete " + std::to_string(Job));
          break;
        case cmdSetPrintJobDetails:
          Result.push_back("cost center " + std::to_string(Job));
          break;
        case cmdPrintJobMessageReaction: {
          if (Job == cEndMark) return Result;
          const std::int32_t Reaction = GetInteger(Data, 4);
          Result.push_back((Reaction == pmrAccept ? "accept " : Reaction == pmrDecline ? "decline " : "ok ") +
                           std::to_string(Job));
          break;
        }
        default:
          break;  // requests for details and previews
      }
    }
    ADD_FAILURE() << "the end mark was not sent";
    return Result;
  }

  // Runs a row's steps at their times; false when the machine delayed one so
  // much that the row no longer means what it says.
  bool RunSteps(const TRow& ARow) {
    // Nothing has moved for a while and no run of clicks is open.
    QTest::qWait(cInterval * 5 / 2);
    // The spots are those of the list as it stands at the start.
    std::vector<QPoint> Spots;
    for (const TStep& Step : ARow.Steps) Spots.push_back(Where(Step.Spot));
    const qint64 Start = Clock.elapsed();
    for (std::size_t i = 0; i < ARow.Steps.size(); ++i) {
      const TStep& Step = ARow.Steps[i];
      const auto Due = Start + static_cast<qint64>(std::lround(Step.At * cInterval));
      while (Clock.elapsed() < Due) QTest::qWait(static_cast<int>(std::min<qint64>(Due - Clock.elapsed(), 10)));
      if (Clock.elapsed() - Due > cLateness * cInterval) return false;
      switch (Step.Kind) {
        case skClick:
          ClickAt(Spots[i]);
          break;
        case skDoubleClick:
          ClickAt(Spots[i]);
          QTest::qWait(cInterval / 4);
          ClickAt(Spots[i]);
          break;
        case skRebuild:
          Form->RefreshJobEntries();
          break;
        case skDrop: {
          auto Guard = Manager->LockActions();
          Manager->PrintJobActions().DeleteIf([&](const TPrintJobAction& A) { return A.PrintJobID() == Step.Job; });
          break;
        }
        case skScroll: {
          QScrollBar* Bar = Form->sbItems->verticalScrollBar();
          Bar->setValue(Bar->value() + 70);
          break;
        }
        case skSlide:
          Slide();
          break;
        case skGrow:
          Form->SetHeight(Form->Height() + 40);
          break;
      }
      QCoreApplication::processEvents();
    }
    // Whatever the last press set off has happened.
    QTest::qWait(cInterval);
    return true;
  }

  TPrintJobActionManager* Manager = nullptr;
  std::unique_ptr<TfrmMain> Form;
  // One for the process, as the platform's: the stamps of one row's presses
  // never make a double click with those of the row before.
  static inline QElapsedTimer Clock = [] {
    QElapsedTimer Result;
    Result.start();
    return Result;
  }();
};

TEST_P(JobListPressesTest, AnswersOnlyThePressesMeant) {
  const TRow& Row = GetParam();
  for (int Try = 1;; ++Try) {
    StartRow(Row.Messages);
    if (HasFatalFailure()) return;
    if (RunSteps(Row)) break;
    ASSERT_LT(Try, cTries) << "the machine was too busy to click at the row's pace " << cTries << " times";
  }
  EXPECT_EQ(Sent(), Row.Sent);
}

INSTANTIATE_TEST_SUITE_P(Rows, JobListPressesTest, ::testing::ValuesIn(cRows),
                         [](const ::testing::TestParamInfo<TRow>& AInfo) {
                           std::string Name;
                           for (const char* C = AInfo.param.Name; *C; ++C)
                             if (std::isalnum(static_cast<unsigned char>(*C))) Name += *C;
                             else if (*C == ' ') Name += '_';
                           return Name;
                         });

}  // namespace
