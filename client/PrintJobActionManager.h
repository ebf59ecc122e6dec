#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "BusinessServerInterface.h"
#include "PrintJobActions.h"
#include "TThread.h"
#include "TavrelClientSettings.h"
#include "TavrelClientTypes.h"

namespace tavrel {

// True when AValue occurs in AValues (linear, stops at the first match).
bool ValueIn(std::int32_t AValue, std::span<const std::int32_t> AValues);

// The sending half of the manager. Each pass: when a refresh is flagged and
// the connection is up, asks for customer information, cost centers and the
// job list; asks once in its life for the customization; sends the answer of
// every handled action and removes it (also while the connection is down: the
// requests wait in the send queue), then asks for the details of a job's next
// action when it has none yet. Between passes it sleeps until there is work:
// the manager wakes it (WakeUp) when a refresh is flagged, when the connection
// comes up and when an action may have been answered. An exception ends a
// pass, never the thread; the next pass follows 25 ms later.
class TPrintJobReactionHandler : public TThread {
public:
  // AActionsLock is the manager's guard over the action list.
  explicit TPrintJobReactionHandler(std::recursive_mutex& AActionsLock);
  ~TPrintJobReactionHandler() override;

  TBusinessServerInterface* BusinessServerInterface() const { return FBusinessServerInterface; }
  void SetBusinessServerInterface(TBusinessServerInterface* AValue) { FBusinessServerInterface = AValue; }
  TPrintJobActions* PrintJobActions() const { return FPrintJobActions; }
  void SetPrintJobActions(TPrintJobActions* AValue) { FPrintJobActions = AValue; }

  // Flags a refresh for the next pass that finds the connection up, and
  // starts that pass.
  void RefreshData() {
    FRefreshDataFlag.store(true, std::memory_order_release);
    WakeUp();
  }

protected:
  void Execute() override;

private:
  void SendHandledActions();

  TBusinessServerInterface* FBusinessServerInterface = nullptr;  // not owned; set before Start
  TPrintJobActions* FPrintJobActions = nullptr;                  // not owned; set before Start
  std::atomic<bool> FRefreshDataFlag{true};
  std::recursive_mutex& FActionsLock;
};

// The one object between the server interface and the window: it turns the
// server's events into print-job actions, completes them with the job details,
// follows the server's job list, keeps the last cost-center list, passes the
// connection, customer-information, customization and preview events on, and
// owns the reaction thread that sends the user's answers.
//
// The action guard. One recursive mutex serialises every use of the action
// list, of the actions in it and of the cost-center list, across the
// command-consumer, reaction and user-interface threads:
// - the window holds it for each whole operation on the list or its actions,
//   including the whole life of a view from GetActions:
//       { auto Guard = GPrintJobActionManager().LockActions();
//         auto View = GPrintJobActionManager().PrintJobActions().GetActions();
//         ... use View ... }   // View freed before Guard ends
//   and records answers only under a hold from LockActions, whose end wakes
//   the reaction thread to send them;
// - the manager's own operations take it themselves (it is recursive, so the
//   window may call SetAllCostCenters or DeletePrintJob while holding it);
// - RefreshData must be called WITHOUT it: it waits for the consumer thread,
//   which needs the guard to deliver the job list;
// - no request is queued under it: a full send queue holds each request up
//   to 1.25 s, so the handlers and the reaction thread decide under the guard
//   and queue their requests after releasing it;
// - the events passed on to the window are called without it, and their
//   receivers must not make the calling worker wait for the user-interface
//   thread (that thread may be waiting in RefreshData).
class TPrintJobActionManager {
public:
  // The wall clock read by RefreshData's 10 s rule; a seam for tests.
  using TClock = std::function<std::chrono::system_clock::time_point()>;

  // The process's manager: settings from GTavrelClientSettings, port 10049,
  // the system clock.
  TPrintJobActionManager();
  // A manager on its own: ASettings gives and keeps the server address (it
  // must outlive the manager), APort is the business server's port.
  TPrintJobActionManager(TTavrelClientSettings& ASettings, std::uint16_t APort, TClock AClock);
  ~TPrintJobActionManager();

  TPrintJobActionManager(const TPrintJobActionManager&) = delete;
  TPrintJobActionManager& operator=(const TPrintJobActionManager&) = delete;

  // A hold on the action guard. Letting go of it wakes the reaction thread
  // when the list holds a handled action, so that an answer recorded under it
  // leaves at once.
  class TActionsGuard {
  public:
    explicit TActionsGuard(TPrintJobActionManager& AManager) : FManager(AManager), FLock(AManager.FActionsLock) {}
    ~TActionsGuard();
    TActionsGuard(const TActionsGuard&) = delete;
    TActionsGuard& operator=(const TActionsGuard&) = delete;

  private:
    TPrintJobActionManager& FManager;
    std::unique_lock<std::recursive_mutex> FLock;
  };

  // Holds the action guard for as long as the returned guard lives.
  [[nodiscard]] TActionsGuard LockActions() { return TActionsGuard(*this); }

  // The owning action list. Use it, and every action in it, only while
  // holding LockActions().
  TPrintJobActions& PrintJobActions() { return *FPrintJobActions; }
  // A copy of the last cost-center list, taken under the guard.
  TTavrelClientCostCenters CostCenters() const;

  // Starts the server interface's threads; its receive thread then connects.
  // Register the handlers below before calling it.
  void Start();

  // The address kept in the client settings.
  std::u16string ServerAddress() const { return GetServerAddress(); }
  std::u16string GetServerAddress() const;
  // An empty text changes nothing; any other goes to the server interface
  // (used from its next connection attempt on) and is saved in the settings.
  void SetServerAddress(const std::u16string& AValue);

  // Starts a refresh of customer information, cost centers and job list.
  // Within 10 s of a refresh still waiting for its job list, returns false at
  // once. With WaitForResult, polls every 25 ms until the job list arrived
  // (true), 10 s have passed since the start or the connection is down
  // (false); while it is down the refresh goes out once it is back, and a
  // new connection ends the refresh under way. Call without the action guard.
  bool RefreshData(bool WaitForResult);

  // Removes (and frees) the first action with that id, then asks the server
  // to delete the job in every case.
  void DeletePrintJob(std::int32_t PrintJobID);
  // Asks the server for the job's preview; it arrives through OnPreview.
  void GetPreview(std::int32_t APrintJobID);
  // Applies the cost center whose trimmed short name equals AShortName (ASCII
  // letters compared without case) to every action; cost-center actions are
  // also marked handled. No match, or a match with id 0, changes nothing.
  void SetAllCostCenters(const std::u16string& AShortName);
  // Marks every action answered with pmrCostCenter as handled.
  void HandleAllCostCenterJobs();

  // Events passed on to the window, with their arguments unchanged, on the
  // thread that raised them (receive thread for the connection events,
  // command-consumer thread for the others), never under the action guard.
  TNotifyEvent OnConnectionEstablished() const;
  void SetOnConnectionEstablished(TNotifyEvent AValue);
  TNotifyEvent OnConnectionLost() const;
  void SetOnConnectionLost(TNotifyEvent AValue);
  TNotifyEvent OnConnectionRestored() const;
  void SetOnConnectionRestored(TNotifyEvent AValue);
  TCustomizationEvent OnCustomization() const;
  void SetOnCustomization(TCustomizationEvent AValue);
  TPreviewEvent OnPreview() const;
  void SetOnPreview(TPreviewEvent AValue);
  TCustomerInfoEvent OnCustomerInfo() const;
  void SetOnCustomerInfo(TCustomerInfoEvent AValue);

  // The owned server interface (tests drive its events through it).
  TBusinessServerInterface& BusinessServerInterface() { return *FBusinessServerInterface; }
  // A refresh started by RefreshData still waits for the job list.
  bool WaitingForRefresh() const { return FWaitingForRefresh.load(std::memory_order_acquire); }

private:
  void Create(std::uint16_t APort);

  // Handlers of the server interface's events.
  void SimplePopup(const std::u16string& AMessage);
  void PrintJobMessageAction(std::int32_t PrintJobID, const std::u16string& PopupMessage,
                             TPopupMessageType MessageType);
  void PrintJobDetails(std::int32_t PrintJobID, std::int32_t CostCenterID, const std::u16string& DocumentName,
                       const std::u16string& PrinterName, const std::u16string& Status,
                       const std::u16string& Submitted, const std::u16string& Price,
                       const std::u16string& PaperItems);
  void CostcenterList(const TTavrelClientCostCenters& Costcenters);
  void PrintJobDetailsRequired(std::int32_t PrintJobID);
  void PrintJobList(const TTavrelClientJobIDList& PrintJobIDs);
  void UserDetailsRequired(std::int32_t PrintJobID, const std::u16string& DocumentName);
  void ConnectionEstablished();
  void ConnectionLost();
  void ConnectionRestored();
  // Both successes: ends a refresh under way, wakes the reaction thread and
  // passes AEvent (one of the window's handlers) on.
  void ConnectionMade(const TNotifyEvent& AEvent);

  std::int64_t ElapsedSeconds() const;

  TTavrelClientSettings* FSettings = nullptr;  // not owned
  const TClock FClock;

  std::atomic<bool> FWaitingForRefresh{false};
  std::chrono::system_clock::time_point FRefreshStarted{};  // user-interface thread only

  mutable std::mutex FEventsLock;  // guards the six window handlers below
  TNotifyEvent FOnConnectionEstablished;
  TNotifyEvent FOnConnectionRestored;
  TNotifyEvent FOnConnectionLost;
  TCustomizationEvent FOnCustomization;
  TPreviewEvent FOnPreview;
  TCustomerInfoEvent FOnCustomerInfo;

  // Declared before what it guards, so it outlives the reaction thread.
  mutable std::recursive_mutex FActionsLock;  // guards FPrintJobActions, its actions and FCostCenters
  std::unique_ptr<TPrintJobActions> FPrintJobActions;
  TTavrelClientCostCenters FCostCenters;
  std::unique_ptr<TBusinessServerInterface> FBusinessServerInterface;
  std::unique_ptr<TPrintJobReactionHandler> FPrintJobReactionHandler;
};

// The process's manager, created on first use (user-interface thread only).
TPrintJobActionManager& GPrintJobActionManager();

// Destroys the process's manager (reaction thread, server interface, action
// list); safe to call when none exists.
void ReleasePrintJobActionManager();

// The end of the program: releases the process-wide objects in their one
// order — the manager, then the client settings, then the log manager (which
// writes its closing line). Call once, after the event loop has returned and
// the main window is gone.
void ReleaseProcessWideObjects();

}  // namespace tavrel
