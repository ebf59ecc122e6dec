/*
 * Exercises the print job action list through GoogleTest: each test builds a list from compact
 * state rows, then checks lookup, the newest-first single pick, paged views, removal and the two
 * ownership kinds. An owning list holds its actions, while a view, either returned by GetActions
 * or built with TOwnership::View, only refers to actions held by another list. GetAction and
 * GetActions set OnceShown on what they return, so the tests check the shown marks left in the
 * owning list as well as the returned ids. A bad index raises ERangeError and an Add of the wrong
 * kind raises Exception, and in both cases the count stays unchanged.
 */
#include "PrintJobActions.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Exception.h"

namespace tavrel {
namespace {

// One row of a test list. The defaults give an open, complete, not yet shown action, so {7} alone
// is eligible and {1, true} is handled.
struct TActionState {
  std::int32_t Id;
  bool Handled = false;
  bool Complete = true;
  bool Shown = false;
};

// Appends one owned action per row in row order, so a list index equals its row index.
void Fill(TPrintJobActions& AList, const std::vector<TActionState>& AStates) {
  for (const TActionState& State : AStates) {
    auto Action = std::make_unique<TPrintJobAction>();
    Action->SetPrintJobID(State.Id);
    Action->SetHandled(State.Handled);
    Action->SetDetailsComplete(State.Complete);
    Action->SetOnceShown(State.Shown);
    AList.Add(std::move(Action));
  }
}

// Reads through operator[] in index order, so comparisons check order as well as content.
std::vector<std::int32_t> Ids(const TPrintJobActions& AList) {
  std::vector<std::int32_t> Result;
  for (std::int32_t Index = 0; Index < AList.Count(); ++Index) Result.push_back(AList[Index]->PrintJobID());
  return Result;
}

std::vector<bool> ShownMarks(const TPrintJobActions& AList) {
  std::vector<bool> Result;
  for (std::int32_t Index = 0; Index < AList.Count(); ++Index) Result.push_back(AList[Index]->OnceShown());
  return Result;
}

// A default action has zero ids and counts, pmtInform and pmrOk, every flag false and every string
// empty.
TEST(PrintJobActionTest, NewActionHoldsZeroInEveryField) {
  const TPrintJobAction Action;
  EXPECT_EQ(Action.PrintJobID(), 0);
  EXPECT_EQ(Action.CostCenterID(), 0);
  EXPECT_EQ(Action.NumberOfPages(), 0);
  EXPECT_EQ(Action.MessageType(), pmtInform);
  EXPECT_EQ(Action.Answer(), pmrOk);
  EXPECT_FALSE(Action.Handled() || Action.OnceShown() || Action.DetailsComplete() || Action.Mandatory() ||
               Action.Cancel());
  EXPECT_TRUE(Action.MessageText().empty() && Action.TagData().empty() && Action.TagPassword().empty() &&
              Action.DocumentName().empty() && Action.PrinterName().empty() && Action.Status().empty() &&
              Action.Submitted().empty() && Action.Price().empty() && Action.PaperItems().empty() &&
              Action.JobCode().empty());
}

TEST(PrintJobActionsTest, FindByPrintJobIDReturnsTheFirstOfTwoAndNullWhenMissing) {
  TPrintJobActions List;
  // Id 7 appears twice, so comparing the returned pointer with List[1] shows that the first match
  // wins.
  Fill(List, {{5}, {7}, {7}});
  List[1]->SetMessageText(u"first");
  List[2]->SetMessageText(u"second");
  ASSERT_NE(List.FindByPrintJobID(7), nullptr);
  EXPECT_EQ(List.FindByPrintJobID(7), List[1]);
  EXPECT_EQ(List.FindByPrintJobID(8), nullptr);
  // An empty list finds nothing, even for id 0.
  EXPECT_EQ(TPrintJobActions().FindByPrintJobID(0), nullptr);
}

// Add does not reject a duplicate id; it appends and returns the new index, here 1.
TEST(PrintJobActionsTest, AddAppendsADuplicateIdAndReturnsTheIndex) {
  TPrintJobActions List;
  Fill(List, {{3}});
  auto Action = std::make_unique<TPrintJobAction>();
  Action->SetPrintJobID(3);
  EXPECT_EQ(List.Add(std::move(Action)), 1);
  EXPECT_EQ(Ids(List), (std::vector<std::int32_t>{3, 3}));
}

struct TGetActionCase {
  const char* Name;
  std::vector<TActionState> States;
  // Ids returned by consecutive calls; 0 stands for none.
  std::vector<std::int32_t> Returns;
};

// Lets GoogleTest name a failing parameter by its Name field.
void PrintTo(const TGetActionCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

class GetActionTest : public testing::TestWithParam<TGetActionCase> {};

TEST_P(GetActionTest, ReturnsNewestQualifyingAndMarksIt) {
  TPrintJobActions List;
  Fill(List, GetParam().States);
  // Each entry matches one more GetAction call, so later calls see marks set by earlier ones:
  // {1},{2},{3} yields 3, 2, 1, then null once all three are shown.
  for (std::int32_t Expected : GetParam().Returns) {
    TPrintJobAction* Action = List.GetAction();
    if (Expected == 0) {
      EXPECT_EQ(Action, nullptr);
    } else {
      // ASSERT stops the test before a null pointer is dereferenced.
      ASSERT_NE(Action, nullptr);
      EXPECT_EQ(Action->PrintJobID(), Expected);
      EXPECT_TRUE(Action->OnceShown());
    }
  }
}

// In NewestHandledOrIncompleteSkipped, 3 is incomplete and 2 is handled, so 1 comes first. In
// AllShown, actions that are already shown are never picked.
INSTANTIATE_TEST_SUITE_P(
    Walks, GetActionTest,
    testing::Values(
        TGetActionCase{"Empty", {}, {0}},
        TGetActionCase{"NewestThenOlderThenNone", {{1}, {2}, {3}}, {3, 2, 1, 0}},
        TGetActionCase{"AllShown", {{1, false, true, true}, {2, false, true, true}}, {0}},
        TGetActionCase{"NewestHandledOrIncompleteSkipped", {{1}, {2, true}, {3, false, false}}, {1, 0}},
        TGetActionCase{"OnlyIneligible", {{1, true}, {2, false, false}}, {0}}),
    [](const testing::TestParamInfo<TGetActionCase>& AInfo) { return std::string(AInfo.param.Name); });

// A pick that finds nothing must leave every shown mark as it was.
TEST(PrintJobActionsTest, GetActionMarksNothingWhenNoneQualifies) {
  TPrintJobActions List;
  Fill(List, {{1, true}, {2, false, false}});
  EXPECT_EQ(List.GetAction(), nullptr);
  EXPECT_EQ(ShownMarks(List), (std::vector<bool>{false, false}));
}

struct TPageCase {
  const char* Name;
  std::vector<TActionState> States;
  std::int32_t PageSize;
  std::int32_t Offset;
  std::vector<std::int32_t> Expected;
  bool More;
  std::vector<bool> ShownAfter;
};

void PrintTo(const TPageCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

class GetActionsPageTest : public testing::TestWithParam<TPageCase> {};

TEST_P(GetActionsPageTest, WalksThePage) {
  const TPageCase& Case = GetParam();
  TPrintJobActions List;
  Fill(List, Case.States);
  // More starts opposite to the expected value, so the case passes only if GetActions writes it.
  bool More = !Case.More;
  std::unique_ptr<TPrintJobActions> View = List.GetActions(Case.PageSize, Case.Offset, More);
  ASSERT_NE(View, nullptr);
  EXPECT_FALSE(View->OwnsObjects());
  EXPECT_EQ(Ids(*View), Case.Expected);
  EXPECT_EQ(More, Case.More);
  EXPECT_EQ(ShownMarks(List), Case.ShownAfter);
}

// More comes back true when the page fills while list entries remain, even ineligible ones:
// OnlyAHandledActionLeft reports true with only handled 3 left. Offset counts eligible actions
// only: in OffsetCountsEligibleOnly, offset 1 skips 2 without marking it and returns 4. A zero or
// negative page returns nothing, and More tells only whether the list is non-empty.
INSTANTIATE_TEST_SUITE_P(
    Pages, GetActionsPageTest,
    testing::Values(
        TPageCase{"PageFullBeforeEnd", {{1}, {2}, {3}}, 2, 0, {1, 2}, true, {true, true, false}},
        TPageCase{"OnlyAHandledActionLeft", {{1}, {2}, {3, true}}, 2, 0, {1, 2}, true, {true, true, false}},
        TPageCase{"ExactlyTwoEligible", {{1}, {2}}, 2, 0, {1, 2}, false, {true, true}},
        TPageCase{"OffsetSkipsWithoutMarking", {{1}, {2}, {3}}, 10, 1, {2, 3}, false, {false, true, true}},
        TPageCase{"OffsetCountsEligibleOnly", {{1, true}, {2}, {3, false, false}, {4}}, 10, 1, {4}, false,
                  {false, false, false, true}},
        TPageCase{"ShownActionsReturnedAgain", {{1, false, true, true}, {2}}, 10, 0, {1, 2}, false, {true, true}},
        TPageCase{"ZeroPageOnNonEmptyList", {{1}}, 0, 0, {}, true, {false}},
        TPageCase{"NegativePageOnNonEmptyList", {{1}}, -3, 0, {}, true, {false}},
        TPageCase{"ZeroPageOnEmptyList", {}, 0, 0, {}, false, {}}),
    [](const testing::TestParamInfo<TPageCase>& AInfo) { return std::string(AInfo.param.Name); });

// Without arguments, the call returns the shown action 1 again and marks it, and leaves handled 2
// and incomplete 4 unmarked.
TEST(PrintJobActionsTest, GetActionsWithoutPageTakesEveryEligibleAction) {
  TPrintJobActions List;
  Fill(List, {{1, false, true, true}, {2, true}, {3}, {4, false, false}, {5}});
  std::unique_ptr<TPrintJobActions> View = List.GetActions();
  EXPECT_EQ(Ids(*View), (std::vector<std::int32_t>{1, 3, 5}));
  EXPECT_EQ(ShownMarks(List), (std::vector<bool>{true, false, true, false, true}));
}

TEST(PrintJobActionsTest, FreeingAViewLeavesTheActionsInTheOwningList) {
  TPrintJobActions List;
  Fill(List, {{1}, {2}});
  TPrintJobAction* First = List[0];
  // Destroys the view at once; the owning list must still hold both actions at the same addresses.
  List.GetActions().reset();
  ASSERT_EQ(List.Count(), 2);
  EXPECT_EQ(List[0], First);
  First->SetMessageText(u"still alive");  // a use after free here would be caught by the sanitizers
  EXPECT_EQ(List[0]->MessageText(), u"still alive");
}

TEST(PrintJobActionsTest, RemoveTakesTheFirstOccurrenceAndFreesIt) {
  TPrintJobActions List;
  Fill(List, {{1}, {2}, {3}});
  // Remove returns the index it removed from.
  EXPECT_EQ(List.Remove(List[1]), 1);
  EXPECT_EQ(Ids(List), (std::vector<std::int32_t>{1, 3}));
  const TPrintJobAction Outside;
  // A pointer the list does not hold gives -1 and removes nothing.
  EXPECT_EQ(List.Remove(&Outside), -1);
  EXPECT_EQ(List.Count(), 2);

  // In a view the same reference may stand twice; only the first goes.
  TPrintJobActions View(TPrintJobActions::TOwnership::View);
  // List now holds ids 1 and 3, so the view reads 1, 3, 1; removing the first leaves 3, 1.
  View.Add(List[0]);
  View.Add(List[1]);
  View.Add(List[0]);
  EXPECT_EQ(View.Remove(List[0]), 0);
  EXPECT_EQ(Ids(View), (std::vector<std::int32_t>{3, 1}));
}

TEST(PrintJobActionsTest, DeleteIfTakesOutEveryMatchKeepsTheOrderAndFreesOnlyOwnedActions) {
  TPrintJobActions List;
  Fill(List, {{1, true}, {2}, {3, true}, {4, true}, {5}});
  // A view drops its references and leaves the actions to the owning list.
  TPrintJobActions View(TPrintJobActions::TOwnership::View);
  // The view refers to all five actions of List.
  for (std::int32_t Index = 0; Index < List.Count(); ++Index) View.Add(List[Index]);
  // Drops open 2 and 5 from the view only; List still counts five.
  View.DeleteIf([](const TPrintJobAction& AAction) { return !AAction.Handled(); });
  EXPECT_EQ(Ids(View), (std::vector<std::int32_t>{1, 3, 4}));
  EXPECT_EQ(List.Count(), 5);

  // The owning list removes handled 1, 3 and 4 and keeps 2 and 5 in their order.
  List.DeleteIf([](const TPrintJobAction& AAction) { return AAction.Handled(); });
  EXPECT_EQ(Ids(List), (std::vector<std::int32_t>{2, 5}));
  // A predicate that never matches leaves the list as it is.
  List.DeleteIf([](const TPrintJobAction&) { return false; });
  EXPECT_EQ(Ids(List), (std::vector<std::int32_t>{2, 5}));
}

TEST(PrintJobActionsTest, ReplacingThroughItemsTakesTheNewAction) {
  TPrintJobActions List;
  Fill(List, {{1}, {2}});
  auto Replacement = std::make_unique<TPrintJobAction>();
  Replacement->SetPrintJobID(9);
  // Index 1 now holds the new owned action in place of id 2.
  List.SetItems(1, std::move(Replacement));
  EXPECT_EQ(Ids(List), (std::vector<std::int32_t>{1, 9}));
}

TEST(PrintJobActionsTest, IndexOutsideTheListRaisesARangeError) {
  TPrintJobActions List;
  Fill(List, {{1}});
  // Covers just below zero, just past the single item, and both int32 extremes; the count
  // afterwards shows that no call changed the list.
  for (std::int32_t Index : {-1, 1, INT_MIN, INT_MAX}) {
    EXPECT_THROW(List.Items(Index), ERangeError) << Index;
    EXPECT_THROW(List.Delete(Index), ERangeError) << Index;
    EXPECT_THROW(List.SetItems(Index, std::make_unique<TPrintJobAction>()), ERangeError) << Index;
  }
  EXPECT_EQ(List.Count(), 1);
}

TEST(PrintJobActionsTest, OwnershipKindsRefuseTheOtherKindOfAdd) {
  TPrintJobActions List;
  TPrintJobActions View(TPrintJobActions::TOwnership::View);
  // An owning list refuses a raw pointer, here to a stack object, and a view refuses an owned one.
  TPrintJobAction Action;
  EXPECT_THROW(List.Add(&Action), Exception);
  EXPECT_THROW(View.Add(std::make_unique<TPrintJobAction>()), Exception);
  EXPECT_EQ(List.Count(), 0);
  EXPECT_EQ(View.Count(), 0);
}

}  // namespace
}  // namespace tavrel
