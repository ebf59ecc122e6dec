// The side window's job list: the answers recorded in the actions, the
// rebuild of the entries, the cost-center bar, the actions timer and the
// preview, against the process's real manager (never connected here, so a
// rebuild does not wait for a job list) on an offscreen display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QCursor>
#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MainForm.h"
#include "PreviewForm.h"
#include "PrintJobActionManager.h"

using namespace tavrel;

namespace {

// Copies the name one UTF-16 unit per slot into the fixed ShortName array. A name longer than the
// array is cut at its size, and slots past the name keep what the record's construction left
// there.
TTavrelClientCostcenter CostCenter(std::int32_t AID, std::u16string_view AName) {
  TTavrelClientCostcenter Result;
  Result.CostCenterID = AID;
  for (std::size_t i = 0; i < AName.size() && i < Result.ShortName.size(); ++i)
    Result.ShortName[i] = AName[i];
  return Result;
}

// Encodes a 40 by 60 solid blue image as PNG in memory. This gives bytes that a real decoder
// accepts, so the modal preview test gets a picture that is not null.
std::vector<std::uint8_t> PngBytes() {
  QImage Image(40, 60, QImage::Format_RGB32);
  Image.fill(Qt::blue);
  QByteArray Bytes;
  QBuffer Buffer(&Bytes);
  Buffer.open(QIODevice::WriteOnly);
  Image.save(&Buffer, "PNG");
  return std::vector<std::uint8_t>(Bytes.begin(), Bytes.end());
}

// With the defaults, a spec needs only a job and a kind to describe a complete, unanswered job
// with no cost center, the document name report.pdf and no message text.
struct TActionSpec {
  TActionSpec(std::int32_t APrintJobID, TPopupMessageType AKind, bool AComplete = true, bool AHandled = false,
              std::int32_t ACostCenterID = 0, std::u16string ADocumentName = u"report.pdf",
              std::u16string AMessageText = u"")
      : PrintJobID(APrintJobID), Kind(AKind), Complete(AComplete), Handled(AHandled), CostCenterID(ACostCenterID),
        DocumentName(std::move(ADocumentName)), MessageText(std::move(AMessageText)) {}
  std::int32_t PrintJobID;
  TPopupMessageType Kind;
  bool Complete;
  bool Handled;
  std::int32_t CostCenterID;
  std::u16string DocumentName;
  std::u16string MessageText;
};

// What one action holds after the answers.
struct TActionState {
  // The defaulted == below lets EXPECT_EQ compare the answer, handled flag and cost center at
  // once, and the operator<< that follows prints all three when a comparison fails.
  TPopupMessageReactionType Answer;
  bool Handled;
  std::int32_t CostCenterID;
  friend bool operator==(const TActionState&, const TActionState&) = default;
};

std::ostream& operator<<(std::ostream& AStream, const TActionState& AState) {
  // The answer is printed as its number because the reaction enum has no printer of its own.
  return AStream << "{answer " << int(AState.Answer) << ", handled " << AState.Handled << ", cost center "
                 << AState.CostCenterID << "}";
}

class JobListTest : public ::testing::Test {
protected:
  // The manager is the process-wide one that every test shares, so actions and cost centers left
  // by an earlier test are cleared before the window is made. The window then starts from an empty
  // list.
  void SetUp() override {
    Manager = &GPrintJobActionManager();
    {
      auto Guard = Manager->LockActions();
      Manager->PrintJobActions().Clear();
    }
    SetCostCenters({});
    Form = std::make_unique<TfrmMain>();
  }

  void TearDown() override {
    // The window goes first, and then the actions are cleared under the guard, because another
    // thread also works on that list.
    Form.reset();
    auto Guard = Manager->LockActions();
    Manager->PrintJobActions().Clear();
  }

  void SetCostCenters(const TTavrelClientCostCenters& AList) {
    // Feeds the list through the interface's cost-center callback, the same path a server reply
    // takes, instead of setting the window's boxes directly.
    Manager->BusinessServerInterface().OnCostCenterList()(AList);
  }

  void AddActions(const std::vector<TActionSpec>& ASpecs) {
    // All specs are added under one hold of the guard, so no other thread sees part of a set.
    // Every action gets the same price and submitted text, and the rebuild test checks both.
    auto Guard = Manager->LockActions();
    for (const TActionSpec& Spec : ASpecs) {
      auto Action = std::make_unique<TPrintJobAction>();
      Action->SetPrintJobID(Spec.PrintJobID);
      Action->SetMessageType(Spec.Kind);
      Action->SetDetailsComplete(Spec.Complete);
      Action->SetHandled(Spec.Handled);
      Action->SetCostCenterID(Spec.CostCenterID);
      Action->SetDocumentName(Spec.DocumentName);
      Action->SetMessageText(Spec.MessageText);
      Action->SetPrice(u"1,20 EUR");
      Action->SetSubmitted(u"2026-12-12 10:00");
      Manager->PrintJobActions().Add(std::move(Action));
    }
  }

  void SetDefaultCostCenter(std::int32_t AID) {
    // The second argument is the default cost center. The window applies it later, not within the
    // call, so the helper polls for up to 20 seconds until DefaultCostCenterID reports it.
    Form->CustomerInfo(1, AID, u"10,00", u"", u"de");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->DefaultCostCenterID() == AID; }, 20000));
  }
  void SetAlwaysShowDetails() {
    // The setting is applied later as well, so the helper waits until AlwaysShowDetails turns true
    // before any rebuild relies on it.
    Form->Customization(u"", u"", u"", {}, true, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->AlwaysShowDetails(); }, 20000));
  }

  // The entries that exist, in list order: those in and near the view, all
  // of them for a list as short as most here.
  std::vector<TPrintJobEntry*> Entries() const {
    std::vector<TPrintJobEntry*> Result;
    // Every direct child of the panel is expected to be an entry, and any other widget is reported
    // as a failure. The sort by y is needed because child order need not follow list order.
    for (QWidget* Child : Form->pnlJobItems->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      auto* Entry = qobject_cast<TPrintJobEntry*>(Child);
      EXPECT_NE(Entry, nullptr) << "the list holds only entries";
      if (Entry) Result.push_back(Entry);
    }
    std::sort(Result.begin(), Result.end(), [](const QWidget* A, const QWidget* B) { return A->y() < B->y(); });
    return Result;
  }

  // A slide-out in progress shows as fade type ftOut with the effect timer still running. A slide
  // that has finished, or one that never started, reads as false.
  bool HideStarted() const { return Form->FadeType() == ftOut && Form->EffectTimer->isActive(); }

  // The window slid in and on screen, as the user sees it.
  void ShowWindow() {
    // DoFormShow only starts the slide. The loop then drives the effect timer's handler by hand,
    // up to 100 ticks, so the window is fully in without waiting for real timer intervals.
    Form->InitializeInterface();
    Form->DoFormShow();
    for (int i = 0; i < 100 && Form->EffectTimer->isActive(); ++i) Form->EffectTimerTimer();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get(), 20000));
  }

  // ACount jobs waiting for a cost center, each with ACostCenterID chosen.
  void AddCostCenterJobs(int ACount, std::int32_t ACostCenterID) {
    // Job IDs run from 1 to ACount, each complete and unanswered. A cost-center job's closed entry
    // is 60 px high plus 10 px spacing, so each job takes 70 px of the list.
    std::vector<TActionSpec> Jobs;
    for (int i = 1; i <= ACount; ++i) Jobs.push_back({i, pmtCostCenter, true, false, ACostCenterID});
    AddActions(Jobs);
  }

  int ScrollPosition() const { return Form->sbItems->verticalScrollBar()->value(); }

  TPrintJobActionManager* Manager = nullptr;
  std::unique_ptr<TfrmMain> Form;
};

// ------------------------------------------------------------------ answers

enum TOp { opAccept, opDecline, opSaveCostCenter };
// CostCenterID is read only by opSaveCostCenter.
struct TStep {
  TOp Op;
  std::int32_t PrintJobID;
  std::int32_t CostCenterID = 0;
};

// Expected is the state of the first of the two actions after the steps. Rebuild tells whether the
// rebuild flag is set afterwards.
struct TAnswerCase {
  const char* Name;
  TPopupMessageType Kind;
  std::vector<TStep> Steps;
  TActionState Expected;
  bool Rebuild;
};

void PrintTo(const TAnswerCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

class AnswerTest : public JobListTest, public ::testing::WithParamInterface<TAnswerCase> {};

TEST_P(AnswerTest, IsRecordedInTheFirstActionOfTheJob) {
  const TAnswerCase& Case = GetParam();
  // A second action of the same job must stay untouched.
  AddActions({{5, Case.Kind, true, false, 3}, {5, Case.Kind, true, false, 3}});
  // The reaction thread takes handled actions away: hold the guard until checked.
  auto Guard = Manager->LockActions();
  // The steps run in order while the guard is held, and the checks below run under the same hold.
  // This keeps the reaction thread from removing a handled action before it is checked.
  for (const TStep& Step : Case.Steps) {
    switch (Step.Op) {
      case opAccept: Form->DoAccept(Step.PrintJobID); break;
      case opDecline: Form->DoDecline(Step.PrintJobID); break;
      case opSaveCostCenter: Form->SaveCostCenter(Step.PrintJobID, Step.CostCenterID); break;
    }
  }
  TPrintJobActions& Actions = Manager->PrintJobActions();
  // Two actions remain, so no answer removed or added an action.
  ASSERT_EQ(Actions.Count(), 2);
  const auto StateOf = [](const TPrintJobAction* A) {
    return TActionState{A->Answer(), A->Handled(), A->CostCenterID()};
  };
  EXPECT_EQ(StateOf(Actions.Items(0)), Case.Expected);
  // The second action of job 5 keeps its starting state: answer pmrOk, not handled, cost center 3.
  EXPECT_EQ(StateOf(Actions.Items(1)), (TActionState{pmrOk, false, 3}));
  EXPECT_EQ(Form->RefreshJobEntriesFlag(), Case.Rebuild);
}

// For example, CostCenterOnMessageWaitsForTheAnswer records pmrCostCenter and cost center 9 but
// stays unhandled until an accept or decline. Cost center 0 changes nothing yet still flags a
// rebuild. UnknownJob changes nothing and flags no rebuild.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    ::testing::Values(
        TAnswerCase{"AcceptInform", pmtInform, {{opAccept, 5}}, {pmrOk, true, 3}, true},
        TAnswerCase{"AcceptAccept", pmtAccept, {{opAccept, 5}}, {pmrAccept, true, 3}, true},
        TAnswerCase{"AcceptAcceptDecline", pmtAccceptDecline, {{opAccept, 5}}, {pmrAccept, true, 3}, true},
        TAnswerCase{"AcceptCostCenterKind", pmtCostCenter, {{opAccept, 5}}, {pmrAccept, true, 3}, true},
        TAnswerCase{"AcceptUserDetails", pmtEnterUserDetails, {{opAccept, 5}}, {pmrUserDetails, true, 3}, true},
        TAnswerCase{"DeclineInform", pmtInform, {{opDecline, 5}}, {pmrDecline, true, 3}, true},
        TAnswerCase{"DeclineCostCenterKind", pmtCostCenter, {{opDecline, 5}}, {pmrDecline, true, 3}, true},
        TAnswerCase{"CostCenterOnCostCenterKind", pmtCostCenter, {{opSaveCostCenter, 5, 9}},
                    {pmrCostCenter, true, 9}, true},
        TAnswerCase{"CostCenterOnMessageWaitsForTheAnswer", pmtAccept, {{opSaveCostCenter, 5, 9}},
                    {pmrCostCenter, false, 9}, true},
        TAnswerCase{"CostCenterThenAcceptOnMessage", pmtAccceptDecline,
                    {{opSaveCostCenter, 5, 9}, {opAccept, 5}}, {pmrAccept, true, 9}, true},
        TAnswerCase{"CostCenterZeroOnCostCenterKind", pmtCostCenter, {{opSaveCostCenter, 5, 0}},
                    {pmrOk, false, 3}, true},
        TAnswerCase{"CostCenterZeroOnMessage", pmtInform, {{opSaveCostCenter, 5, 0}}, {pmrOk, false, 3}, true},
        TAnswerCase{"UnknownJob", pmtAccept,
                    {{opAccept, 99}, {opDecline, 99}, {opSaveCostCenter, 99, 9}}, {pmrOk, false, 3}, false}),
    [](const ::testing::TestParamInfo<TAnswerCase>& Info) { return std::string(Info.param.Name); });

TEST_F(JobListTest, DeleteDropsTheFirstActionOfTheJobAndRebuilds) {
  // The actions are job 5, job 6, and job 5 again. Deleting 5 leaves job 6 first and the later job
  // 5, whose kind pmtAccept tells it apart from the removed one.
  AddActions({{5, pmtCostCenter}, {6, pmtInform}, {5, pmtAccept}});
  Form->DoDelete(5);
  EXPECT_TRUE(Form->RefreshJobEntriesFlag());
  {
    auto Guard = Manager->LockActions();
    TPrintJobActions& Actions = Manager->PrintJobActions();
    ASSERT_EQ(Actions.Count(), 2);
    EXPECT_EQ(Actions.Items(0)->PrintJobID(), 6);
    EXPECT_EQ(Actions.Items(1)->MessageType(), pmtAccept);
  }
  // A fresh window starts with its rebuild flag clear, so the next check sees only what
  // DoDelete(77) set.
  Form = std::make_unique<TfrmMain>();
  Form->DoDelete(77);  // a job the list does not hold: still asked for and rebuilt
  EXPECT_TRUE(Form->RefreshJobEntriesFlag());
  auto Guard = Manager->LockActions();
  // Job 77 matched nothing, so the two actions are still there.
  EXPECT_EQ(Manager->PrintJobActions().Count(), 2);
}

// ------------------------------------------------------------------ rebuild

TEST_F(JobListTest, RebuildMakesOneEntryPerAnswerableJobInListOrder) {
  // Jobs 5 and 6 (user details and job code), 7 (details missing) and 8 (handled) get no entry.
  // The rest keep list order 1, 2, 3, 4, 9. Job 1 shows its own cost center 20, and the others
  // fall back to the default 30.
  SetCostCenters({CostCenter(20, u"Sales"), CostCenter(30, u"Admin")});
  SetDefaultCostCenter(30);
  AddActions({
      {1, pmtCostCenter, true, false, 20, u"one.docx"},
      {2, pmtInform, true, false, 0, u"two.pdf", u"Inform"},
      {3, pmtAccept, true, false, 0, u"three", u"Accept"},
      {4, pmtAccceptDecline, true, false, 0, u"four.xls", u"Accept or decline"},
      {5, pmtEnterUserDetails, true},
      {6, pmtJobCode, true},
      {7, pmtCostCenter, false},       // details still missing
      {8, pmtCostCenter, true, true},  // answered already
      {9, pmtCostCenter, true, false, 0, u"nine.png"},
  });
  ShowWindow();
  Form->RefreshJobEntries();
  // After two rebuilds there are still five entries, which shows that a rebuild replaces the
  // entries rather than adding to them.
  Form->RefreshJobEntries();  // a rebuild replaces, never adds

  struct TExpected {
    std::int32_t PrintJobID;
    bool Message;
    std::u16string DocumentName;
    std::int32_t Selected;
    std::u16string MessageText;
  };
  const TExpected Expected[] = {
      {1, false, u"one.docx", 20, u""},       {2, true, u"two.pdf", 30, u"Inform"},
      {3, true, u"three", 30, u"Accept"},     {4, true, u"four.xls", 30, u"Accept or decline"},
      {9, false, u"nine.png", 30, u""},
  };
  const std::vector<TPrintJobEntry*> Built = Entries();
  ASSERT_EQ(Built.size(), std::size(Expected));
  for (std::size_t i = 0; i < Built.size(); ++i) {
    SCOPED_TRACE(Expected[i].PrintJobID);
    TPrintJobEntry* Entry = Built[i];
    // Only message entries are TPrintJobMessageEntry, so the cast tells the two kinds apart.
    auto* Message = dynamic_cast<TPrintJobMessageEntry*>(Entry);
    EXPECT_EQ(Entry->PrintJobID(), Expected[i].PrintJobID);
    EXPECT_EQ(Message != nullptr, Expected[i].Message);
    EXPECT_EQ(Entry->DocumentName(), Expected[i].DocumentName);
    EXPECT_EQ(Entry->Price(), u"1,20 EUR");
    EXPECT_EQ(Entry->Submitted(), u"2026-12-12 10:00");
    // Both known cost centers are offered in every entry's box.
    EXPECT_EQ(Entry->CostCenters().size(), 2u);
    EXPECT_EQ(Entry->SelectedCostCenterID(), Expected[i].Selected);
    EXPECT_EQ(Entry->State(), stNoDetails);
    if (Message) {
      EXPECT_EQ(Message->MessageText(), Expected[i].MessageText);
      EXPECT_FALSE(Message->DeclineImage()->isHidden()) << "every message entry can decline";
    }
    // Every entry can be scrolled to.
    EXPECT_GE(Form->pnlJobItems->height(), Entry->geometry().bottom() + 1 + 5);
  }
  // Five entries are built, so the window does not start sliding out.
  EXPECT_FALSE(HideStarted());

  // The entries' events reach the answers.
  auto* Inform = dynamic_cast<TPrintJobMessageEntry*>(Built[1]);
  ASSERT_NE(Inform, nullptr);
  // The guard keeps the reaction thread from taking the handled answer away before it is read.
  auto Guard = Manager->LockActions();
  // Accept on an inform message records pmrOk as handled. Apply on job 1 records pmrCostCenter.
  // Delete on job 9's entry removes its action entirely.
  Inform->AcceptClick();
  Built[0]->ApplySettingsClick();
  EXPECT_EQ(Manager->PrintJobActions().FindByPrintJobID(2)->Answer(), pmrOk);
  EXPECT_TRUE(Manager->PrintJobActions().FindByPrintJobID(2)->Handled());
  EXPECT_EQ(Manager->PrintJobActions().FindByPrintJobID(1)->Answer(), pmrCostCenter);
  Built[4]->DeleteClick();
  EXPECT_EQ(Manager->PrintJobActions().FindByPrintJobID(9), nullptr);
}

TEST_F(JobListTest, RebuildOpensEntriesWithDetailsWhenTheServerSaysSo) {
  // With details always shown, every entry is built open. Open heights are 100 for a job and 280
  // for a message, and each height plus 10 px spacing gives 110 + 290 + 290 = 690 for the panel.
  SetAlwaysShowDetails();
  AddActions({{1, pmtCostCenter}, {2, pmtInform}, {3, pmtAccept}});
  ShowWindow();
  Form->RefreshJobEntries();
  const std::vector<TPrintJobEntry*> Built = Entries();
  ASSERT_EQ(Built.size(), 3u);
  EXPECT_EQ(Built[0]->height(), 100);
  EXPECT_EQ(Built[1]->height(), 280);
  EXPECT_EQ(Built[2]->State(), stDetails);
  EXPECT_EQ(Form->pnlJobItems->height(), 110 + 290 + 290);
}

TEST_F(JobListTest, AnEmptyViewSlidesTheWindowOutUnlessTheUserOpenedIt) {
  // Hides says whether the rebuild starts the slide-out. No case builds an entry, because
  // user-details and job-code jobs get none and the other actions are incomplete or already
  // answered.
  struct TCase {
    const char* Name;
    std::vector<TActionSpec> Actions;
    bool UserOpened;
    bool Hides;
  };
  const TCase Cases[] = {
      {"empty list", {}, false, true},
      {"only unanswerable or answered actions", {{1, pmtCostCenter, false}, {2, pmtAccept, true, true}}, false, true},
      {"empty list, opened from the menu", {}, true, false},
      {"only user details", {{1, pmtEnterUserDetails}}, false, false},
      {"only a job code", {{1, pmtJobCode}}, false, false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A new window per case keeps one case's slide or user-opened state from leaking into the
    // next.
    Form = std::make_unique<TfrmMain>();
    {
      auto Guard = Manager->LockActions();
      Manager->PrintJobActions().Clear();
    }
    AddActions(Case.Actions);
    // miShowClick marks the window as opened by the user. When the rebuild hides the window
    // anyway, UserOpened is expected false afterwards.
    if (Case.UserOpened) Form->miShowClick();
    Form->RefreshJobEntries();
    EXPECT_EQ(HideStarted(), Case.Hides);
    EXPECT_EQ(Form->UserOpened(), Case.UserOpened && !Case.Hides);
    EXPECT_TRUE(Entries().empty());
  }
}

TEST_F(JobListTest, TheRefreshTimerClearsEachFlagBeforeItsWork) {
  AddActions({{1, pmtCostCenter}});
  // The refresh timer's handler rebuilds only when the flag is set, and it clears the flag as part
  // of that tick.
  Form->SetRefreshJobEntriesFlag();
  Form->RefreshDataTimerTimer();
  EXPECT_FALSE(Form->RefreshJobEntriesFlag());
  EXPECT_EQ(Entries().size(), 1u);
  // Nothing flagged: the list stays as built.
  AddActions({{2, pmtCostCenter}});
  // Job 2 was added without a flag, so this tick builds nothing and the list keeps its one entry.
  Form->RefreshDataTimerTimer();
  EXPECT_EQ(Entries().size(), 1u);
}

// A turn of the mouse wheel over AWidget, as the platform delivers it: only
// such an event travels on to the parents when the widget leaves it.
void TurnWheel(QWidget* AWidget, int ANotches) {
  // One event is sent per notch, at the widget's centre. Each carries 120 units, one notch of a
  // standard wheel, and a positive ANotches gives a negative delta, which scrolls down.
  const QPointF Inside = QRectF(AWidget->rect()).center();
  for (int i = 0; i < std::abs(ANotches); ++i) {
    QWheelEvent Event(Inside, AWidget->mapToGlobal(Inside), QPoint(), QPoint(0, ANotches < 0 ? 120 : -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&Event);
    QApplication::instance()->notify(AWidget, &Event);
  }
}

TEST_F(JobListTest, TheWheelOverACostCenterChoiceChangesNoChoice) {
  // Thirty jobs make the list longer than the view, so a wheel turn that reaches the list visibly
  // moves it.
  SetCostCenters({CostCenter(1, u"Marketing"), CostCenter(2, u"Sales"), CostCenter(3, u"Research")});
  SetDefaultCostCenter(1);
  AddCostCenterJobs(30, 1);
  ShowWindow();
  Form->RefreshCostCenters();
  Form->RefreshJobEntries();
  ASSERT_FALSE(Entries().empty());
  QComboBox* EntryChoice = Entries().front()->CostCenterComboBox();

  struct TCase {
    const char* Name;
    QComboBox* Combo;
    bool Scrolls;  // the wheel over the list moves the list
  };
  // Over an entry's box the wheel passes on to the list, which scrolls. Over the bar's box, which
  // is outside the list, nothing scrolls. In both cases no selection changes.
  for (const TCase& Case : {TCase{"entry", EntryChoice, true}, TCase{"bar", Form->cbxCostCentersAll, false}}) {
    SCOPED_TRACE(Case.Name);
    // Each case starts with the list at the top, so any scroll position above 0 comes from that
    // case's wheel turn.
    Form->sbItems->verticalScrollBar()->setValue(0);
    TurnWheel(Case.Combo, 3);
    for (TPrintJobEntry* Entry : Entries()) EXPECT_EQ(Entry->SelectedCostCenterID(), 1) << Entry->PrintJobID();
    EXPECT_EQ(Form->cbxCostCentersAll->currentIndex(), 0);
    EXPECT_EQ(ScrollPosition() > 0, Case.Scrolls);
  }
}

// With the pointer away from the list, a rebuild keeps the first entry whose
// top is in view where it is; at the very top the list stays at the top.
TEST_F(JobListTest, ARebuildKeepsTheListsPlace) {
  // Closed cost-center entries sit 70 px apart, so deleting jobs 1 to 3 above the view moves the
  // kept entry, and the scroll position, up by 3 × 70 = 210.
  struct TCase {
    const char* Name;
    int ScrollTo;  // -1: the bottom
    std::function<void(TfrmMain&)> Change;
    std::function<int(int ABefore, int AMaximum)> Expected;  // the scroll position after
  };
  const auto Unmoved = [](int ABefore, int) { return ABefore; };
  // At position 500 the entry tops are 5 + 70k, so job 9 at 565 is the first whose top is in view.
  // Answering job 20 below it, or adding a job at the end, leaves the position unchanged.
  const TCase Cases[] = {
      {"a job below answered", 500, [](TfrmMain& F) { F.SaveCostCenter(20, 1); }, Unmoved},
      {"a job arrived", 500, [this](TfrmMain&) { AddCostCenterJobs(1, 1); }, Unmoved},
      {"three jobs above the view deleted", 500,
       [](TfrmMain& F) {
         for (const std::int32_t ID : {1, 2, 3}) F.DoDelete(ID);
       },
       [](int ABefore, int) { return ABefore - 3 * 70; }},
      {"the last job deleted at the bottom", -1, [](TfrmMain& F) { F.DoDelete(30); },
       [](int, int AMaximum) { return AMaximum; }},
      {"the first jobs deleted at the top", 0,
       [](TfrmMain& F) {
         for (const std::int32_t ID : {1, 2}) F.DoDelete(ID);
       },
       Unmoved},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    {
      auto Guard = Manager->LockActions();
      Manager->PrintJobActions().Clear();
    }
    AddCostCenterJobs(30, 1);
    // The window is made after the jobs are added, so its first rebuild builds all 30 entries.
    Form = std::make_unique<TfrmMain>();
    ShowWindow();
    // The pointer is away from the list.
    QCursor::setPos(Form->mapToGlobal(QPoint(-50, -50)));
    Form->RefreshJobEntries();
    QScrollBar* Bar = Form->sbItems->verticalScrollBar();
    Bar->setValue(Case.ScrollTo < 0 ? Bar->maximum() : Case.ScrollTo);
    const int Before = ScrollPosition();
    // This confirms the starting position is what the case means: above 0 unless the case starts
    // at the top.
    ASSERT_EQ(Before > 0, Case.ScrollTo != 0);
    Case.Change(*Form);
    Form->RefreshJobEntries();
    EXPECT_EQ(ScrollPosition(), Case.Expected(Before, Bar->maximum()));
  }
}

TEST_F(JobListTest, ALongListMakesItsEntriesAsTheyComeIntoView) {
  constexpr int cJobs = 2000;
  // Two thousand cost-center jobs with no cost center chosen. The panel is sized for all of them
  // at 70 px each, 140000 px, while only the entries near the view are made.
  AddCostCenterJobs(cJobs, 0);
  ShowWindow();
  Form->RefreshJobEntries();
  const auto Made = [&] {
    QList<TPrintJobEntry*> Result =
        Form->pnlJobItems->findChildren<TPrintJobEntry*>(QString(), Qt::FindDirectChildrenOnly);
    std::sort(Result.begin(), Result.end(), [](const QWidget* A, const QWidget* B) { return A->y() < B->y(); });
    return Result;
  };
  EXPECT_EQ(Form->pnlJobItems->height(), cJobs * 70);
  ASSERT_FALSE(Made().isEmpty());
  EXPECT_EQ(Made().front()->PrintJobID(), 1);
  EXPECT_LT(Made().size(), 50) << "entries made far from the view";

  // At the bottom the last job's entry ends the list.
  QScrollBar* Bar = Form->sbItems->verticalScrollBar();
  Bar->setValue(Bar->maximum());
  // A jump to the bottom leaves places to fill. The test waits until the panel has none pending
  // before it looks at the entries.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->pnlJobItems->PlacesPending(); }, 20000));
  TPrintJobEntry* Last = Made().back();
  EXPECT_EQ(Last->PrintJobID(), cJobs);
  // The last entry ends 5 px above the panel's bottom, the list's end margin.
  EXPECT_EQ(Last->geometry().bottom() + 1 + 5, Form->pnlJobItems->height());
  EXPECT_LT(Made().size(), 100) << "entries made far from the view";
}

// A long mixed list: job i (from 1) is a message when i is a multiple of 4.
class LongJobListTest : public JobListTest {
protected:
  // Every fourth job is an accept/decline message with a 240 px closed entry. The other jobs have
  // 60 px entries, so each group of four takes 3 × 70 + 250 = 460 px.
  static constexpr int cJobs = 2000;
  static bool IsMessage(int AJob) { return AJob % 4 == 0; }
  static std::u16string NameOf(int AJob) {
    // For job 12 this gives "job 12.pdf".
    return u"job " + QString::number(AJob).toStdU16String() + u".pdf";
  }

  void SetUp() override {
    JobListTest::SetUp();
    SetCostCenters({CostCenter(1, u"Marketing"), CostCenter(2, u"Sales"), CostCenter(3, u"Research")});
    SetDefaultCostCenter(1);
    std::vector<TActionSpec> Jobs;
    for (int i = 1; i <= cJobs; ++i)
      Jobs.push_back({i, IsMessage(i) ? pmtAccceptDecline : pmtCostCenter, true, false, 0, NameOf(i),
                      IsMessage(i) ? u"Print it in colour?" : u""});
    AddActions(Jobs);
    ShowWindow();
    Form->RefreshJobEntries();
  }

  QScrollBar* Bar() const { return Form->sbItems->verticalScrollBar(); }
  int ViewHeight() const { return Form->sbItems->viewport()->height(); }

  struct TShown {
    // Two shown entries are equal when the job, the document name and the top all match. The name
    // check catches an entry that carries another job's content at the right place.
    std::int32_t PrintJobID;
    std::u16string DocumentName;
    int Top;
    friend bool operator==(const TShown&, const TShown&) = default;
    friend std::ostream& operator<<(std::ostream& AStream, const TShown& AShown) {
      return AStream << AShown.PrintJobID << " at " << AShown.Top;
    }
  };

  // The entries that exist, in list order.
  std::vector<TPrintJobEntry*> Held() const {
    // Only entries that currently exist are found, not every job of the list. A job far from the
    // view has no widget.
    QList<TPrintJobEntry*> Result =
        Form->pnlJobItems->findChildren<TPrintJobEntry*>(QString(), Qt::FindDirectChildrenOnly);
    std::sort(Result.begin(), Result.end(), [](const QWidget* A, const QWidget* B) { return A->y() < B->y(); });
    return {Result.begin(), Result.end()};
  }
  TPrintJobEntry* HeldEntry(std::int32_t APrintJobID) const {
    for (TPrintJobEntry* Entry : Held())
      if (Entry->PrintJobID() == APrintJobID) return Entry;
    return nullptr;
  }
  // What the view shows now.
  std::vector<TShown> InView() const {
    // Keeps each existing entry that overlaps the view, from the scroll position down to one view
    // height below it.
    std::vector<TShown> Result;
    const int Top = Bar()->value();
    for (TPrintJobEntry* Entry : Held())
      if (Entry->geometry().bottom() >= Top && Entry->y() < Top + ViewHeight())
        Result.push_back({Entry->PrintJobID(), Entry->DocumentName(), Entry->y()});
    return Result;
  }
  // What the view must show: every entry closed, in list order, 5 apart.
  std::vector<TShown> ExpectedInView() const {
    // Rebuilds the layout from its rules alone: a 5 px top margin, closed heights of 60 or 240,
    // and 10 px between entries. For example, job 5 starts at 5 + 3 × 70 + 250 = 465. The loop
    // stops at the first entry that starts below the view.
    std::vector<TShown> Result;
    const int Top = Bar()->value();
    int EntryTop = 5;
    for (int i = 1; i <= cJobs && EntryTop < Top + ViewHeight(); ++i) {
      const int Height = IsMessage(i) ? 240 : 60;
      if (EntryTop + Height > Top) Result.push_back({i, NameOf(i), EntryTop});
      EntryTop += Height + 10;
    }
    return Result;
  }
  // Scrolls as the scroll bar does and lets the window handle it, up to the
  // entries freed when the event loop is next reached.
  void ScrollTo(int AValue) {
    // After the places are filled, the posted DeferredDelete events are delivered, so entries
    // freed with deleteLater are really destroyed. QPointer checks depend on this.
    Bar()->setValue(AValue);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->pnlJobItems->PlacesPending(); }, 20000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

TEST_F(LongJobListTest, ScrollingThroughHoldsOnlyTheEntriesNearTheViewAndShowsTheRightOnes) {
  // There are 2000 / 4 = 500 groups of 460 px each, so the panel is 230000 px high.
  ASSERT_EQ(Form->pnlJobItems->height(), cJobs / 4 * (3 * 70 + 250));
  // At most three views' worth, give or take an entry cut at either end.
  const int MostHeld = 3 * ViewHeight() + 2 * 250;
  const auto CheckHere = [&] {
    EXPECT_EQ(InView(), ExpectedInView()) << "scrolled to " << Bar()->value();
    int HeldHeight = 0;
    // Each held entry counts with its 10 px spacing, the same way as in MostHeld.
    for (TPrintJobEntry* Entry : Held()) HeldHeight += Entry->height() + 10;
    EXPECT_LE(HeldHeight, MostHeld) << Held().size() << " entries held, scrolled to " << Bar()->value();
  };
  // Scrolls down a page at a time, clamped to the maximum. The loop stops at the bottom or at the
  // first failure, so a broken layout reports once instead of thousands of times.
  for (int Value = 0; !HasFailure(); Value += Bar()->pageStep()) {
    ScrollTo(std::min(Value, Bar()->maximum()));
    CheckHere();
    if (Bar()->value() == Bar()->maximum()) break;
  }
  ASSERT_EQ(InView().back().PrintJobID, cJobs);
  // A rebuild down here makes the entries here, before anything is painted.
  Form->RefreshJobEntries();
  CheckHere();
  ASSERT_EQ(InView().back().PrintJobID, cJobs);
  // Then scrolls back up a page at a time until the top shows job 1.
  for (int Value = Bar()->maximum(); !HasFailure(); Value -= Bar()->pageStep()) {
    ScrollTo(std::max(Value, 0));
    CheckHere();
    if (Bar()->value() == 0) break;
  }
  ASSERT_EQ(InView().front().PrintJobID, 1);
}

TEST_F(LongJobListTest, WhatTheUserChangedInAnEntryComesBackWithIt) {
  // The changes are bit flags, so one case can combine opening the details with choosing a cost
  // center.
  enum TChange { chDetails = 1, chCostCenter = 2 };
  struct TCase {
    const char* Name;
    std::int32_t PrintJobID;
    int Changes;
  };
  const TCase Cases[] = {
      {"job entry, cost center chosen", 1, chCostCenter},
      {"job entry, details opened", 2, chDetails},
      {"message entry, details opened", 4, chDetails},
      {"message entry, details opened and cost center chosen", 8, chDetails | chCostCenter},
  };
  std::vector<QPointer<TPrintJobEntry>> Changed;
  for (const TCase& Case : Cases) {
    TPrintJobEntry* Entry = HeldEntry(Case.PrintJobID);
    ASSERT_NE(Entry, nullptr) << Case.Name;
    // A double click on the entry's top row is what the later checks require to open its details.
    if (Case.Changes & chDetails) QTest::mouseDClick(Entry, Qt::LeftButton, {}, QPoint(250, 8));
    // Index 2 is Research, ID 3, which is why the check below expects cost center 3.
    if (Case.Changes & chCostCenter) Entry->CostCenterComboBox()->setCurrentIndex(2);
    Changed.push_back(Entry);
  }

  // Scrolling to the bottom frees the changed entries, which the null QPointers confirm. Scrolling
  // back to the top then makes them anew from what was kept.
  ScrollTo(Bar()->maximum());
  for (std::size_t i = 0; i < Changed.size(); ++i) EXPECT_TRUE(Changed[i].isNull()) << Cases[i].Name << " still held";
  ScrollTo(0);

  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TPrintJobEntry* Entry = HeldEntry(Case.PrintJobID);
    ASSERT_NE(Entry, nullptr);
    const bool Message = IsMessage(Case.PrintJobID);
    const bool Details = Case.Changes & chDetails;
    EXPECT_EQ(Entry->State(), Details ? stDetails : stNoDetails);
    // Opening details adds 40 px to either kind of entry: from 60 to 100 for a job and from 240 to
    // 280 for a message.
    EXPECT_EQ(Entry->height(), Message ? (Details ? 280 : 240) : (Details ? 100 : 60));
    EXPECT_EQ(Entry->PriceLabel()->isVisible(), Details);
    EXPECT_EQ(Entry->SelectedCostCenterID(), Case.Changes & chCostCenter ? 3 : 1);
    if (auto* MessageEntry = dynamic_cast<TPrintJobMessageEntry*>(Entry)) {
      // The accept picture moves down by the same 40 px, from 185 to 225, when the details are
      // open.
      EXPECT_EQ(MessageEntry->AcceptImage()->y(), Details ? 225 : 185);
    }
  }
  // Each entry where the one before it ends.
  const std::vector<TPrintJobEntry*> Entries = Held();
  for (std::size_t i = 1; i < Entries.size(); ++i) {
    EXPECT_EQ(Entries[i]->PrintJobID(), Entries[i - 1]->PrintJobID() + 1);
    // Each remade entry is the next job and begins 10 px below the previous one's bottom, so the
    // open entries shift the ones after them.
    EXPECT_EQ(Entries[i]->y(), Entries[i - 1]->geometry().bottom() + 1 + 10) << Entries[i]->PrintJobID();
  }
  // The chosen cost center is what the apply picture saves.
  auto Guard = Manager->LockActions();
  // ApplySettingsClick saves the cost center chosen before the entry was freed, which is ID 3.
  HeldEntry(1)->ApplySettingsClick();
  EXPECT_EQ(Manager->PrintJobActions().FindByPrintJobID(1)->CostCenterID(), 3);
}

// Looks at every paint of the list: whether each entry that the view shows
// then is made and in its place.
class TPaintProbe : public QObject {
public:
  // FAllMade is checked at every paint. Position must be set before any paint, because it is
  // called whenever a frame has empty places.
  explicit TPaintProbe(std::function<bool()> AAllMade) : FAllMade(std::move(AAllMade)) {}
  int Paints = 0;
  std::vector<int> EmptyFrames;  // the scroll positions painted with empty places
  std::function<int()> Position;

protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    // Paints of both watched widgets are counted. The event always goes on to the base filter, so
    // painting itself is not held back.
    if (AEvent->type() == QEvent::Paint) {
      ++Paints;
      if (!FAllMade()) EmptyFrames.push_back(Position());
    }
    return QObject::eventFilter(AWatched, AEvent);
  }

private:
  std::function<bool()> FAllMade;
};

TEST_F(LongJobListTest, AJumpOfTheScrollBarPaintsNoFrameWithEmptyPlaces) {
  // A frame counts as complete only when the entries shown match the computed layout exactly.
  TPaintProbe Probe([&] { return InView() == ExpectedInView(); });
  Probe.Position = [&] { return Bar()->value(); };
  // Both the viewport and the panel are watched, because either one can be painted after a jump.
  Form->sbItems->viewport()->installEventFilter(&Probe);
  Form->pnlJobItems->installEventFilter(&Probe);
  // Lets the window paint what the move asked for.
  const auto Settle = [&](int APaintsBefore) {
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Probe.Paints > APaintsBefore && !Form->pnlJobItems->PlacesPending(); }, 20000));
    QCoreApplication::processEvents();
  };
  // Jumps of more than a view, as the slider is moved to a point of the bar.
  for (const int Views : {3, 10, 200, -150, -63}) {
    SCOPED_TRACE(Views);
    const int Before = Probe.Paints;
    Bar()->setSliderPosition(std::clamp(Bar()->value() + Views * ViewHeight(), 0, Bar()->maximum()));
    Settle(Before);
    EXPECT_EQ(InView(), ExpectedInView());
  }
  // The slider dragged with the mouse, by more than a view at each move.
  QStyleOptionSlider Option;
  Option.initFrom(Bar());
  Option.orientation = Qt::Vertical;
  Option.minimum = Bar()->minimum();
  Option.maximum = Bar()->maximum();
  Option.sliderPosition = Bar()->sliderPosition();
  Option.sliderValue = Bar()->value();
  Option.pageStep = Bar()->pageStep();
  Option.singleStep = Bar()->singleStep();
  Option.subControls = QStyle::SC_All;
  QPoint At = Bar()->style()->subControlRect(QStyle::CC_ScrollBar, &Option, QStyle::SC_ScrollBarSlider, Bar()).center();
  QTest::mousePress(Bar(), Qt::LeftButton, {}, At);
  for (int Move = 0; Move < 4; ++Move) {
    const int Value = Bar()->value();
    const int Before = Probe.Paints;
    // The list is 230000 px high, so each 3 px move of the handle scrolls by more than one view,
    // as the next assertion requires.
    At += QPoint(0, 3);
    QTest::mouseMove(Bar(), At);
    ASSERT_GT(Bar()->value() - Value, ViewHeight()) << "the drag moved the list by less than a view";
    Settle(Before);
  }
  QTest::mouseRelease(Bar(), Qt::LeftButton, {}, At);
  EXPECT_GT(Probe.Paints, 0);
  EXPECT_EQ(Probe.EmptyFrames, std::vector<int>{}) << "scroll positions painted with empty places";
}

// Tab and Shift+Tab from an entry's cost-center box go to the next and the
// previous entry in list order, also when the list was scrolled far away
// meanwhile and that entry was freed; the list shows the entry reached.
TEST_F(LongJobListTest, TabAndShiftTabGoToTheNeighbouringEntryInListOrder) {
  struct TCase {
    const char* Name;
    std::int32_t From;
    int Notches;  // wheel notches over the list after the focus was set, down when positive
    bool Back;    // Shift+Tab
    std::int32_t To;
  };
  const TCase Cases[] = {
      {"next, in view", 2, 0, false, 3},
      {"previous, in view", 3, 0, true, 2},
      {"next, freed below the view", 172, 500, false, 173},
      {"previous, freed below the view", 172, 500, true, 171},
      {"next, freed above the view", 1800, -500, false, 1801},
      {"previous, freed above the view", 1800, -500, true, 1799},
      {"next is a message entry, freed", 1799, -500, false, 1800},
  };
  // Key presses reach only the active window, so the test waits until the form is active.
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get(), 20000));
  // The top of job AJob's entry in the list.
  const auto TopOf = [](std::int32_t AJob) {
    int Top = 5;
    for (int i = 1; i < AJob; ++i) Top += (IsMessage(i) ? 240 : 60) + 10;
    return Top;
  };
  const auto FocusedJob = [&]() -> std::int32_t {
    for (TPrintJobEntry* Entry : Held())
      if (Entry->isAncestorOf(QApplication::focusWidget())) return Entry->PrintJobID();
    return 0;
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Scrolls to 20 px above the starting entry so that it exists and is in view before it takes
    // the focus.
    ScrollTo(std::min(TopOf(Case.From) - 20, Bar()->maximum()));
    TPrintJobEntry* From = HeldEntry(Case.From);
    ASSERT_NE(From, nullptr);
    From->CostCenterComboBox()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == From->CostCenterComboBox(); }, 20000));
    // Five hundred wheel notches move far enough away that the neighbour is freed, which the
    // assertion makes sure of before Tab is pressed.
    if (Case.Notches != 0) {
      TurnWheel(Form->sbItems->viewport(), Case.Notches);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->pnlJobItems->PlacesPending(); }, 20000));
      ASSERT_EQ(HeldEntry(Case.To), nullptr) << "the test needs the neighbour freed";
    }

    // Shift+Tab is sent as Key_Backtab with Shift, the form in which the platform reports it.
    QTest::keyClick(QApplication::focusWidget(), Case.Back ? Qt::Key_Backtab : Qt::Key_Tab,
                    Case.Back ? Qt::ShiftModifier : Qt::NoModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->pnlJobItems->PlacesPending(); }, 20000));
    EXPECT_EQ(FocusedJob(), Case.To);
    TPrintJobEntry* To = HeldEntry(Case.To);
    ASSERT_NE(To, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), To->CostCenterComboBox());
    // The reached entry stands at its computed place, and the list scrolled so that it lies fully
    // in view.
    EXPECT_EQ(To->y(), TopOf(Case.To));
    EXPECT_GE(To->y(), Bar()->value()) << "not scrolled into view";
    EXPECT_LE(To->geometry().bottom(), Bar()->value() + ViewHeight()) << "not scrolled into view";
  }
}

// ------------------------------------------------------- timers and the menu

TEST_F(JobListTest, TheActionsTimerOpensTheWindowOncePerAction) {
  SetCostCenters({CostCenter(20, u"Sales")});
  // With no action, the tick keeps the short 250 ms interval and neither rebuilds nor slides in.
  Form->ActionsTimerTimer();
  EXPECT_EQ(Form->ActionsTimer->interval(), 250);
  EXPECT_FALSE(Form->RefreshJobEntriesFlag());
  EXPECT_FALSE(Form->EffectTimer->isActive());
  EXPECT_EQ(Form->cbxCostCentersAll->count(), 0);

  AddActions({{1, pmtCostCenter}});
  Form->ActionsTimerTimer();
  // Finding an action switches the interval to 1000 ms, flags a rebuild, starts sliding in and
  // fills the bar with the one cost center.
  EXPECT_EQ(Form->ActionsTimer->interval(), 1000);
  EXPECT_TRUE(Form->RefreshJobEntriesFlag());
  EXPECT_TRUE(Form->EffectTimer->isActive());
  EXPECT_EQ(Form->FadeType(), ftIn);
  EXPECT_EQ(Form->cbxCostCentersAll->count(), 1);
  EXPECT_FALSE(Form->UserOpened());

  // The action was shown once: the next tick changes nothing.
  Form = std::make_unique<TfrmMain>();
  Form->ActionsTimerTimer();
  EXPECT_FALSE(Form->RefreshJobEntriesFlag());
  EXPECT_FALSE(Form->EffectTimer->isActive());
}

TEST_F(JobListTest, TheMenuOpensTheWindowAndKeepsItOpen) {
  // Opening from the menu shows the window at once, marks it as opened by the user and starts the
  // slide and a rebuild.
  Form->miShowClick();
  EXPECT_TRUE(Form->isVisible());
  EXPECT_TRUE(Form->UserOpened());
  EXPECT_TRUE(Form->RefreshJobEntriesFlag());
  EXPECT_TRUE(Form->EffectTimer->isActive());
  EXPECT_EQ(Form->ActionsTimer->interval(), 250);
}

// -------------------------------------------------------------- cost centers

TEST_F(JobListTest, CostCenterBarSelectsTheLastDefault) {
  // Selected is the expected index in the bar, with -1 meaning no selection.
  struct TCase {
    const char* Name;
    TTavrelClientCostCenters List;
    std::int32_t Default;
    int Selected;
  };
  // In the first case two entries have ID 20, and the expected index 2 is the later of them. A
  // default not in the list, or an empty list, leaves nothing selected.
  const TCase Cases[] = {
      {"two defaults", {CostCenter(20, u" Sales "), CostCenter(10, u"Admin"), CostCenter(20, u"Sales 2")}, 20, 2},
      {"no default", {CostCenter(20, u"Sales"), CostCenter(10, u"Admin")}, 30, -1},
      {"empty list", {}, 20, -1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    SetCostCenters(Case.List);
    SetDefaultCostCenter(Case.Default);
    Form->RefreshCostCenters();
    ASSERT_EQ(Form->cbxCostCentersAll->count(), static_cast<int>(Case.List.size()));
    // Each item's text must equal CostCenterName of the record, in the list's order.
    for (std::size_t i = 0; i < Case.List.size(); ++i)
      EXPECT_EQ(Form->cbxCostCentersAll->itemText(static_cast<int>(i)).toStdU16String(),
                CostCenterName(Case.List[i]));
    EXPECT_EQ(Form->cbxCostCentersAll->currentIndex(), Case.Selected);
  }
}

TEST_F(JobListTest, ApplyToAllSetsTheChosenCostCenterOnEveryAction) {
  SetCostCenters({CostCenter(20, u"  Sales"), CostCenter(30, u"Admin")});
  Form->RefreshCostCenters();
  AddActions({{1, pmtCostCenter}, {2, pmtInform}});

  // Nothing selected: no action changes, the list is still rebuilt.
  QTest::mouseClick(Form->imgApplyCostCentersAll, Qt::LeftButton);
  EXPECT_TRUE(Form->RefreshJobEntriesFlag());
  {
    auto Guard = Manager->LockActions();
    EXPECT_EQ(Manager->PrintJobActions().Items(0)->CostCenterID(), 0);
    EXPECT_FALSE(Manager->PrintJobActions().Items(0)->Handled());
  }

  // Index 0 is the cost center with ID 20.
  Form->cbxCostCentersAll->setCurrentIndex(0);
  auto Guard = Manager->LockActions();
  QTest::mouseClick(Form->imgApplyCostCentersAll, Qt::LeftButton);
  TPrintJobActions& Actions = Manager->PrintJobActions();
  ASSERT_EQ(Actions.Count(), 2);
  // The cost-center job is answered and handled. The inform job takes cost center 20 with answer
  // pmrCostCenter but stays unhandled, as a message waits for its own answer.
  EXPECT_EQ(Actions.Items(0)->CostCenterID(), 20);
  EXPECT_TRUE(Actions.Items(0)->Handled());
  EXPECT_EQ(Actions.Items(1)->CostCenterID(), 20);
  EXPECT_EQ(Actions.Items(1)->Answer(), pmrCostCenter);
  EXPECT_FALSE(Actions.Items(1)->Handled());
}

// ------------------------------------------------------------------ preview

// Where the preview window stands: centred on the main window where it fits
// in the screen's free area, else moved the least needed to lie inside it;
// along a side where it is larger than the area, at the area's start.
TEST(PreviewPositionTest, CentredOnTheMainWindowAndInsideTheAvailableArea) {
  struct TCase {
    const char* Name;
    QRect Around;  // the main window
    QSize Size;
    QRect Available;
    QPoint Expected;
  };
  const QSize Preview(421, 584);
  const QRect Available(0, 30, 1280, 770);  // a panel above
  // In the "fits" case the main window's centre (624, 424) minus half the preview (210, 292) gives
  // (414, 132). In "would stand below" the centred top 357 would end at 941, past the area's
  // bottom at 800, so the preview moves up to 800 − 584 = 216.
  const TCase Cases[] = {
      {"fits", QRect(400, 100, 450, 650), Preview, Available, QPoint(414, 132)},
      {"would stand above", QRect(800, 30, 450, 400), Preview, Available, QPoint(814, 30)},
      {"would stand below", QRect(100, 500, 450, 300), Preview, Available, QPoint(114, 216)},
      {"would stand left", QRect(-100, 100, 300, 600), Preview, Available, QPoint(0, 107)},
      {"would stand right", QRect(1100, 100, 300, 600), Preview, Available, QPoint(859, 107)},
      // 1280 x 800 at scale 1.5: the preview is taller than the screen.
      {"taller than the area", QRect(400, 0, 450, 533), Preview, QRect(0, 0, 853, 533), QPoint(414, 0)},
      {"larger than the area", QRect(0, 0, 450, 400), Preview, QRect(10, 20, 400, 500), QPoint(10, 20)},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // PreviewPosition is a plain function of the three rectangles, so these cases need no window.
    EXPECT_EQ(PreviewPosition(Case.Around, Case.Size, Case.Available), Case.Expected);
  }
}

TEST_F(JobListTest, ThePreviewWindowStandsInsideTheScreenOfTheMainWindow) {
  const QRect Available = Form->screen()->availableGeometry();
  // A screen lower than the preview's 584 px could not hold it, and the placement rule would then
  // put it at the area's top instead of inside the area.
  ASSERT_LE(584, Available.height()) << "the test needs a screen the preview fits in";
  struct TCase {
    const char* Name;
    QPoint MainCentre;
    bool Centred;  // on the main window
  };
  const TCase Cases[] = {
      {"main window in the middle", Available.center(), true},
      {"main window at the top edge", QPoint(Available.center().x(), Available.top()), false},
      {"main window at the bottom right corner", Available.bottomRight(), false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    QRect Main(0, 0, 450, 700);
    Main.moveCenter(Case.MainCentre);
    // The main window is moved before the preview is made, so the preview places itself at
    // construction against that geometry.
    Form->setGeometry(Main);
    const TfrmPreview Preview;
    const QRect Placed = Preview.geometry();
    EXPECT_EQ(Placed.size(), QSize(421, 584));
    EXPECT_TRUE(Available.contains(Placed)) << "at " << Placed.x() << ", " << Placed.y();
    if (Case.Centred) {
      // One pixel is allowed because odd sizes cannot be centred exactly.
      EXPECT_LE((Placed.center() - Form->geometry().center()).manhattanLength(), 1);
    }
  }
}

// Runs the refresh timer's work while a helper closes whatever modal window
// opens, after looking at it. Returns the preview windows seen.
struct TSeenPreview {
  // OpenAfterClickBeside records whether the preview was still open after a click away from its
  // picture.
  QSize Size;
  bool Picture;
  bool OpenAfterClickBeside;
};

std::vector<TSeenPreview> TickWithPreviewWatcher(TfrmMain& AForm) {
  std::vector<TSeenPreview> Seen;
  // The refresh handler runs the preview modally and does not return while it is open. The
  // watcher's 10 ms timer fires inside that modal loop, so it can inspect the preview and then
  // close it.
  QTimer Watcher;
  Watcher.setInterval(10);
  QObject::connect(&Watcher, &QTimer::timeout, [&] {
    auto* Preview = qobject_cast<TfrmPreview*>(QApplication::activeModalWidget());
    if (!Preview || !Preview->isVisible()) return;
    // Stopping at the first sighting records each preview once.
    Watcher.stop();
    TSeenPreview Item{Preview->size(), !Preview->imgPreview->Picture().isNull(), false};
    // A click at (10, 10) on the window, away from the picture, must leave the preview open. The
    // click on the picture then closes it, which lets the refresh handler return.
    QTest::mouseClick(Preview, Qt::LeftButton, {}, QPoint(10, 10));
    Item.OpenAfterClickBeside = Preview->isVisible();
    Seen.push_back(Item);
    QTest::mouseClick(Preview->imgPreview, Qt::LeftButton);
  });
  Watcher.start();
  AForm.RefreshDataTimerTimer();
  return Seen;
}

TEST_F(JobListTest, APreviewThatCannotBeShownOpensNothing) {
  // An empty buffer and bytes that are not a PNG must both open nothing.
  const std::vector<std::uint8_t> Cases[] = {{}, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}};
  for (const std::vector<std::uint8_t>& Bytes : Cases) {
    SCOPED_TRACE(Bytes.size());
    // Preview is called from a separate thread, which hands the decoding over to the window.
    std::thread Consumer([&] { Form->Preview(Bytes); });
    Consumer.join();
    // Work handed to the window runs in order: once this marker has run, so
    // has any decoding that the preview handed over.
    bool MarkerRan = false;
    // The posted marker runs after any work the preview handed to the window. Once it has run,
    // WaitingToPreview shows the final outcome.
    Form->Dispatcher()->Post([&] { MarkerRan = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return MarkerRan; }, 20000));
    EXPECT_FALSE(Form->WaitingToPreview());
    EXPECT_TRUE(TickWithPreviewWatcher(*Form).empty());
  }
}

TEST_F(JobListTest, APreviewOpensAModalWindowThatAClickOnThePictureCloses) {
  const std::vector<std::uint8_t> Bytes = PngBytes();
  std::thread Consumer([&] { Form->Preview(Bytes); });
  Consumer.join();
  // A valid PNG leaves the window waiting to show it, and the next refresh tick opens the preview.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Form->WaitingToPreview(); }, 20000));

  const std::vector<TSeenPreview> Seen = TickWithPreviewWatcher(*Form);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Size, QSize(421, 584));
  EXPECT_TRUE(Seen[0].Picture);
  EXPECT_TRUE(Seen[0].OpenAfterClickBeside);
  EXPECT_FALSE(Form->WaitingToPreview());
  // After the click on the picture no modal window is left open.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
