#include "MainForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>

#include "PrintJobActionManager.h"
#include "TavrelClientSettings.h"
#include "TavrelLog.h"
#include "UserFunctions.h"

namespace tavrel {

TfrmMain* frmMain = nullptr;

namespace {

constexpr int cDesignWidth = 450;
constexpr int cDesignHeight = 712;
// The slid-in width: 11 more than the design width.
constexpr int cShownWidth = 461;
constexpr int cSlideInStep = 20;
constexpr int cSlideOutStep = 30;
constexpr int cActionsIntervalIdle = 250;

// Used when the platform reports no screen at all.
constexpr QSize cFallbackScreenSize(1280, 800);

QString ToQString(const std::u16string& AText) { return QString::fromStdU16String(AText); }

char16_t AsciiLower(char16_t AChar) {
  return (AChar >= u'A' && AChar <= u'Z') ? static_cast<char16_t>(AChar + (u'a' - u'A')) : AChar;
}

}  // namespace

QPixmap LoadPicture(const QString& AName) {
  QPixmap Result;
  QFile Stream(QStringLiteral(":/pictures/") + AName);
  if (!Stream.open(QIODevice::ReadOnly) || !Result.loadFromData(Stream.readAll()))
    LogError(0, u"TfrmMain.LoadPicture --> picture resource not found: " + AName.toStdU16String());
  return Result;
}

std::optional<std::u16string> FindCmdLineSwitch(const std::vector<std::u16string>& AParams,
                                                std::u16string_view AName) {
  for (const std::u16string& Param : AParams) {
    if (Param.empty() || Param[0] != u'-') continue;
    const std::u16string_view Rest = std::u16string_view(Param).substr(1);
    if (Rest.size() < AName.size()) continue;
    bool Matches = true;
    for (std::size_t i = 0; i < AName.size() && Matches; ++i)
      Matches = AsciiLower(Rest[i]) == AsciiLower(AName[i]);
    if (!Matches) continue;
    std::u16string_view Value = Rest.substr(AName.size());
    if (!Value.empty() && Value[0] == u':') Value.remove_prefix(1);
    return std::u16string(Value);
  }
  return std::nullopt;
}

TCommandLine ParseCommandLine(const std::vector<std::u16string>& AParams) {
  TCommandLine Result;
  Result.Help = FindCmdLineSwitch(AParams, u"?").has_value() ||
                FindCmdLineSwitch(AParams, u"help").has_value();
  Result.Language = FindCmdLineSwitch(AParams, u"language");
  Result.Server = FindCmdLineSwitch(AParams, u"server");
  return Result;
}

TCommandLine ProgramCommandLine() {
  std::vector<std::u16string> Params;
  const QStringList Arguments = QCoreApplication::arguments();
  for (qsizetype i = 1; i < Arguments.size(); ++i) Params.push_back(Arguments[i].toStdU16String());
  return ParseCommandLine(Params);
}

TfrmMain::TfrmMain(QWidget* AParent)
    : QWidget(AParent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  // A side panel slides in without taking the keyboard from the application
  // the user is typing in.
  setAttribute(Qt::WA_ShowWithoutActivating);
  // So it is seldom the active window; its cut texts show whole on hover all
  // the same.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  FDispatcher = std::make_shared<TUiDispatcher>(this);
  CreateComponents();
  setVisible(false);
  FPreviewImage = std::make_unique<TClickableImage>();

  // Parked just beyond the right edge of the screen.
  const QSize Screen = ScreenSize();
  SetHeight(Screen.height() - 100);
  SetTop(Screen.height() - FHeight - 75);
  SetLeft(Screen.width());
  WatchPresses();
  frmMain = this;
}

TfrmMain::~TfrmMain() {
  FDispatcher->Detach();
  if (frmMain == this) frmMain = nullptr;
  FPreviewImage.reset();
}

void TfrmMain::CreateComponents() {
  const auto MakeLabel = [this](int APixelSize) {
    auto* Label = new TElidedLabel(this);
    Label->setFont(WindowFont(APixelSize));
    QPalette Palette = Label->palette();
    Palette.setColor(QPalette::WindowText, Qt::white);
    Label->setPalette(Palette);
    Label->setWordWrap(false);
    return Label;
  };

  imgUser = new TClickableImage(this);
  imgUser->SetPicture(LoadPicture(QStringLiteral("user")));
  AddAnchored(imgUser, 16, 16, 71, 68, false, false, false, false);

  lblUserName = MakeLabel(18);
  AddAnchored(lblUserName, 109, 16, 260, 29, false, false, false, false);

  imgConnectionState = new TClickableImage(this);
  imgConnectionState->SetPicture(LoadPicture(QStringLiteral("notconnected")));
  AddAnchored(imgConnectionState, 418, 683, 24, 20, true, true, false, false);
  connect(imgConnectionState, &TClickableImage::DoubleClicked, this,
          &TfrmMain::imgConnectionStateDblClick);

  lblConnectionState = MakeLabel(14);
  // Bottom-aligned so that descenders stay inside the low label.
  lblConnectionState->setAlignment(Qt::AlignRight | Qt::AlignBottom);
  lblConnectionState->setText(QStringLiteral("Connecting"));
  AddAnchored(lblConnectionState, 171, 687, 241, 14, true, true, false, false);

  imgHide = new TClickableImage(this);
  imgHide->SetPicture(LoadPicture(QStringLiteral("arrowforward")));
  AddAnchored(imgHide, 395, 5, 50, 50, true, false, false, false);
  connect(imgHide, &TClickableImage::Clicked, this, &TfrmMain::imgHideClick);

  lblBalance = MakeLabel(18);
  AddAnchored(lblBalance, 180, 72, 189, 29, false, false, false, false);

  imgUserBalance = new TClickableImage(this);
  imgUserBalance->SetPicture(LoadPicture(QStringLiteral("Userbudget")));
  AddAnchored(imgUserBalance, 109, 51, 50, 50, false, false, false, false);

  sbItems = new QScrollArea(this);
  sbItems->setFrameShape(QFrame::NoFrame);
  sbItems->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sbItems->setWidgetResizable(false);
  sbItems->viewport()->setAutoFillBackground(false);
  AddAnchored(sbItems, 0, 115, 450, 455, false, false, true, true);

  pnlJobItems = new TFlowPanel;
  pnlJobItems->setGeometry(0, 0, 450, 455);
  sbItems->setWidget(pnlJobItems);
  // The red window shows between the entries.
  pnlJobItems->setAutoFillBackground(false);
  pnlJobItems->SetOnMakeWidget([this](int APlace) { MakeJobEntry(APlace); });
  pnlJobItems->SetOnReleaseWidget([this](int APlace, QWidget* AEntry) { ReleaseJobEntry(APlace, AEntry); });

  pnlCostcentersAll = new TStyledPanel(this);
  AddAnchored(pnlCostcentersAll, 5, 612, 440, 50, false, true, false, false);

  cbxCostCentersAll = new TComboBox(pnlCostcentersAll);
  cbxCostCentersAll->setGeometry(6, 10, 378, 31);

  imgApplyCostCentersAll = new TClickableImage(pnlCostcentersAll);
  imgApplyCostCentersAll->SetPicture(LoadPicture(QStringLiteral("acceptall")));
  imgApplyCostCentersAll->setGeometry(390, 0, 50, 50);
  connect(imgApplyCostCentersAll, &TClickableImage::Clicked, this,
          &TfrmMain::imgApplyCostCentersAllClick);

  EffectTimer = new QTimer(this);
  EffectTimer->setTimerType(Qt::PreciseTimer);
  EffectTimer->setInterval(1);
  connect(EffectTimer, &QTimer::timeout, this, &TfrmMain::EffectTimerTimer);

  ActionsTimer = new QTimer(this);
  ActionsTimer->setInterval(cActionsIntervalIdle);
  connect(ActionsTimer, &QTimer::timeout, this, &TfrmMain::ActionsTimerTimer);

  RefreshDataTimer = new QTimer(this);
  RefreshDataTimer->setInterval(500);
  connect(RefreshDataTimer, &QTimer::timeout, this, &TfrmMain::RefreshDataTimerTimer);

  FJobListWait = new QTimer(this);
  FJobListWait->setInterval(25);
  connect(FJobListWait, &QTimer::timeout, this, &TfrmMain::JobListWaitTimer);

  // The menu: there is no application menu bar here, so the menu lives on a
  // tray icon where the desktop has a tray, and its shortcuts on the window.
  // The quit item stands in for the application menu's quit command.
  MainMenu = new QMenu(this);
  MenuItem1 = MainMenu->addMenu(QStringLiteral("MenuItem1"));
  miShow = MenuItem1->addAction(QStringLiteral("Show..."));
  miShow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  connect(miShow, &QAction::triggered, this, &TfrmMain::miShowClick);
  addAction(miShow);
  MainMenu->addSeparator();
  miQuit = MainMenu->addAction(QStringLiteral("Quit"));
  miQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(miQuit, &QAction::triggered, this, &TfrmMain::miQuitClick);
  addAction(miQuit);
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    FTrayIcon = new QSystemTrayIcon(QIcon(LoadPicture(QStringLiteral("user"))), this);
    FTrayIcon->setToolTip(QGuiApplication::applicationDisplayName());
    FTrayIcon->setContextMenu(MainMenu);
    FTrayIcon->show();
  }
}

void TfrmMain::AddAnchored(QWidget* AControl, int AX, int AY, int AW, int AH, bool ARight,
                           bool ABottom, bool AStretchWidth, bool AStretchHeight) {
  AControl->setGeometry(AX, AY, AW, AH);
  FAnchored.push_back({AControl, QRect(AX, AY, AW, AH), ARight, ABottom, AStretchWidth,
                       AStretchHeight});
}

void TfrmMain::ApplyGeometry() {
  const QPoint Origin = ScreenOrigin();
  // A window cannot be narrower than one pixel; the slide's own width goes to 0.
  setGeometry(Origin.x() + FLeft, Origin.y() + FTop, std::max(FWidth, 1), std::max(FHeight, 1));
  const int DX = FWidth - cDesignWidth;
  const int DY = FHeight - cDesignHeight;
  for (const TAnchoredControl& Item : FAnchored) {
    QRect Rect = Item.Design;
    if (Item.StretchWidth) Rect.setWidth(std::max(0, Rect.width() + DX));
    else if (Item.Right) Rect.moveLeft(Rect.left() + DX);
    if (Item.StretchHeight) Rect.setHeight(std::max(0, Rect.height() + DY));
    else if (Item.Bottom) Rect.moveTop(Rect.top() + DY);
    Item.Control->setGeometry(Rect);
  }
}

void TfrmMain::SetLeft(int AValue) {
  FLeft = AValue;
  ApplyGeometry();
}

void TfrmMain::SetTop(int AValue) {
  FTop = AValue;
  ApplyGeometry();
}

void TfrmMain::SetWidth(int AValue) {
  FWidth = AValue;
  ApplyGeometry();
}

void TfrmMain::SetHeight(int AValue) {
  FHeight = AValue;
  ApplyGeometry();
}

QSize TfrmMain::ScreenSize() const {
  if (const QScreen* Screen = QGuiApplication::primaryScreen()) return Screen->geometry().size();
  // Said once per window; the slide asks every millisecond.
  if (!FNoScreenLogged) {
    FNoScreenLogged = true;
    LogError(0, u"TfrmMain.ScreenSize --> no screen available, using 1280 x 800");
  }
  return cFallbackScreenSize;
}

QPoint TfrmMain::ScreenOrigin() const {
  if (const QScreen* Screen = QGuiApplication::primaryScreen()) return Screen->geometry().topLeft();
  return QPoint(0, 0);
}

bool TfrmMain::FormCreate() {
  const TCommandLine CommandLine = ProgramCommandLine();
  if (CommandLine.Help) {
    QMessageBox::information(nullptr, QGuiApplication::applicationDisplayName(),
                             QStringLiteral("available switches: -server:<serveraddress>"));
    // The program ends here, before normal operation starts.
    return false;
  }
  if (CommandLine.Language) {
    GTavrelClientSettings().SetLanguage(*CommandLine.Language);
    GTavrelClientSettings().SaveSettings();
  }
  if (CommandLine.Server) GPrintJobActionManager().SetServerAddress(*CommandLine.Server);
  FUserOpened = false;
  InitializeInterface();
  InitializeBSConnection();
  ActionsTimer->start();
  RefreshDataTimer->start();
  return true;
}

void TfrmMain::FormActivate() {}

void TfrmMain::FormClose() {
  RefreshDataTimer->stop();
  ActionsTimer->stop();
  FJobListWait->stop();
}

void TfrmMain::InitializeInterface() {
  const QSize Screen = ScreenSize();
  FMustAdjustWidth = true;
  SetLeft(Screen.width());
  SetHeight(Screen.height() - 100);
  SetTop(Screen.height() - FHeight - 75);
  lblUserName->setText(ToQString(GetUserName()));
  SetFadeType(ftIn);
}

void TfrmMain::InitializeBSConnection() {
  TPrintJobActionManager& Manager = GPrintJobActionManager();
  // The handlers keep the dispatcher, not the window: an event that arrives
  // while or after the window goes away is dropped.
  const std::shared_ptr<TUiDispatcher> Dispatcher = FDispatcher;
  Manager.SetOnConnectionEstablished(
      [Dispatcher, this] { Dispatcher->Call([this] { ConnectionEstablished(); }); });
  Manager.SetOnConnectionLost([Dispatcher, this] { Dispatcher->Call([this] { ConnectionLost(); }); });
  Manager.SetOnConnectionRestored(
      [Dispatcher, this] { Dispatcher->Call([this] { ConnectionRestored(); }); });
  Manager.SetOnCustomization([Dispatcher, this](const std::u16string& ALinkText,
                                                const std::u16string& ALinkURL,
                                                const std::u16string& ACustomText,
                                                const std::vector<std::uint8_t>& ALogoStream,
                                                bool AlwaysShowDetails, bool ShowBalance) {
    Dispatcher->Call([&] {
      Customization(ALinkText, ALinkURL, ACustomText, ALogoStream, AlwaysShowDetails, ShowBalance);
    });
  });
  Manager.SetOnPreview([Dispatcher, this](std::span<const std::uint8_t> APreviewStream) {
    Dispatcher->Call([&] { Preview(APreviewStream); });
  });
  Manager.SetOnCustomerInfo([Dispatcher, this](std::int32_t CustomerID,
                                               std::int32_t ADefaultCostCenterID,
                                               const std::u16string& PersonalBalance,
                                               const std::u16string& BudgetBalance,
                                               const std::u16string& LanguageCode) {
    Dispatcher->Call([&] {
      CustomerInfo(CustomerID, ADefaultCostCenterID, PersonalBalance, BudgetBalance, LanguageCode);
    });
  });
  Manager.Start();
}

void TfrmMain::EffectTimerTimer() {
  const int W = ScreenSize().width();
  if (FFadeType == ftIn) {
    setVisible(true);
    if (FLeft > W - cShownWidth) {
      const int NewLeft = std::max(FLeft - cSlideInStep, W - cShownWidth);
      if (FMustAdjustWidth) SetWidth(W - NewLeft);
      SetLeft(NewLeft);
    } else {
      EffectTimer->stop();
    }
  } else {
    if (FLeft < W) {
      SetLeft(std::min(FLeft + cSlideOutStep, W));
      if (FMustAdjustWidth) SetWidth(W - FLeft);
    } else {
      EffectTimer->stop();
      setVisible(false);
      ActionsTimer->setInterval(cActionsIntervalIdle);
    }
  }
}

void TfrmMain::DoFormShow() {
  const QSize Screen = ScreenSize();
  SetHeight(Screen.height() - 100);
  SetTop(Screen.height() - FHeight - 75);
  SetLeft(Screen.width());
  SetFadeType(ftIn);
  EffectTimer->start();
}

void TfrmMain::DoFormHide() {
  FUserOpened = false;
  SetFadeType(ftOut);
  EffectTimer->start();
}

void TfrmMain::imgHideClick() { DoFormHide(); }

void TfrmMain::miQuitClick() { close(); }

void TfrmMain::imgConnectionStateDblClick() {}

void TfrmMain::ShowConnectionState(const char* APictureName) {
  lblConnectionState->setText(QString());
  imgConnectionState->SetPicture(LoadPicture(QString::fromLatin1(APictureName)));
}

// While the connection was down the list was built from what was held; now the
// server can tell what changed meanwhile.
void TfrmMain::ConnectionUp() {
  ShowConnectionState("png_connected");
  if (isVisible()) SetRefreshJobEntriesFlag();
}

void TfrmMain::ConnectionEstablished() {
  FDispatcher->Post([this] { ConnectionUp(); });
}

void TfrmMain::ConnectionLost() {
  FDispatcher->Post([this] { ShowConnectionState("png_not_connected"); });
}

void TfrmMain::ConnectionRestored() {
  FDispatcher->Post([this] { ConnectionUp(); });
}

void TfrmMain::CustomerInfo(std::int32_t CustomerID, std::int32_t ADefaultCostCenterID,
                            const std::u16string& PersonalBalance,
                            const std::u16string& BudgetBalance,
                            const std::u16string& LanguageCode) {
  FDispatcher->Post([this, CustomerID, ADefaultCostCenterID, PersonalBalance, BudgetBalance,
                     LanguageCode] {
    FCustomerID = CustomerID;
    FDefaultCostCenterID = ADefaultCostCenterID;
    FPersonalBalance = PersonalBalance;
    FBudgetBalance = BudgetBalance;
    FLanguageCode = LanguageCode;
  });
}

void TfrmMain::Customization(const std::u16string&, const std::u16string&, const std::u16string&,
                             std::span<const std::uint8_t>, bool AlwaysShowDetails,
                             bool ShowBalance) {
  FDispatcher->Post([this, AlwaysShowDetails, ShowBalance] {
    FAlwaysShowDetails = AlwaysShowDetails;
    FShowBalance = ShowBalance;
  });
}

void TfrmMain::RefreshCustomerInfo() {
  if (FCustomerID == 0) return;
  if (FShowBalance) {
    imgUserBalance->setVisible(true);
    lblBalance->setText(ToQString(FPersonalBalance));
  } else {
    imgUserBalance->setVisible(false);
    lblBalance->setText(QString());
  }
}

void TfrmMain::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.fillRect(rect(), Qt::red);
}

void TfrmMain::closeEvent(QCloseEvent* AEvent) {
  FormClose();
  AEvent->accept();
  emit Closed();
}

bool TfrmMain::event(QEvent* AEvent) {
  if (AEvent->type() == QEvent::WindowActivate) FormActivate();
  return QWidget::event(AEvent);
}

}  // namespace tavrel
