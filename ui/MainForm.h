#pragma once

#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ClickableImage.h"
#include "ComboBox.h"
#include "ElidedLabel.h"
#include "FlowPanel.h"
#include "StyledPanel.h"
#include "TavrelClientTypes.h"
#include "UiDispatcher.h"
#include "WindowFont.h"

class QAction;
class QComboBox;
class QMenu;
class QScrollArea;
class QSystemTrayIcon;
class QTimer;

namespace tavrel {

// The window's pictures are compiled into the program; this loads one by its
// resource name ("user", "png_connected", ...). A missing name gives a null
// pixmap and one log line.
QPixmap LoadPicture(const QString& AName);

// Finds a command-line switch. A parameter is a switch only when it starts
// with "-"; the name matches, without regard to ASCII letter case, as a
// prefix of what follows the "-"; the first matching parameter counts. When
// found, the result is the rest of that parameter after the name, with one
// ":" right after the name skipped (empty for switches that take no value).
std::optional<std::u16string> FindCmdLineSwitch(const std::vector<std::u16string>& AParams,
                                                std::u16string_view AName);

// The switches the program knows, as found on its command line.
struct TCommandLine {
  bool Help = false;                       // "?" or "help"
  std::optional<std::u16string> Language;  // "language", with its value
  std::optional<std::u16string> Server;    // "server", with its value
};
TCommandLine ParseCommandLine(const std::vector<std::u16string>& AParams);
// The switches on the program's own command line.
TCommandLine ProgramCommandLine();

// --- Job and message entries ---

// The entries' text rules, free of the toolkit so they can be checked alone.
// Texts count UTF-16 code units.

// From the name's last "." or "/": when it is ".", the extension runs from it
// to the end; when it is "/", or the name has neither, there is none.
std::u16string DocumentNameExtension(std::u16string_view AName);
// The name as an entry shows it: whole up to 40 code units; a longer one keeps
// its first 40 - (extension length) code units, then "...", then the extension.
std::u16string ShownDocumentName(std::u16string_view AName);
// The resource name of the document picture for a document name.
const char* MimePictureName(std::u16string_view AName);
// The index of the first item equal to AText (SameTextAscii); -1 when none.
int IndexOfSameText(const std::vector<std::u16string>& AItems, std::u16string_view AText);
// The item to select for a cost center id: the first item equal to the name of
// the first cost center with that id (the empty name when none has it); -1
// when no item is equal.
int CostCenterItemIndex(const TTavrelClientCostCenters& ACostCenters,
                        const std::vector<std::u16string>& AItems, std::int32_t ACostCenterID);
// The id of the first cost center whose name equals the item at AIndex; 0 when
// AIndex is -1 or no cost center has that name.
std::int32_t CostCenterIDOfItem(const TTavrelClientCostCenters& ACostCenters,
                                const std::vector<std::u16string>& AItems, int AIndex);

// A picture of the program's resources, decoded once and shared afterwards.
QPixmap EntryPicture(const char* AName);

// Lets the job list's height follow the entries it holds, so that every entry
// can be scrolled to.
void FitJobListHeight(TFlowPanel* AJobList);

// Whether an entry shows its detail rows.
enum TPrintJobEntryState : std::uint8_t { stNoDetails = 0, stDetails = 1 };

// The entries' events; a holder raises one only when it is assigned.
using TCostCenterEvent = std::function<void(std::int32_t APrintJobID, std::int32_t ACostCenterID)>;
using TPrintJobMessageEvent = std::function<void(std::int32_t APrintJobID)>;

// The base of every entry of the job list: a panel in the window's panel look
// with the details toggle.
class TVirtualPrintJobEntry : public TStyledPanel {
  Q_OBJECT
public:
  using TStyledPanel::TStyledPanel;
  virtual void ShowDetails() {}
  virtual void HideDetails() {}
};

// The entry of a job that waits for a cost center: document picture (a click
// asks for the preview), shortened name, cost-center choice with its apply
// picture, delete picture, and the price and submission rows as details. It
// knows its job only by id; the window fills it and hears its events.
// User-interface thread only.
class TPrintJobEntry : public TVirtualPrintJobEntry {
  Q_OBJECT
public:
  // The entry's size, and the space the job list keeps around it.
  static constexpr int cWidth = 425;
  static constexpr int cHeightNoDetails = 60;
  static constexpr int cHeightDetails = 100;
  static constexpr QMargins cMargins = QMargins(5, 5, 5, 5);

  // AOwner owns the entry and is its parent (the job list).
  explicit TPrintJobEntry(QWidget* AOwner);
  ~TPrintJobEntry() override;

  std::int32_t PrintJobID() const { return FPrintJobID; }
  void SetPrintJobID(std::int32_t AValue) { FPrintJobID = AValue; }
  const std::u16string& DocumentName() const { return FDocumentName; }
  void SetDocumentName(const std::u16string& AValue);
  const std::u16string& Price() const { return FPrice; }
  void SetPrice(const std::u16string& AValue);
  const std::u16string& Submitted() const { return FSubmitted; }
  void SetSubmitted(const std::u16string& AValue);
  const TTavrelClientCostCenters& CostCenters() const { return FCostCenters; }
  void SetCostCenters(const TTavrelClientCostCenters& AValue);
  std::int32_t SelectedCostCenterID() const { return GetSelectedCostCenterID(); }
  std::int32_t GetSelectedCostCenterID() const;
  void SetSelectedCostCenterID(std::int32_t AValue);
  // Stores the state only; shows and hides nothing.
  TPrintJobEntryState State() const { return FState; }
  void SetState(TPrintJobEntryState AValue) { FState = AValue; }

  const TPrintJobMessageEvent& OnGetPreview() const { return FOnGetPreview; }
  void SetOnGetPreview(TPrintJobMessageEvent AValue) { FOnGetPreview = std::move(AValue); }
  const TCostCenterEvent& OnSaveCostCenter() const { return FOnSaveCostCenter; }
  void SetOnSaveCostCenter(TCostCenterEvent AValue) { FOnSaveCostCenter = std::move(AValue); }
  const TPrintJobMessageEvent& OnDelete() const { return FOnDelete; }
  void SetOnDelete(TPrintJobMessageEvent AValue) { FOnDelete = std::move(AValue); }

  void ShowDetails() override;
  void HideDetails() override;
  // The double-click: the other details state, laid out once by the list.
  void ShowOrHideDetails();

  // The click handlers of the document, apply and delete pictures.
  void GetPreview();
  void ApplySettingsClick();
  void DeleteClick();

  // The child controls, for the window's tests.
  TClickableImage* MimeImage() const { return FMimeImage; }
  TClickableImage* CostCenterImage() const { return FCostCenterImage; }
  TClickableImage* PriceImage() const { return FPriceImage; }
  TClickableImage* SubmittedImage() const { return FSubmittedImage; }
  TClickableImage* ApplySettingsImage() const { return FApplySettingsImage; }
  TClickableImage* DeleteImage() const { return FDeleteImage; }
  QComboBox* CostCenterComboBox() const { return FCostCenterComboBox; }
  TElidedLabel* PriceLabel() const { return FPriceLabel; }
  TElidedLabel* JobNameLabel() const { return FJobNameLabel; }
  TElidedLabel* SubmittedLabel() const { return FSubmittedLabel; }

protected:
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
  // Loads the document picture; a failure is logged and keeps the old one.
  void SetMimeImage(std::u16string_view AName);

  std::int32_t FEntryHeightDetails = 0;
  std::int32_t FEntryHeightNoDetails = 0;

private:
  TCostCenterEvent FOnSaveCostCenter;
  TClickableImage* FMimeImage = nullptr;
  TClickableImage* FCostCenterImage = nullptr;
  TClickableImage* FPriceImage = nullptr;
  TClickableImage* FSubmittedImage = nullptr;
  TClickableImage* FApplySettingsImage = nullptr;
  TClickableImage* FDeleteImage = nullptr;
  QComboBox* FCostCenterComboBox = nullptr;
  TElidedLabel* FPriceLabel = nullptr;
  TElidedLabel* FJobNameLabel = nullptr;
  TElidedLabel* FSubmittedLabel = nullptr;
  TPrintJobMessageEvent FOnGetPreview;
  std::u16string FPrice;
  std::int32_t FPrintJobID = 0;
  std::u16string FDocumentName;
  TTavrelClientCostCenters FCostCenters;
  std::u16string FSubmitted;
  TPrintJobEntryState FState = stNoDetails;
  TPrintJobMessageEvent FOnDelete;
};

// Which answer pictures a message entry offers.
enum TMessageType : std::uint8_t { mtAccept = 0, mtAcceptDecline = 1 };

// The entry of a server message about a job: a job entry plus the message and
// the accept (and decline) pictures below it, on a taller panel.
class TPrintJobMessageEntry : public TPrintJobEntry {
  Q_OBJECT
public:
  static constexpr int cHeightNoDetails = 240;
  static constexpr int cHeightDetails = 280;

  TPrintJobMessageEntry(QWidget* AOwner, TMessageType AMessageType);
  ~TPrintJobMessageEntry() override;

  const std::u16string& MessageText() const { return FMessageText; }
  void SetMessageText(const std::u16string& AValue);
  const TPrintJobMessageEvent& OnAccept() const { return FOnAccept; }
  void SetOnAccept(TPrintJobMessageEvent AValue) { FOnAccept = std::move(AValue); }
  const TPrintJobMessageEvent& OnDecline() const { return FOnDecline; }
  void SetOnDecline(TPrintJobMessageEvent AValue) { FOnDecline = std::move(AValue); }

  void ShowDetails() override;
  void HideDetails() override;

  void AcceptClick();
  void DeclineClick();

  TElidedLabel* MessageLabel() const { return FMessageLabel; }
  TClickableImage* AcceptImage() const { return FAcceptImage; }
  TClickableImage* DeclineImage() const { return FDeclineImage; }

private:
  void MoveMessageControls(int ALabelTop, int APicturesTop);

  TPrintJobMessageEvent FOnAccept;
  TPrintJobMessageEvent FOnDecline;
  TElidedLabel* FMessageLabel = nullptr;
  TClickableImage* FAcceptImage = nullptr;
  TClickableImage* FDeclineImage = nullptr;
  std::u16string FMessageText;
};

// --- End of job and message entries ---

// Direction of the current or last slide.
enum TFadeType : std::uint8_t { ftIn = 0, ftOut = 1 };

// The program's side window. It waits hidden just beyond the right edge of the
// primary screen, slides in when something needs the user and slides out again.
// Its position and size are kept here as the slide computes them, whatever a
// window manager makes of them.
class TfrmMain : public QWidget {
  Q_OBJECT
public:
  explicit TfrmMain(QWidget* AParent = nullptr);
  ~TfrmMain() override;

  // The window's own events. The program calls FormCreate once, right after
  // construction; it returns false when the program is to end at once (help).
  bool FormCreate();
  void FormActivate();
  void FormClose();

  TFadeType FadeType() const { return FFadeType; }
  void SetFadeType(TFadeType AValue) { FFadeType = AValue; }

  // Geometry as the slide sees it, in logical pixels of the primary screen.
  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetLeft(int AValue);
  void SetTop(int AValue);
  void SetWidth(int AValue);
  void SetHeight(int AValue);

  void InitializeInterface();
  void InitializeBSConnection();
  void EffectTimerTimer();
  void DoFormShow();
  void DoFormHide();
  void RefreshCustomerInfo();

  void imgHideClick();
  void imgConnectionStateDblClick();

  // Handlers of the manager's events; called on worker threads.
  void ConnectionEstablished();
  void ConnectionLost();
  void ConnectionRestored();
  void CustomerInfo(std::int32_t CustomerID, std::int32_t ADefaultCostCenterID,
                    const std::u16string& PersonalBalance, const std::u16string& BudgetBalance,
                    const std::u16string& LanguageCode);
  void Customization(const std::u16string& ALinkText, const std::u16string& ALinkURL,
                     const std::u16string& ACustomText, std::span<const std::uint8_t> ALogoStream,
                     bool AlwaysShowDetails, bool ShowBalance);

  // The job list, the answers, the cost-center bar and the preview.
  void ActionsTimerTimer();
  void RefreshDataTimerTimer();
  void miShowClick();
  // The quit item: closes the window, which ends the program in order.
  void miQuitClick();
  void RefreshJobEntries();
  void SetRefreshJobEntriesFlag();
  void DoAccept(std::int32_t APrintJobID);
  void DoDecline(std::int32_t APrintJobID);
  void DoDelete(std::int32_t APrintJobID);
  void SaveCostCenter(std::int32_t APrintJobID, std::int32_t ACostCenterID);
  void GetPreview(std::int32_t APrintJobID);
  void RefreshCostCenters();
  void imgApplyCostCentersAllClick();
  // Called on the command-consumer thread; the bytes are valid during the call only.
  void Preview(std::span<const std::uint8_t> APreviewStream);
  void ShowPreview();

  // Read-only views of the state, for the job list and for tests.
  std::int32_t CustomerID() const { return FCustomerID; }
  const std::u16string& PersonalBalance() const { return FPersonalBalance; }
  const std::u16string& BudgetBalance() const { return FBudgetBalance; }
  const std::u16string& LanguageCode() const { return FLanguageCode; }
  bool AlwaysShowDetails() const { return FAlwaysShowDetails; }
  bool ShowBalance() const { return FShowBalance; }
  std::int32_t DefaultCostCenterID() const { return FDefaultCostCenterID; }
  bool UserOpened() const { return FUserOpened; }
  bool RefreshJobEntriesFlag() const { return FRefreshJobEntries; }
  bool WaitingToPreview() const { return FWaitingToPreview; }
  const std::shared_ptr<TUiDispatcher>& Dispatcher() const { return FDispatcher; }

  // The components, by their names.
  TClickableImage* imgUser = nullptr;
  TElidedLabel* lblUserName = nullptr;
  TClickableImage* imgConnectionState = nullptr;
  TElidedLabel* lblConnectionState = nullptr;
  TClickableImage* imgHide = nullptr;
  TElidedLabel* lblBalance = nullptr;
  TClickableImage* imgUserBalance = nullptr;
  QScrollArea* sbItems = nullptr;
  TFlowPanel* pnlJobItems = nullptr;
  TStyledPanel* pnlCostcentersAll = nullptr;
  QComboBox* cbxCostCentersAll = nullptr;
  TClickableImage* imgApplyCostCentersAll = nullptr;
  QTimer* EffectTimer = nullptr;
  QTimer* ActionsTimer = nullptr;
  QTimer* RefreshDataTimer = nullptr;
  QMenu* MainMenu = nullptr;
  QMenu* MenuItem1 = nullptr;
  QAction* miShow = nullptr;
  QAction* miQuit = nullptr;

signals:
  // The window was closed; the program ends its event loop on it.
  void Closed();

protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  bool event(QEvent* AEvent) override;
  // Sees the presses on the window's pictures that answer, and keeps those
  // that would answer a job the user did not aim at from them.
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
  // A component's design rectangle and how it follows the window's size.
  struct TAnchoredControl {
    QWidget* Control;
    QRect Design;
    bool Right;          // keeps its distance to the right edge
    bool Bottom;         // keeps its distance to the bottom edge
    bool StretchWidth;   // anchored left and right
    bool StretchHeight;  // anchored top and bottom
  };

  void CreateComponents();
  void AddAnchored(QWidget* AControl, int AX, int AY, int AW, int AH, bool ARight, bool ABottom,
                   bool AStretchWidth, bool AStretchHeight);
  void ApplyGeometry();
  QSize ScreenSize() const;
  QPoint ScreenOrigin() const;
  void ShowConnectionState(const char* APictureName);
  void ConnectionUp();
  // The rebuild proper, once the job list is in.
  void BuildJobEntries();
  // Frees the entries and lays out a place for each job of the actions' view.
  void FillJobEntries();
  bool AwaitingJobList() const;
  void JobListWaitTimer();
  // Makes the entry of the job list's place APlace as it comes into view,
  // and keeps what the user changed in it when it leaves.
  void MakeJobEntry(int APlace);
  void ReleaseJobEntry(int APlace, QWidget* AEntry);

  // Where the list stood before a rebuild: its scroll position, and the
  // entry that the rebuild keeps where it is on screen, with its top's
  // distance from the top of the view. Jobs holds the anchored entry's job
  // and those after it, in the list's order (empty: none).
  struct TListAnchor {
    int ScrollPosition;
    int Offset;
    std::vector<std::int32_t> Jobs;
  };
  TListAnchor ListAnchor() const;
  // Scrolls the rebuilt list so that the anchor's job, or else the nearest
  // job after it that is still listed, stands where the anchor stood.
  void KeepListAnchor(const TListAnchor& AAnchor);

  // Presses on the pictures that answer (see MainForm.Presses.cpp).
  void TakePress(const QMouseEvent& AEvent);
  bool PressActs(QWidget* APicture);
  std::optional<std::int64_t> AnswerTarget(QWidget* APicture, QWidget** AStanding) const;
  QPoint ScreenPlace(const QWidget* AWidget) const;
  // A widget of the window moved, was shown or was hidden (AGone): the
  // pictures that answer in it stand where they are from now.
  void NoteMove(QWidget* AWidget, bool AGone);
  void NoteStanding(std::int64_t ATarget, const QWidget* AWidget, std::chrono::steady_clock::time_point ANow);
  // Notes where the entries stand now and forgets the jobs of the others;
  // also at the end of a rebuild.
  void NoteStandingPlaces();
  // Starts watching the presses and the moves.
  void WatchPresses();
  // The job got its answer through its entry.
  void Answered(std::int32_t APrintJobID) { FAnsweredJobs.insert(APrintJobID); }

  // Fields of the window, as the design names them.
  std::unique_ptr<TClickableImage> FPreviewImage;
  bool FWaitingToPreview = false;
  bool FMustAdjustWidth = false;
  TFadeType FFadeType = ftIn;
  std::int32_t FCustomerID = 0;
  std::u16string FPersonalBalance;
  std::u16string FBudgetBalance;
  std::u16string FLanguageCode;
  bool FAlwaysShowDetails = false;
  bool FShowBalance = false;
  std::int32_t FDefaultCostCenterID = 0;
  bool FRefreshJobEntries = false;
  bool FUserOpened = false;

  // Geometry as the slide computes it.
  int FLeft = 0;
  int FTop = 0;
  int FWidth = 450;
  int FHeight = 712;

  // What the user changed in an entry and has not applied: only a rebuild
  // discards it, scrolling the entry away and back does not.
  struct TEntryChanges {
    TPrintJobEntryState State;
    int CostCenterIndex;  // the item chosen in the entry's box
  };
  // What each entry of the job list shows, as the last rebuild found it; the
  // entries are made from it as they come into view.
  struct TEntryData {
    TPopupMessageType MessageType;
    std::int32_t PrintJobID;
    std::u16string DocumentName;
    std::u16string Price;
    std::u16string Submitted;
    std::int32_t SelectedCostCenterID;
    std::u16string MessageText;
    std::optional<TEntryChanges> Changes;  // kept when the entry left the view
  };
  std::vector<TEntryData> FJobEntries;
  TTavrelClientCostCenters FJobEntryCostCenters;
  bool FJobEntriesWithDetails = false;
  // Polls for the job list that a rebuild waits for, every 25 ms.
  QTimer* FJobListWait = nullptr;
  std::chrono::steady_clock::time_point FJobListRequested;

  // Where each picture that answers has stood on screen since when, by its
  // job (the apply-to-all picture by a key of its own).
  struct TStanding {
    QPoint Where;
    std::chrono::steady_clock::time_point Since;
  };
  std::unordered_map<std::int64_t, TStanding> FStanding;
  // The jobs answered since the last rebuild.
  std::unordered_set<std::int32_t> FAnsweredJobs;
  // The last press, by its own time stamp and place.
  bool FPressSeen = false;
  std::uint32_t FLastPressStamp = 0;
  QPointF FLastPressPlace;
  // The run of clicks the last press belongs to: the presses at one spot
  // within twice the double-click interval from its first.
  bool FRunOpen = false;
  std::uint32_t FRunStartStamp = 0;
  QPointF FRunPlace;
  std::chrono::steady_clock::time_point FRunStart;

  std::vector<TAnchoredControl> FAnchored;
  QSystemTrayIcon* FTrayIcon = nullptr;
  mutable bool FNoScreenLogged = false;
  std::shared_ptr<TUiDispatcher> FDispatcher;
};

// The program's main window, while it exists.
extern TfrmMain* frmMain;

}  // namespace tavrel
