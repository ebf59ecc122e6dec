// The side window: its slide, layout, command line, connection state and
// balance, driven directly on an offscreen display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAction>
#include <QImage>
#include <QComboBox>
#include <QMenu>
#include <QPointer>
#include <QGuiApplication>
#include <QScreen>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVector3D>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MainForm.h"
#include "PrefixSums.h"

using namespace tavrel;

namespace {

// Width and height of the primary screen; the fixture and the geometry checks use these values.
QSize ScreenSize() { return QGuiApplication::primaryScreen()->geometry().size(); }

// Null pixmaps never count as the same, so a picture that fails to load cannot pass a comparison;
// equal pixmaps must match pixel for pixel as images.
bool SamePicture(const QPixmap& A, const QPixmap& B) {
  return !A.isNull() && !B.isNull() && A.toImage() == B.toImage();
}

// Each test starts with a new window, taken from the current screen size; tests that loop over
// cases replace Form themselves.
class MainFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    Form = std::make_unique<TfrmMain>();
    W = ScreenSize().width();
    H = ScreenSize().height();
  }

  // The start-up steps that concern the window alone (no connection).
  void InitializeWithoutConnection() { Form->InitializeInterface(); }

  // Runs slide ticks until the slide timer stops; returns the width after
  // each tick that moved the window.
  std::vector<int> RunSlide(int AMaxTicks = 100) {
    // AMaxTicks bounds the loop in case the slide timer never stops.
    std::vector<int> Widths;
    for (int i = 0; i < AMaxTicks && Form->EffectTimer->isActive(); ++i) {
      const int LeftBefore = Form->Left();
      Form->EffectTimerTimer();
      // A width is recorded when the tick kept the timer running or moved the window, so a final
      // tick that only stops the timer adds nothing.
      if (Form->EffectTimer->isActive() || Form->Left() != LeftBefore) Widths.push_back(Form->Width());
    }
    return Widths;
  }

  // Shows the window and runs the slide to its end, leaving it at Left W - 461 with width 461.
  void SlideIn() {
    Form->DoFormShow();
    RunSlide();
  }

  std::unique_ptr<TfrmMain> Form;
  int W = 0;
  int H = 0;
};

// Widths 20, 40, … 460 (23 values) and then 461: 24 steps in all.
std::vector<int> ExpectedSlideInWidths() {
  std::vector<int> Result;
  for (int Width = 20; Width <= 460; Width += 20) Result.push_back(Width);
  Result.push_back(461);
  return Result;
}

// Starts at 461 - 30 = 431 and goes down by 30 to 11 (15 values), then 0: 16 steps in all.
std::vector<int> ExpectedSlideOutWidths() {
  std::vector<int> Result;
  for (int Width = 431; Width >= 11; Width -= 30) Result.push_back(Width);
  Result.push_back(0);
  return Result;
}

// Before start-up, the window is parked with its left edge on the screen's right edge (Left == W),
// 25 below the top and 100 shorter than the screen.
TEST_F(MainFormTest, StartsHiddenAndParkedBeyondTheRightEdge) {
  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(Form->Left(), W);
  EXPECT_EQ(Form->Height(), H - 100);
  EXPECT_EQ(Form->Top(), 25);
  EXPECT_EQ(Form->Width(), 450);
  EXPECT_FALSE(Form->EffectTimer->isActive());
  EXPECT_FALSE(Form->ActionsTimer->isActive());
  EXPECT_FALSE(Form->RefreshDataTimer->isActive());
  EXPECT_EQ(Form->EffectTimer->interval(), 1);
  EXPECT_EQ(Form->ActionsTimer->interval(), 250);
  EXPECT_EQ(Form->RefreshDataTimer->interval(), 500);
}

// A width is recorded only while the timer is still running, so the 25th tick, which stops the
// timer, adds nothing to Widths.
TEST_F(MainFormTest, SlidesInIn24StepsAndStopsOnThe25thTick) {
  InitializeWithoutConnection();
  Form->DoFormShow();
  std::vector<int> Widths;
  int Ticks = 0;
  while (Form->EffectTimer->isActive() && Ticks < 100) {
    Form->EffectTimerTimer();
    ++Ticks;
    if (Form->EffectTimer->isActive()) Widths.push_back(Form->Width());
    EXPECT_TRUE(Form->isVisible()) << "tick " << Ticks;
  }
  EXPECT_EQ(Ticks, 25);
  EXPECT_EQ(Widths, ExpectedSlideInWidths());
  EXPECT_EQ(Form->Left(), W - 461);
  EXPECT_EQ(Form->Width(), 461);
  EXPECT_EQ(Form->FadeType(), ftIn);
}

// The interval is set to 1000 so that its reset to 250 shows; the reset must come only on the tick
// after the sixteenth.
TEST_F(MainFormTest, SlidesOutIn16StepsAndTheNextTickHidesAndResetsTheActionsTimer) {
  InitializeWithoutConnection();
  SlideIn();
  Form->ActionsTimer->setInterval(1000);
  Form->DoFormHide();
  std::vector<int> Widths;
  for (int i = 0; i < 16; ++i) {
    Form->EffectTimerTimer();
    Widths.push_back(Form->Width());
    EXPECT_TRUE(Form->EffectTimer->isActive());
    EXPECT_EQ(Form->ActionsTimer->interval(), 1000) << "reset before the slide ended";
  }
  EXPECT_EQ(Widths, ExpectedSlideOutWidths());
  EXPECT_EQ(Form->Left(), W);
  EXPECT_TRUE(Form->isVisible());

  Form->EffectTimerTimer();
  EXPECT_FALSE(Form->EffectTimer->isActive());
  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(Form->ActionsTimer->interval(), 250);
}

// Whatever the window is doing, showing it puts it back at the screen's edge, and the first tick
// moves it 20 pixels in.
TEST_F(MainFormTest, ShowRestartsTheSlideInFromTheScreenEdge) {
  struct TCase {
    const char* Name;
    int OutTicksBefore;  // -1: fully shown, no slide out started
  };
  const TCase Cases[] = {{"while shown", -1}, {"early in a slide out", 3}, {"late in a slide out", 15}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Form = std::make_unique<TfrmMain>();
    InitializeWithoutConnection();
    SlideIn();
    if (Case.OutTicksBefore >= 0) {
      Form->DoFormHide();
      for (int i = 0; i < Case.OutTicksBefore; ++i) Form->EffectTimerTimer();
    }
    Form->DoFormShow();
    EXPECT_EQ(Form->Left(), W);
    EXPECT_EQ(Form->FadeType(), ftIn);
    EXPECT_TRUE(Form->EffectTimer->isActive());
    Form->EffectTimerTimer();
    EXPECT_EQ(Form->Left(), W - 20);
    EXPECT_EQ(Form->Width(), 20);
    RunSlide();
    EXPECT_EQ(Form->Left(), W - 461);
    EXPECT_EQ(Form->Width(), 461);
  }
}

// Already parked at the edge, the hide finishes on its first tick, hiding the window and resetting
// the actions timer to 250.
TEST_F(MainFormTest, HideWhileParkedStopsAtTheFirstTick) {
  InitializeWithoutConnection();
  Form->ActionsTimer->setInterval(1000);
  Form->DoFormHide();
  EXPECT_TRUE(Form->EffectTimer->isActive());
  Form->EffectTimerTimer();
  EXPECT_FALSE(Form->EffectTimer->isActive());
  EXPECT_FALSE(Form->isVisible());
  EXPECT_EQ(Form->Left(), W);
  EXPECT_EQ(Form->ActionsTimer->interval(), 250);
}

TEST_F(MainFormTest, WidthDoesNotFollowTheSlideBeforeStartUp) {
  // Until start-up has run, the window keeps its design width while it moves.
  Form->DoFormShow();
  Form->EffectTimerTimer();
  // The window moves 20 pixels, but its width stays the design width of 450.
  EXPECT_EQ(Form->Left(), W - 20);
  EXPECT_EQ(Form->Width(), 450);
}

// A hide clears the user-opened mark even when the window was never shown.
TEST_F(MainFormTest, HideResetsTheUserOpenedMark) {
  InitializeWithoutConnection();
  Form->DoFormHide();
  EXPECT_FALSE(Form->UserOpened());
  EXPECT_EQ(Form->FadeType(), ftOut);
}

TEST_F(MainFormTest, AClickOnTheHideArrowSlidesOut) {
  InitializeWithoutConnection();
  SlideIn();
  // A real mouse click on the arrow, not a direct call, must start the slide out.
  QTest::mouseClick(Form->imgHide, Qt::LeftButton);
  EXPECT_EQ(Form->FadeType(), ftOut);
  EXPECT_TRUE(Form->EffectTimer->isActive());
}

TEST_F(MainFormTest, AnchoredComponentsFollowTheShownWindow) {
  InitializeWithoutConnection();
  SlideIn();
  // DX is how much wider the shown window is than the design width; DY is how much taller than the
  // design height 712. With H = 1080, DY = 268. Controls anchored right shift by DX, controls
  // anchored to the bottom by DY, and sbItems grows by both.
  const int DX = 461 - 450;
  const int DY = (H - 100) - 712;
  struct TCase {
    const char* Name;
    QWidget* Control;
    QRect Expected;
  };
  const TCase Cases[] = {
      {"imgUser", Form->imgUser, QRect(16, 16, 71, 68)},
      {"lblUserName", Form->lblUserName, QRect(109, 16, 260, 29)},
      {"imgConnectionState", Form->imgConnectionState, QRect(418 + DX, 683 + DY, 24, 20)},
      {"lblConnectionState", Form->lblConnectionState, QRect(171 + DX, 687 + DY, 241, 14)},
      {"imgHide", Form->imgHide, QRect(395 + DX, 5, 50, 50)},
      {"lblBalance", Form->lblBalance, QRect(180, 72, 189, 29)},
      {"imgUserBalance", Form->imgUserBalance, QRect(109, 51, 50, 50)},
      {"sbItems", Form->sbItems, QRect(0, 115, 450 + DX, 455 + DY)},
      {"pnlCostcentersAll", Form->pnlCostcentersAll, QRect(5, 612 + DY, 440, 50)},
      {"cbxCostCentersAll", Form->cbxCostCentersAll, QRect(6, 10, 378, 31)},
      {"imgApplyCostCentersAll", Form->imgApplyCostCentersAll, QRect(390, 0, 50, 50)},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Case.Control->geometry(), Case.Expected) << Case.Name;
  // The window's geometry is absolute, so it includes the primary screen's origin.
  EXPECT_EQ(Form->geometry(), QRect(QGuiApplication::primaryScreen()->geometry().x() + W - 461,
                                    QGuiApplication::primaryScreen()->geometry().y() + 25, 461,
                                    H - 100));
}

// Start-up fills in the login name and the "Connecting" state; no balance text yet, but the
// balance icon is shown.
TEST_F(MainFormTest, StartUpShowsTheLoginNameAndConnectingState) {
  InitializeWithoutConnection();
  EXPECT_FALSE(Form->lblUserName->text().isEmpty());
  EXPECT_EQ(Form->lblConnectionState->text(), QStringLiteral("Connecting"));
  EXPECT_TRUE(SamePicture(Form->imgConnectionState->Picture(), LoadPicture("notconnected")));
  EXPECT_TRUE(Form->lblBalance->text().isEmpty());
  EXPECT_FALSE(Form->imgUserBalance->isHidden());
}

// Every named picture must load; an unknown name yields a null pixmap.
TEST_F(MainFormTest, EveryPictureOfTheWindowIsCompiledIn) {
  const char* const Names[] = {"user",          "notconnected",      "arrowforward", "Userbudget",
                               "acceptall",     "png_connected",     "png_not_connected"};
  for (const char* Name : Names) EXPECT_FALSE(LoadPicture(Name).isNull()) << Name;
  EXPECT_TRUE(LoadPicture("no_such_picture").isNull());
}

// The picture as the window shows it in the connection state's place at a
// scale: drawn by the image control on the window's red.
QImage ConnectionPictureOnRed(const char* AName, qreal AScale) {
  // The 24×20 control is drawn into an image with the scale as device pixel ratio: 24×20 pixels at
  // 1.0, 36×30 at 1.5. Pure red pixels are the background; any other pixel is one the picture
  // drew.
  TClickableImage Control;
  Control.resize(24, 20);
  Control.SetPicture(LoadPicture(AName));
  QImage Result(QSize(qRound(24 * AScale), qRound(20 * AScale)), QImage::Format_RGB32);
  Result.setDevicePixelRatio(AScale);
  Result.fill(Qt::red);
  Control.render(&Result, QPoint(), QRegion(), QWidget::DrawChildren);
  return Result;
}

// Converts each channel from 0–255 to linear light, then weights it by how bright it looks. Pure
// red gives 0.2126.
double RelativeLuminance(QRgb AColour) {
  const auto Linear = [](int AChannel) {
    const double C = AChannel / 255.0;
    return C <= 0.04045 ? C / 12.92 : std::pow((C + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * Linear(qRed(AColour)) + 0.7152 * Linear(qGreen(AColour)) + 0.0722 * Linear(qBlue(AColour));
}

// Brighter luminance plus 0.05 over darker plus 0.05, so it lies between 1 and 21. White on red
// gives 1.05 / 0.2626 ≈ 4.0; black on red gives 0.2626 / 0.05 = 5.25.
double ContrastRatio(QRgb A, QRgb B) {
  const double LA = RelativeLuminance(A), LB = RelativeLuminance(B);
  return (std::max(LA, LB) + 0.05) / (std::min(LA, LB) + 0.05);
}

// Connected and not connected tell apart at a glance on the red, at both
// scales: the mean colours of what they draw lie far apart, they draw
// different things in most of the places where either draws, and each
// stands out from the red (3:1) over a fifth of its place or more.
TEST_F(MainFormTest, TheConnectionPicturesDifferAtAGlance) {
  const QRgb Red = qRgb(255, 0, 0);
  for (const qreal Scale : {1.0, 1.5}) {
    SCOPED_TRACE(Scale);
    const QImage Pictures[] = {ConnectionPictureOnRed("png_connected", Scale),
                               ConnectionPictureOnRed("png_not_connected", Scale)};
    const int Width = Pictures[0].width(), Height = Pictures[0].height();
    QVector3D Mean[2];
    for (int i = 0; i < 2; ++i) {
      int Drawn = 0, Contrasting = 0;
      for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
          const QRgb Pixel = Pictures[i].pixel(X, Y);
          // Counted over every pixel; the red background has ratio 1 and never counts.
          Contrasting += ContrastRatio(Pixel, Red) >= 3.0;
          // Exact red is treated as not drawn, so the mean takes in only what the picture drew.
          if (Pixel == Red) continue;
          ++Drawn;
          Mean[i] += QVector3D(qRed(Pixel), qGreen(Pixel), qBlue(Pixel));
        }
      // Stops the test before dividing by zero when a picture drew nothing on the red.
      ASSERT_GT(Drawn, 0) << i;
      Mean[i] /= static_cast<float>(Drawn);
      // Integer fifth of the area: 24·20/5 = 96 pixels at 1.0, and 36·30/5 = 216 at 1.5.
      EXPECT_GE(Contrasting, Width * Height / 5) << "picture " << i << " is lost on the red";
    }
    // Euclidean distance between the mean colours in 0–255 RGB units.
    EXPECT_GE(Mean[0].distanceToPoint(Mean[1]), 60.0f) << "the pictures have about the same colour";

    int Either = 0, Different = 0;
    for (int Y = 0; Y < Height; ++Y)
      for (int X = 0; X < Width; ++X) {
        const QRgb A = Pictures[0].pixel(X, Y), B = Pictures[1].pixel(X, Y);
        // Either counts pixels where at least one picture drew; Different counts pixels whose grey
        // levels differ by more than 64. At least 60% of Either must differ, using integer
        // division.
        Either += A != Red || B != Red;
        Different += std::abs(qGray(A) - qGray(B)) > 64;
      }
    EXPECT_GE(Different, Either * 6 / 10) << "the pictures have about the same shape";
  }
}

// Connection events arrive on a worker thread; the screen follows the last one.
TEST_F(MainFormTest, ConnectionStateFollowsTheLastEvent) {
  // Each case builds a new window and plays its events on a worker thread, then checks which
  // picture the screen settles on.
  enum TEvent { evEstablished, evLost, evRestored };
  struct TCase {
    const char* Name;
    std::vector<TEvent> Events;
    const char* Picture;
  };
  const TCase Cases[] = {
      {"established", {evEstablished}, "png_connected"},
      {"lost first", {evLost}, "png_not_connected"},
      {"established then lost", {evEstablished, evLost}, "png_not_connected"},
      {"lost then restored", {evEstablished, evLost, evRestored}, "png_connected"},
      {"restored then lost", {evEstablished, evLost, evRestored, evLost}, "png_not_connected"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Form = std::make_unique<TfrmMain>();
    InitializeWithoutConnection();
    // The worker must not wait for the window's thread, which is not
    // processing events while the worker runs.
    std::thread Worker([&] {
      for (TEvent Event : Case.Events) {
        if (Event == evEstablished) Form->ConnectionEstablished();
        else if (Event == evLost) Form->ConnectionLost();
        else Form->ConnectionRestored();
      }
    });
    Worker.join();
    // The worker has finished, yet the label is unchanged: the events reach the window only
    // through its event loop.
    EXPECT_EQ(Form->lblConnectionState->text(), QStringLiteral("Connecting"));
    const QPixmap Expected = LoadPicture(Case.Picture);
    const auto Settled = [&] {
      return Form->lblConnectionState->text().isEmpty() &&
             SamePicture(Form->imgConnectionState->Picture(), Expected);
    };
    // qWaitFor runs the event loop while it polls, for up to 20 seconds.
    EXPECT_TRUE(QTest::qWaitFor(Settled, 20000));
    // One more pass of the event loop after settling must leave the state as it is.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Settled()) << "a later event changed the state again";
  }
}

// The balance is shown only by RefreshCustomerInfo, and only for a known customer.
TEST_F(MainFormTest, BalanceRules) {
  // IconVisible and Text give the expected screen after the refresh: for a known customer, the
  // icon and balance text follow ShowBalance. An unknown customer (ID 0) gets no text but keeps
  // the icon.
  struct TCase {
    const char* Name;
    std::int32_t CustomerID;
    bool ShowBalance;
    bool IconVisible;
    const char16_t* Text;
  };
  const TCase Cases[] = {
      {"unknown customer, balance on", 0, true, true, u""},
      {"unknown customer, balance off", 0, false, true, u""},
      {"known customer, balance on", 42, true, true, u"12.50 EUR"},
      {"known customer, balance off", 42, false, false, u""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Form = std::make_unique<TfrmMain>();
    InitializeWithoutConnection();
    std::thread Worker([&] {
      // The assertions below read these arguments as customer ID, default cost center 3, personal
      // balance, budget balance and language code.
      Form->CustomerInfo(Case.CustomerID, 3, u"12.50 EUR", u"99.00", u"de");
      Form->Customization(u"link", u"https://example.invalid", u"text", {}, true, Case.ShowBalance);
    });
    Worker.join();
    // Both calls come from the worker, so the test waits until the language and the details flag
    // have arrived before checking the stored values.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->LanguageCode() == u"de"; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->AlwaysShowDetails(); }, 20000));
    EXPECT_EQ(Form->CustomerID(), Case.CustomerID);
    EXPECT_EQ(Form->DefaultCostCenterID(), 3);
    EXPECT_EQ(Form->PersonalBalance(), u"12.50 EUR");
    EXPECT_EQ(Form->BudgetBalance(), u"99.00");
    EXPECT_EQ(Form->ShowBalance(), Case.ShowBalance);
    // Nothing on screen changes before the refresh.
    EXPECT_TRUE(Form->lblBalance->text().isEmpty());
    EXPECT_FALSE(Form->imgUserBalance->isHidden());

    // Only the refresh puts the stored balance on screen.
    Form->RefreshCustomerInfo();
    EXPECT_EQ(!Form->imgUserBalance->isHidden(), Case.IconVisible);
    EXPECT_EQ(Form->lblBalance->text(), QString::fromStdU16String(Case.Text));
    EXPECT_TRUE(SamePicture(Form->imgUserBalance->Picture(), LoadPicture("Userbudget")));
  }
}

// The balance shown for a known customer is removed, and the icon hidden, once a later
// customization switches it off and the window refreshes.
TEST_F(MainFormTest, BalanceSwitchedOffLaterHidesItAgain) {
  InitializeWithoutConnection();
  Form->CustomerInfo(7, 0, u"5.00", u"", u"");
  Form->Customization(u"", u"", u"", {}, false, true);
  // Waited for, as in the threaded case, before the refresh reads it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Form->ShowBalance(); }, 20000));
  Form->RefreshCustomerInfo();
  EXPECT_EQ(Form->lblBalance->text(), QStringLiteral("5.00"));
  Form->Customization(u"", u"", u"", {}, false, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->ShowBalance(); }, 20000));
  Form->RefreshCustomerInfo();
  EXPECT_TRUE(Form->lblBalance->text().isEmpty());
  EXPECT_TRUE(Form->imgUserBalance->isHidden());
}

// Closing the window and its quit item both stop the timers and end the
// program's event loop through the window's close.
TEST_F(MainFormTest, ClosingStopsTheActionsAndRefreshTimers) {
  // Each case closes a new window in its own way and must stop both timers and emit Closed.
  struct TCase {
    const char* Name;
    std::function<void(TfrmMain&)> Close;
  };
  const TCase Cases[] = {{"close", [](TfrmMain& AForm) { AForm.close(); }},
                         {"quit item", [](TfrmMain& AForm) { AForm.miQuit->trigger(); }}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Form = std::make_unique<TfrmMain>();
    // Both timers are started first, so that their stopping can be seen.
    Form->ActionsTimer->start();
    Form->RefreshDataTimer->start();
    bool Closed = false;
    QObject::connect(Form.get(), &TfrmMain::Closed, [&] { Closed = true; });
    Case.Close(*Form);
    EXPECT_FALSE(Form->ActionsTimer->isActive());
    EXPECT_FALSE(Form->RefreshDataTimer->isActive());
    EXPECT_TRUE(Closed);
  }
}

// The tray's menu: "MenuItem1" with "Show...", then the quit item; both
// shortcuts work on the window.
TEST_F(MainFormTest, TheMenuShowsWithCtrlSAndQuitsWithCtrlQ) {
  // Checks the menu layout: MenuItem1 holds only "Show...", and the main menu has exactly three
  // items.
  EXPECT_EQ(Form->MenuItem1->title(), QStringLiteral("MenuItem1"));
  EXPECT_EQ(Form->miShow->text(), QStringLiteral("Show..."));
  EXPECT_EQ(Form->miShow->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
  EXPECT_EQ(Form->MenuItem1->actions(), QList<QAction*>{Form->miShow});
  EXPECT_EQ(Form->miQuit->text(), QStringLiteral("Quit"));
  EXPECT_EQ(Form->miQuit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  const QList<QAction*> Items = Form->MainMenu->actions();
  // The submenu's action, a separator, then the quit item.
  ASSERT_EQ(Items.size(), 3);
  EXPECT_EQ(Items[0], Form->MenuItem1->menuAction());
  EXPECT_TRUE(Items[1]->isSeparator());
  EXPECT_EQ(Items[2], Form->miQuit);
  // Both actions are added to the window itself, so their shortcuts work there and not only in the
  // menu.
  EXPECT_TRUE(Form->actions().contains(Form->miShow));
  EXPECT_TRUE(Form->actions().contains(Form->miQuit));
}

// The running sums of the flow's line heights, against sums taken afresh
// after each change, zeros and offsets beyond either end included.
TEST(PrefixSumsTest, SumsAndOffsetsFollowEveryChange) {
  // The values include zeros, at the front after an update and in runs, so IndexAt must skip
  // places of zero height.
  std::vector<int> Values{70, 0, 250, 70, 0, 0, 100};
  TPrefixSums Sums;
  Sums.Assign(Values);
  const auto Check = [&] {
    int Sum = 0;
    for (int i = 0; i <= static_cast<int>(Values.size()); ++i) {
      // SumBefore(i) is the sum of the first i values; SumBefore(size) is the total.
      EXPECT_EQ(Sums.SumBefore(i), Sum) << "before " << i;
      if (i < static_cast<int>(Values.size())) Sum += Values[static_cast<std::size_t>(i)];
    }
    // IndexAt(Offset) is the number of entries that end at or before Offset. With 70, 0, 250:
    // offset 70 gives 2, because entry 0 ends at 70 and the empty entry 1 also ends there. Offset
    // -1 gives 0, and total + 1 gives the size.
    for (int Offset = -1; Offset <= Sum + 1; ++Offset) {
      int Expected = 0;
      while (Expected < static_cast<int>(Values.size()) && Sums.SumBefore(Expected + 1) <= Offset) ++Expected;
      EXPECT_EQ(Sums.IndexAt(Offset), Expected) << "offset " << Offset;
    }
  };
  Check();
  // The changes grow a middle value, zero the first and the last, and shrink one of the zeros'
  // neighbours; each is checked against sums taken afresh.
  for (const auto& [Index, Value] : {std::pair{2, 280}, std::pair{0, 0}, std::pair{6, 0}, std::pair{4, 60}}) {
    SCOPED_TRACE(Index);
    Values[static_cast<std::size_t>(Index)] = Value;
    Sums.Set(Index, Value);
    Check();
  }
  // With no values, the total is 0 and every offset maps to index 0.
  Sums.Assign({});
  EXPECT_EQ(Sums.Total(), 0);
  EXPECT_EQ(Sums.IndexAt(5), 0);
}

// The job list's flow: left to right in creation order, wrapping when the
// width is used up, each child with its own size and margins.
TEST(FlowPanelTest, PlacesChildrenInLines) {
  // Expected is the child's top-left corner inside the panel, margins included; ContentHeight is
  // the sum of the line heights, margins included.
  struct TChild {
    QSize Size;
    QMargins Margins;
    bool Hidden;
    QPoint Expected;
  };
  struct TCase {
    const char* Name;
    std::vector<TChild> Children;
    int ContentHeight;
  };
  const QMargins M0;
  const QMargins M5(5, 5, 5, 5);
  // With 5-pixel margins, the first entry sits at (5, 5) and its line is 70 high, so the second
  // sits at y = 75 and the content is 70 + 110 = 180. A 500-wide child takes a line of its own, 20
  // high, and the next child starts below it.
  const TCase Cases[] = {
      {"entries one per line", {{{425, 60}, M5, false, {5, 5}}, {{425, 100}, M5, false, {5, 75}}}, 180},
      {"wraps when the width is used up",
       {{{100, 50}, M0, false, {0, 0}},
        {{100, 50}, M0, false, {100, 0}},
        {{100, 50}, M0, false, {200, 0}},
        {{100, 50}, M0, false, {300, 0}},
        {{100, 50}, M0, false, {0, 50}}},
       100},
      {"exactly the width still fits", {{{225, 20}, M0, false, {0, 0}}, {{225, 20}, M0, false, {225, 0}}}, 20},
      {"a hidden child takes no place",
       {{{100, 50}, M0, false, {0, 0}}, {{100, 50}, M0, true, {0, 0}}, {{100, 50}, M0, false, {100, 0}}},
       50},
      {"too wide a child sits alone", {{{500, 20}, M0, false, {0, 0}}, {{10, 10}, M0, false, {0, 20}}}, 30},
      {"the tallest child sets the line",
       {{{200, 30}, M0, false, {0, 0}}, {{200, 80}, M0, false, {200, 0}}, {{100, 10}, M0, false, {0, 80}}},
       90},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TFlowPanel Panel;
    Panel.resize(450, 100);
    std::vector<QWidget*> Children;
    for (const TChild& Child : Case.Children) {
      // Children are owned by the panel and are laid out in the order they were created.
      auto* Widget = new QWidget(&Panel);
      Widget->resize(Child.Size);
      TFlowPanel::SetFlowMargins(Widget, Child.Margins);
      if (Child.Hidden) Widget->hide();
      Children.push_back(Widget);
    }
    Panel.Realign();
    for (std::size_t i = 0; i < Children.size(); ++i) {
      if (!Case.Children[i].Hidden) {
        EXPECT_EQ(Children[i]->pos(), Case.Children[i].Expected) << "child " << i;
      }
    }
    EXPECT_EQ(Panel.ContentHeight(), Case.ContentHeight);
  }
}

// Between BeginUpdate and EndUpdate no layout runs, so a manual move sticks. EndUpdate places the
// children: 300 + 300 > 450, so Second wraps to y = 40.
TEST(FlowPanelTest, LaysOutOnceAtTheEndOfAnUpdate) {
  TFlowPanel Panel;
  Panel.resize(450, 100);
  Panel.BeginUpdate();
  auto* First = new QWidget(&Panel);
  First->resize(300, 40);
  auto* Second = new QWidget(&Panel);
  Second->resize(300, 40);
  Second->move(7, 7);
  EXPECT_EQ(Second->pos(), QPoint(7, 7)) << "laid out during the update";
  Panel.EndUpdate();
  EXPECT_EQ(First->pos(), QPoint(0, 0));
  EXPECT_EQ(Second->pos(), QPoint(0, 40));
  // Without an update, a child that grows moves the ones after it.
  Panel.show();
  // With the panel shown and no update open, First growing to 90 moves Second down with no Realign
  // call.
  First->resize(300, 90);
  EXPECT_EQ(Second->pos(), QPoint(0, 90));
}

// Places in a scrolled flow: only those near the part seen have their
// widgets, the rest get them as they come into view, each where its place
// was, and lose them again when they leave.
class FlowPlacesTest : public ::testing::Test {
protected:
  // The panel is not resized by the scroll area, so AddPlaces sets its height; the horizontal bar
  // is off, so the view keeps the panel's 450 width.
  void SetUp() override {
    Scroll.resize(450, 200);
    Scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Scroll.setWidgetResizable(false);
    Panel = new TFlowPanel;
    Panel->resize(450, 100);
    Scroll.setWidget(Panel);
    // Each made widget is PlaceSize tall plus Grow, and is recorded in Made and at its place in
    // Widgets. Widgets holds QPointers, so a freed widget reads as null.
    Panel->SetOnMakeWidget([this](int APlace) {
      auto* Widget = new QWidget(Panel);
      Widget->resize(PlaceSize.width(), PlaceSize.height() + Grow);
      // A stop for the Tab key in each made widget.
      new QLineEdit(Widget);
      Made.push_back(APlace);
      Widgets.resize(std::max<std::size_t>(Widgets.size(), static_cast<std::size_t>(APlace) + 1));
      Widgets[static_cast<std::size_t>(APlace)] = Widget;
    });
    // A released widget must be the very one made for that place.
    Panel->SetOnReleaseWidget([this](int APlace, QWidget* AWidget) {
      EXPECT_EQ(Widgets[static_cast<std::size_t>(APlace)], AWidget);
      Released.push_back(APlace);
    });
    Scroll.show();
    // Waits until the window is exposed, so the viewport has its real size before places are made.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Scroll, 20000));
  }

  // Each place is 50 high with a bottom margin of 10, so place n starts at n·60 while no widget
  // changes its size.
  void AddPlaces(int ACount) {
    Panel->BeginUpdate();
    for (int i = 0; i < ACount; ++i) Panel->AddPlace(PlaceSize, QMargins(0, 0, 0, 10));
    Panel->EndUpdate();
    Panel->resize(450, Panel->ContentHeight());
  }
  // Scrolls as the scroll bar does and lets the panel handle it, up to the
  // widgets freed when the event loop is next reached.
  void ScrollTo(int AValue) {
    Scroll.verticalScrollBar()->setValue(AValue);
    // The panel handles scrolling in steps; this waits until none are left.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Panel->PlacesPending(); }, 20000));
    // Flushing deferred deletes makes the QPointers of released widgets read null before the
    // checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The places that have their widgets now.
  std::vector<int> Held() const {
    std::vector<int> Result;
    for (std::size_t Place = 0; Place < Widgets.size(); ++Place)
      if (Widgets[Place]) Result.push_back(static_cast<int>(Place));
    return Result;
  }
  // The view's height above and below the part seen.
  int ViewHeight() const { return Scroll.viewport()->height(); }

  QScrollArea Scroll;
  TFlowPanel* Panel = nullptr;
  QSize PlaceSize{400, 50};
  int Grow = 0;
  std::vector<int> Made;
  std::vector<int> Released;
  std::vector<QPointer<QWidget>> Widgets;
};

// At the start, only places whose top lies within two view heights of the top are made. After
// scrolling to 30000, the made places reach from one view height above the view to two view
// heights below it.
TEST_F(FlowPlacesTest, OnlyPlacesNearTheViewGetTheirWidgets) {
  AddPlaces(1000);
  EXPECT_EQ(Panel->ContentHeight(), 1000 * 60);
  const auto ExpectMadeUpTo = [&](int ABottom) {
    for (int Place : Made) EXPECT_LE(Place * 60, ABottom) << "place " << Place;
  };
  ASSERT_FALSE(Made.empty());
  ExpectMadeUpTo(2 * ViewHeight());
  EXPECT_EQ(Widgets[0]->pos(), QPoint(0, 0));

  // Far down: the places there are made where they belong.
  Made.clear();
  ScrollTo(30000);
  ASSERT_FALSE(Made.empty());
  for (int Place : Made) {
    EXPECT_GE(Place * 60 + 50, 30000 - ViewHeight()) << "place " << Place;
    EXPECT_LE(Place * 60, 30000 + 2 * ViewHeight()) << "place " << Place;
    EXPECT_EQ(Widgets[static_cast<std::size_t>(Place)]->pos(), QPoint(0, Place * 60));
  }
  // Those near the top were freed on the way, those still near are not made again.
  for (int Place : Held()) EXPECT_GE(Place * 60 + 50, 30000 - ViewHeight()) << "still held: " << Place;
  Made.clear();
  ScrollTo(30100);
  // Scrolling 100 further makes only places beyond the earlier bound; places already held are not
  // made again.
  for (int Place : Made) EXPECT_GT(Place * 60, 30000 + 2 * ViewHeight()) << "made again: " << Place;
  // Back at the top, the first places are made again where they were.
  Made.clear();
  Released.clear();
  ScrollTo(0);
  ASSERT_FALSE(Made.empty());
  EXPECT_EQ(Made.front(), 0);
  for (int Place : Made) EXPECT_EQ(Widgets[static_cast<std::size_t>(Place)]->pos(), QPoint(0, Place * 60));
  // Every place released on the way back up must really have lost its widget.
  for (int Place : Released) EXPECT_TRUE(Widgets[static_cast<std::size_t>(Place)].isNull()) << Place;
  for (int Place : Held()) EXPECT_LE(Place * 60, 2 * ViewHeight()) << "still held: " << Place;
}

TEST_F(FlowPlacesTest, AWidgetOfAnotherSizeMovesThePlacesAfterIt) {
  // Made widgets come out 30 taller than their places, 80 instead of 50.
  Grow = 30;
  AddPlaces(100);
  ASSERT_FALSE(Made.empty());
  Panel->resize(450, Panel->ContentHeight());
  // Scrolling to the bottom makes places there and releases earlier ones, so both kinds are
  // present in the sum below.
  ScrollTo(Scroll.verticalScrollBar()->maximum());
  // Every made widget is 80 high, and so stays its place when it is freed;
  // every place still waiting is 50.
  ASSERT_FALSE(Released.empty());
  int Top = 0;
  for (std::size_t Place = 0; Place < 100; ++Place) {
    const bool WasMade = std::find(Made.begin(), Made.end(), static_cast<int>(Place)) != Made.end();
    // Only widgets that are still held can be checked for position; released places still count in
    // Top with the height their widget had.
    if (Place < Widgets.size() && Widgets[Place]) {
      EXPECT_EQ(Widgets[Place]->y(), Top) << "place " << Place;
    }
    // Example: place 0, once made, is 80 high plus 10 margin, so place 1 starts at 90; a place
    // never made adds 60.
    Top += (WasMade ? 80 : 50) + 10;
  }
  EXPECT_EQ(Panel->ContentHeight(), Top);
}

TEST_F(FlowPlacesTest, TheTabKeyFollowsTheFlowWhateverOrderThePlacesWereMadeIn) {
  AddPlaces(100);
  // Scrolling down and then back up makes the upper places after the lower ones, so the making
  // order is not the place order.
  ScrollTo(2000);
  ScrollTo(1700);
  std::vector<int> HeldInMakingOrder;
  for (int Place : Made)
    if (Widgets[static_cast<std::size_t>(Place)]) HeldInMakingOrder.push_back(Place);
  ASSERT_FALSE(std::is_sorted(HeldInMakingOrder.begin(), HeldInMakingOrder.end()))
      << "the test needs places made out of order";
  std::vector<int> Order;
  const auto FirstPlace = static_cast<std::size_t>(Held().front());
  QWidget* First = Widgets[FirstPlace]->findChild<QLineEdit*>();
  QWidget* Stop = First;
  // Walks the whole focus chain once, starting from the line edit of the lowest held place. Each
  // tab stop is mapped to the place whose widget contains it.
  do {
    for (std::size_t Place = 0; Place < Widgets.size(); ++Place)
      if (Widgets[Place] && Widgets[Place]->isAncestorOf(Stop) && (Stop->focusPolicy() & Qt::TabFocus))
        Order.push_back(static_cast<int>(Place));
    Stop = Stop->nextInFocusChain();
  } while (Stop != First);
  // The Tab order must run in ascending place order, whatever order the places were made in.
  EXPECT_EQ(Order, Held());
}

// The window must be active for the line edit to take the keyboard focus.
TEST_F(FlowPlacesTest, AWidgetThatHoldsTheKeyboardFocusStaysUntilTheFocusLeavesIt) {
  AddPlaces(1000);
  Scroll.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Scroll, 20000));
  auto* Edit = Widgets[0]->findChild<QLineEdit*>();
  Edit->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == Edit; }, 20000));
  ScrollTo(30000);
  // Place 0 keeps its widget while it holds the focus, though it is far out of view; its
  // neighbour, place 1, has been freed.
  EXPECT_FALSE(Widgets[0].isNull()) << "freed with the keyboard focus in it";
  EXPECT_TRUE(Widgets[1].isNull());
  // Place 500 starts at 30000, so it is held; moving the focus there lets place 0 go on the next
  // scroll.
  Widgets[500]->findChild<QLineEdit*>()->setFocus();
  ScrollTo(30100);
  EXPECT_TRUE(Widgets[0].isNull()) << "kept after the focus left it";
}

// Clear deletes the widgets at once, with no event loop pass, leaves the panel with no direct
// children and a height of 0; the next place added is numbered 0 again.
TEST_F(FlowPlacesTest, ClearFreesTheWidgetsAndForgetsThePlaces) {
  AddPlaces(50);
  QPointer<QWidget> Some = Widgets.front();
  Panel->Clear();
  EXPECT_TRUE(Some.isNull());
  EXPECT_TRUE(Panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
  EXPECT_EQ(Panel->ContentHeight(), 0);
  Made.clear();
  AddPlaces(1);
  EXPECT_EQ(Made, std::vector<int>{0}) << "places count from 0 again";
}

TEST(UiDispatcherTest, EventsAfterTheWindowIsGoneAreDropped) {
  auto Form = std::make_unique<TfrmMain>();
  // The dispatcher is shared, so it outlives the window that handed it out.
  const std::shared_ptr<TUiDispatcher> Dispatcher = Form->Dispatcher();
  Form.reset();
  bool Ran = false;
  // Neither the blocking nor the posted form runs anything once the window is gone, even after the
  // event loop has run.
  Dispatcher->Call([&] { Ran = true; });
  Dispatcher->Post([&] { Ran = true; });
  QCoreApplication::processEvents();
  EXPECT_FALSE(Ran);
}

TEST(UiDispatcherTest, PostedWorkRunsInOrderOnTheWindowThread) {
  QObject Receiver;
  TUiDispatcher Dispatcher(&Receiver);
  std::vector<int> Order;
  std::thread Worker([&] {
    // i is captured by value because the work runs later, on the main thread, after the loop has
    // moved on.
    for (int i = 0; i < 50; ++i)
      Dispatcher.Post([&Order, i] {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        Order.push_back(i);
      });
  });
  Worker.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Order.size() == 50; }, 20000));
  // Work posted from one thread runs in the order it was posted.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(Order[i], i);
  // Detached while Receiver is still alive.
  Dispatcher.Detach();
}

// An empty optional means the switch was not given; an empty string means it was given with no
// value.
struct TSwitchCase {
  const char* Name;
  std::vector<std::u16string> Params;
  bool Help;
  std::optional<std::u16string> Language;
  std::optional<std::u16string> Server;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const TSwitchCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class CommandLineTest : public ::testing::TestWithParam<TSwitchCase> {};

TEST_P(CommandLineTest, FindsTheSwitches) {
  const TSwitchCase& Case = GetParam();
  const TCommandLine Result = ParseCommandLine(Case.Params);
  EXPECT_EQ(Result.Help, Case.Help);
  EXPECT_EQ(Result.Language, Case.Language);
  EXPECT_EQ(Result.Server, Case.Server);
}

const std::optional<std::u16string> None;

// The cases show these rules: switch names match in any case but need a leading "-" ("/" is no
// switch). The value follows the name with at most one colon skipped and is never taken from the
// next parameter. The first match counts. "-help" also matches as a prefix, while "-h" and "-serv"
// do not. Each test is named by its case's Name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        TSwitchCase{"NoParameters", {}, false, None, None},
        TSwitchCase{"UpperCaseWithColon", {u"-SERVER:host"}, false, None, u"host"},
        TSwitchCase{"ValueWithoutColon", {u"-serverhost"}, false, None, u"host"},
        TSwitchCase{"OnlyOneColonSkipped", {u"-server::host"}, false, None, u":host"},
        TSwitchCase{"NoValue", {u"-server"}, false, None, u""},
        TSwitchCase{"NextParameterIsNoValue", {u"-server", u"host"}, false, None, u""},
        TSwitchCase{"SlashIsNoSwitch", {u"/server:host"}, false, None, None},
        TSwitchCase{"FirstMatchCounts", {u"-server:a", u"-Server:b"}, false, None, u"a"},
        TSwitchCase{"ShorterNameDoesNotMatch", {u"-serv:host"}, false, None, None},
        TSwitchCase{"QuestionMark", {u"-?"}, true, None, None},
        TSwitchCase{"Help", {u"-help"}, true, None, None},
        TSwitchCase{"HelpAsPrefix", {u"-HelpMe"}, true, None, None},
        TSwitchCase{"HIsNoHelp", {u"-h"}, false, None, None},
        TSwitchCase{"LanguageWithoutValue", {u"-language"}, false, u"", None},
        TSwitchCase{"LanguageAndServer", {u"x", u"-language:de", u"-server:10.1.2.3"}, false, u"de",
                    u"10.1.2.3"},
        TSwitchCase{"DashAlone", {u"-", u"--server:x"}, false, None, None},
        TSwitchCase{"NonAsciiIsKeptInTheValue", {u"-server:h\u00f6st"}, false, None, u"h\u00f6st"}),
    [](const ::testing::TestParamInfo<TSwitchCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
