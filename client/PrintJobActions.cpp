/*
 * Implements the action list: each entry is a unique_ptr whose deleter frees the action only when
 * the list owns it, so one vector type serves both the owning list and the views built by
 * GetActions. Add and SetItems check ownership first, so the owning list never holds a pointer it
 * cannot free and a view never frees one. Indexed access goes through CheckIndex, which throws
 * ERangeError outside 0 .. Count - 1.
 */
#include "PrintJobActions.h"

#include <limits>
#include <string>

#include "Exception.h"

namespace tavrel {

// The flag is stored in each entry, so erasing from a view drops the pointer and leaves the shared
// action alive.
void TPrintJobActions::TRelease::operator()(TPrintJobAction* AAction) const {
  if (FOwned) std::default_delete<TPrintJobAction>()(AAction);
}

TPrintJobActions::TPrintJobActions(TOwnership AOwnership) : FOwnership(AOwnership) {}

TPrintJobActions::~TPrintJobActions() = default;

std::int32_t TPrintJobActions::Add(std::unique_ptr<TPrintJobAction> AObject) {
  if (!OwnsObjects()) throw Exception("TPrintJobActions.Add: a view cannot take an action over");
  FItems.emplace_back(AObject.release(), TRelease{true});
  // The new entry is last, so a list that held 3 returns index 3.
  return Count() - 1;
}

std::int32_t TPrintJobActions::Add(TPrintJobAction* AObject) {
  if (OwnsObjects()) throw Exception("TPrintJobActions.Add: the owning list takes actions only as owner");
  FItems.emplace_back(AObject, TRelease{false});
  return Count() - 1;
}

std::int32_t TPrintJobActions::Remove(const TPrintJobAction* AObject) {
  for (std::size_t Index = 0; Index < FItems.size(); ++Index) {
    if (FItems[Index].get() == AObject) {
      // Later entries move down one place; removing the second of three entries returns 1.
      FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(Index));
      return static_cast<std::int32_t>(Index);
    }
  }
  return -1;
}

void TPrintJobActions::Delete(std::int32_t AIndex) {
  CheckIndex(AIndex);
  FItems.erase(FItems.begin() + AIndex);
}

void TPrintJobActions::Clear() { FItems.clear(); }

void TPrintJobActions::CheckIndex(std::int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw ERangeError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

TPrintJobAction* TPrintJobActions::Items(std::int32_t AIndex) const {
  CheckIndex(AIndex);
  return FItems[static_cast<std::size_t>(AIndex)].get();
}

void TPrintJobActions::SetItems(std::int32_t AIndex, std::unique_ptr<TPrintJobAction> AObject) {
  CheckIndex(AIndex);
  if (!OwnsObjects()) throw Exception("TPrintJobActions.SetItems: a view cannot take an action over");
  // Assigning the new entry runs the old entry's deleter, which frees the replaced action because
  // this list owns it.
  FItems[static_cast<std::size_t>(AIndex)] = TEntry(AObject.release(), TRelease{true});
}

TPrintJobAction* TPrintJobActions::FindByPrintJobID(std::int32_t APrintJobID) const {
  for (const TEntry& Entry : FItems)
    if (Entry->PrintJobID() == APrintJobID) return Entry.get();
  return nullptr;
}

TPrintJobAction* TPrintJobActions::GetAction() {
  // Walking from the end makes the newest eligible action win; marking it OnceShown makes the next
  // call skip it.
  for (std::int32_t Index = Count() - 1; Index >= 0; --Index) {
    TPrintJobAction* Action = FItems[static_cast<std::size_t>(Index)].get();
    if (!Action->Handled() && Action->DetailsComplete() && !Action->OnceShown()) {
      Action->SetOnceShown(true);
      return Action;
    }
  }
  return nullptr;
}

std::unique_ptr<TPrintJobActions> TPrintJobActions::GetActions() {
  bool MoreItemsAvailable = false;
  // With the largest page size and offset 0, every eligible action is taken; the more-items flag
  // is not needed and is dropped.
  return GetActions(std::numeric_limits<std::int32_t>::max(), 0, MoreItemsAvailable);
}

std::unique_ptr<TPrintJobActions> TPrintJobActions::GetActions(std::int32_t APageSize, std::int32_t AOffset,
                                                               bool& AMoreItemsAvailable) {
  auto View = std::make_unique<TPrintJobActions>(TOwnership::View);
  AMoreItemsAvailable = false;
  std::int32_t Index = 0;
  std::int32_t Met = 0;
  std::int32_t Taken = 0;
  // Met counts the eligible actions seen and Taken counts those added to the view. With AOffset 2
  // and APageSize 1, the third eligible action is taken and the loop stops.
  while (Index < Count() && Taken < APageSize) {
    TPrintJobAction* Action = FItems[static_cast<std::size_t>(Index)].get();
    if (!Action->Handled() && Action->DetailsComplete()) {
      ++Met;
      if (Met > AOffset) {
        ++Taken;
        Action->SetOnceShown(true);
        View->Add(Action);
      }
    }
    ++Index;
  }
  // Index is below Count only when the page filled before the walk reached the end; the unvisited
  // entries are not checked for eligibility.
  if (Index < Count()) AMoreItemsAvailable = true;
  return View;
}

}  // namespace tavrel
