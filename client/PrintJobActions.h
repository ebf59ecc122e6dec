#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TavrelClientTypes.h"

namespace tavrel {

// One open question or decision about one print job: the job's details as the
// server sent them, the question, the user's answer and the marks that move it
// along (Handled, DetailsComplete, OnceShown, Mandatory). A new action holds
// zero in every field. Setters store and do nothing else.
//
// Thread use: every read and write of an action happens while the manager's
// action guard is held (TPrintJobActionManager::LockActions).
class TPrintJobAction {
public:
  std::int32_t PrintJobID() const { return FPrintJobID; }
  void SetPrintJobID(std::int32_t AValue) { FPrintJobID = AValue; }

  std::int32_t CostCenterID() const { return FCostCenterID; }
  void SetCostCenterID(std::int32_t AValue) { FCostCenterID = AValue; }

  const std::u16string& MessageText() const { return FMessageText; }
  void SetMessageText(const std::u16string& AValue) { FMessageText = AValue; }

  TPopupMessageType MessageType() const { return FMessageType; }
  void SetMessageType(TPopupMessageType AValue) { FMessageType = AValue; }

  TPopupMessageReactionType Answer() const { return FAnswer; }
  void SetAnswer(TPopupMessageReactionType AValue) { FAnswer = AValue; }

  bool Handled() const { return FHandled; }
  void SetHandled(bool AValue) { FHandled = AValue; }

  bool OnceShown() const { return FOnceShown; }
  void SetOnceShown(bool AValue) { FOnceShown = AValue; }

  const std::u16string& TagData() const { return FTagData; }
  void SetTagData(const std::u16string& AValue) { FTagData = AValue; }

  const std::u16string& TagPassword() const { return FTagPassword; }
  void SetTagPassword(const std::u16string& AValue) { FTagPassword = AValue; }

  const std::u16string& DocumentName() const { return FDocumentName; }
  void SetDocumentName(const std::u16string& AValue) { FDocumentName = AValue; }

  const std::u16string& PrinterName() const { return FPrinterName; }
  void SetPrinterName(const std::u16string& AValue) { FPrinterName = AValue; }

  const std::u16string& Status() const { return FStatus; }
  void SetStatus(const std::u16string& AValue) { FStatus = AValue; }

  const std::u16string& Submitted() const { return FSubmitted; }
  void SetSubmitted(const std::u16string& AValue) { FSubmitted = AValue; }

  const std::u16string& Price() const { return FPrice; }
  void SetPrice(const std::u16string& AValue) { FPrice = AValue; }

  const std::u16string& PaperItems() const { return FPaperItems; }
  void SetPaperItems(const std::u16string& AValue) { FPaperItems = AValue; }

  bool DetailsComplete() const { return FDetailsComplete; }
  void SetDetailsComplete(bool AValue) { FDetailsComplete = AValue; }

  bool Mandatory() const { return FMandatory; }
  void SetMandatory(bool AValue) { FMandatory = AValue; }

  bool Cancel() const { return FCancel; }
  void SetCancel(bool AValue) { FCancel = AValue; }

  const std::u16string& JobCode() const { return FJobCode; }
  void SetJobCode(const std::u16string& AValue) { FJobCode = AValue; }

  std::int32_t NumberOfPages() const { return FNumberOfPages; }
  void SetNumberOfPages(std::int32_t AValue) { FNumberOfPages = AValue; }

private:
  std::u16string FMessageText;
  TPopupMessageReactionType FAnswer = pmrOk;
  bool FHandled = false;
  TPopupMessageType FMessageType = pmtInform;
  std::int32_t FPrintJobID = 0;
  std::u16string FPrice;
  std::u16string FPaperItems;
  std::u16string FDocumentName;
  std::u16string FStatus;
  std::u16string FPrinterName;
  std::u16string FSubmitted;
  bool FDetailsComplete = false;
  std::int32_t FCostCenterID = 0;
  bool FMandatory = false;
  std::u16string FTagPassword;
  std::u16string FTagData;
  bool FOnceShown = false;
  bool FCancel = false;
  std::u16string FJobCode;
  std::int32_t FNumberOfPages = 0;
};

// An ordered list of actions, in order of creation (oldest first). Two kinds:
// - the manager's owning list: it owns its actions; removing one frees it;
// - a view returned by GetActions: it refers to actions of the owning list and
//   frees only itself. A view must not outlive the guard under which it was
//   taken, because other threads remove actions from the owning list.
// The list takes no lock of its own; see TPrintJobActionManager::LockActions.
class TPrintJobActions {
public:
  enum class TOwnership { Owning, View };

  explicit TPrintJobActions(TOwnership AOwnership = TOwnership::Owning);
  ~TPrintJobActions();

  TPrintJobActions(const TPrintJobActions&) = delete;
  TPrintJobActions& operator=(const TPrintJobActions&) = delete;

  bool OwnsObjects() const { return FOwnership == TOwnership::Owning; }
  std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }

  // Appends to the owning list, which takes the action over; returns its
  // index. No check for a duplicate id. Throws Exception on a view.
  std::int32_t Add(std::unique_ptr<TPrintJobAction> AObject);
  // Appends a reference to a view; returns its index. Throws Exception on the
  // owning list (it would free an action it does not own).
  std::int32_t Add(TPrintJobAction* AObject);

  // Takes out the first occurrence of AObject counted from the start (the
  // owning list frees it) and returns its former index, or -1.
  std::int32_t Remove(const TPrintJobAction* AObject);
  // Takes out the entry at AIndex (the owning list frees it). ERangeError
  // outside 0 .. Count - 1.
  void Delete(std::int32_t AIndex);
  // Takes out every entry for which APredicate holds, keeping the order of
  // the rest (the owning list frees them): one pass, where a Delete per entry
  // would move the rest of a long list once for every entry taken out.
  template <typename TPredicate>
  void DeleteIf(TPredicate APredicate) {
    std::erase_if(FItems, [&APredicate](const TEntry& AEntry) { return APredicate(*AEntry); });
  }
  void Clear();

  // The action at AIndex; ERangeError outside 0 .. Count - 1.
  TPrintJobAction* Items(std::int32_t AIndex) const;
  TPrintJobAction* operator[](std::int32_t AIndex) const { return Items(AIndex); }
  // Replaces the action at AIndex in the owning list, which frees the one it
  // replaces. ERangeError outside the bounds; Exception on a view.
  void SetItems(std::int32_t AIndex, std::unique_ptr<TPrintJobAction> AObject);

  // The first action from index 0 with this id, or nullptr.
  TPrintJobAction* FindByPrintJobID(std::int32_t APrintJobID) const;

  // The newest action that is not Handled, is DetailsComplete and not yet
  // OnceShown; marks it OnceShown. nullptr (nothing marked) when none.
  TPrintJobAction* GetAction();

  // A view of every eligible action (not Handled, DetailsComplete) in list
  // order, OnceShown ignored; each returned action is marked OnceShown.
  std::unique_ptr<TPrintJobActions> GetActions();

  // A page of eligible actions: skips the first AOffset eligible ones (without
  // marking them), takes at most APageSize and marks those OnceShown.
  // AMoreItemsAvailable is true when the walk stopped before the end of the
  // list, even if only ineligible actions were left unvisited.
  std::unique_ptr<TPrintJobActions> GetActions(std::int32_t APageSize, std::int32_t AOffset,
                                               bool& AMoreItemsAvailable);

private:
  // Frees the action only when the list holding it owns its actions.
  struct TRelease {
    bool FOwned = true;
    void operator()(TPrintJobAction* AAction) const;
  };
  using TEntry = std::unique_ptr<TPrintJobAction, TRelease>;

  void CheckIndex(std::int32_t AIndex) const;

  const TOwnership FOwnership;
  std::vector<TEntry> FItems;
};

}  // namespace tavrel
