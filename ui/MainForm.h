#pragma once

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The window's fonts: Tahoma where it is installed, a sans-serif otherwise.
// The size is in the window's logical pixels.
QFont WindowFont(int APixelSize);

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

// Carries calls from worker threads to the window without making the worker
// wait for the window's thread. It outlives the window (the manager's handlers
// hold it): once the window has detached it, a late event is dropped instead of
// reaching freed memory. Posted work runs on the window's thread in the order
// it was posted.
class TUiDispatcher {
public:
  explicit TUiDispatcher(QObject* AReceiver) : FReceiver(AReceiver) {}
  // Any thread: runs AHandler now, unless the receiver has detached; the
  // receiver cannot go away while AHandler runs.
  void Call(const std::function<void()>& AHandler);
  // Any thread: queues AWork for the receiver's thread; dropped once detached.
  void Post(std::function<void()> AWork);
  // The receiver's thread, before the receiver goes away.
  void Detach();

private:
  std::recursive_mutex FLock;  // guards FReceiver; held while a Call runs
  QObject* FReceiver;
};

// An image control: draws its picture scaled to fit with its proportions kept
// (pictures are made at twice the shown size, so they stay sharp on scaled
// screens), and reports clicks and double-clicks.
class TClickableImage : public QWidget {
  Q_OBJECT
public:
  explicit TClickableImage(QWidget* AParent = nullptr);
  void SetPicture(const QPixmap& APicture);
  const QPixmap& Picture() const { return FPicture; }

signals:
  void Clicked();
  void DoubleClicked();

protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;

private:
  QPixmap FPicture;
};

// A panel drawn in the window's panel look (white with a grey outline). The
// window's style sheet selects it through the property set here, so every
// subclass gets the same look.
class TStyledPanel : public QFrame {
  Q_OBJECT
public:
  explicit TStyledPanel(QWidget* AParent = nullptr);
};

// A container that places its child widgets one after another from left to
// right in creation order, wrapping to a new line when the width is used up;
// lines are justified left. Each child keeps its own size; the space kept
// around a child is set with SetFlowMargins. Between BeginUpdate and EndUpdate
// nothing is laid out, so a rebuild is laid out once.
class TFlowPanel : public QWidget {
  Q_OBJECT
public:
  explicit TFlowPanel(QWidget* AParent = nullptr);

  static void SetFlowMargins(QWidget* AChild, const QMargins& AMargins);

  void BeginUpdate();
  void EndUpdate();
  bool IsUpdating() const { return FUpdateCount > 0; }
  // Lays the children out now (unless an update is open).
  void Realign();
  // The height the visible children need at the current width, margins included.
  int ContentHeight() const;

protected:
  bool event(QEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
  int Arrange(bool AApply);
  int FUpdateCount = 0;
  bool FArranging = false;
};

// --- Job and message entries ---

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
  QLabel* lblUserName = nullptr;
  TClickableImage* imgConnectionState = nullptr;
  QLabel* lblConnectionState = nullptr;
  TClickableImage* imgHide = nullptr;
  QLabel* lblBalance = nullptr;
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

signals:
  // The window was closed; the program ends its event loop on it.
  void Closed();

protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  bool event(QEvent* AEvent) override;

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

  std::vector<TAnchoredControl> FAnchored;
  QSystemTrayIcon* FTrayIcon = nullptr;
  std::shared_ptr<TUiDispatcher> FDispatcher;
};

// The program's main window, while it exists.
extern TfrmMain* frmMain;

}  // namespace tavrel
