// The real program's job list against the demo business server on an X
// display, clicked with the X test extension (xdotool) as a user would: the
// window slides in for pending jobs, the entries' pictures send their
// answers, the preview opens and closes, and the window slides out when the
// server has no job left. Each case has an X display and a server address
// of its own (ProgramSeat).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BusinessServerInterface.h"
#include "ClientProcess.h"
#include "DemoServer.h"
#include "ProgramSeat.h"

using namespace tavrel;
using namespace std::chrono_literals;

namespace {

// Where the window's controls lie, in its own coordinates, when it is shown at
// full height (the job list starts at y 115, each entry keeps 5 around it).
constexpr int cShownWidth = 461;
constexpr int cListTop = 115;
constexpr int cEntryMargin = 5;

std::string Shell(const std::string& ACommand) {
  std::string Output;
  if (FILE* Pipe = ::popen((ACommand + " 2>/dev/null").c_str(), "r")) {
    char Buffer[256];
    while (std::fgets(Buffer, sizeof Buffer, Pipe)) Output += Buffer;
    ::pclose(Pipe);
  }
  return Output;
}

struct TGeometry {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

// The X window ids of the program's visible windows.
std::vector<std::string> VisibleWindowIDs(pid_t APid) {
  std::vector<std::string> Result;
  std::istringstream IDs(Shell("xdotool search --onlyvisible --pid " + std::to_string(APid)));
  for (std::string ID; IDs >> ID;) Result.push_back(ID);
  return Result;
}

// The program's visible windows.
std::vector<TGeometry> VisibleWindows(pid_t APid) {
  std::vector<TGeometry> Result;
  for (const std::string& ID : VisibleWindowIDs(APid)) {
    std::istringstream Lines(Shell("xdotool getwindowgeometry --shell " + ID));
    TGeometry Geometry;
    std::string Line;
    while (std::getline(Lines, Line)) {
      const auto Eq = Line.find('=');
      if (Eq == std::string::npos) continue;
      const std::string Key = Line.substr(0, Eq);
      const int Value = std::atoi(Line.c_str() + Eq + 1);
      if (Key == "X") Geometry.X = Value;
      else if (Key == "Y") Geometry.Y = Value;
      else if (Key == "WIDTH") Geometry.Width = Value;
      else if (Key == "HEIGHT") Geometry.Height = Value;
    }
    Result.push_back(Geometry);
  }
  return Result;
}

TDemoJob Job(std::int32_t AID, std::u16string AName, std::int32_t ACostCenterID = 0) {
  return {AID, ACostCenterID, std::move(AName), u"Floor 1", u"waiting", u"12.12.2026 09:00", u"0.40 EUR", u"A4 x 2"};
}

// More jobs than the list shows at once, ids 601 on, each with the same cost center.
std::vector<TDemoJob> ManyJobs(int ACount, std::int32_t ACostCenterID) {
  std::vector<TDemoJob> Result;
  for (int i = 0; i < ACount; ++i)
    Result.push_back(Job(601 + i, u"job " + std::u16string(1, u'a' + i % 26) + u".pdf", ACostCenterID));
  return Result;
}

TDemoScenario Scenario(std::vector<TDemoJob> AJobs, std::vector<TDemoMessage> AMessages = {}) {
  TDemoScenario S = TDemoScenario::Sample();
  S.Jobs = std::move(AJobs);
  S.Messages = std::move(AMessages);
  return S;
}

class JobListEndToEndTest : public ::testing::Test {
protected:
  void SetUp() override {
    Address = ProgramSeat().ServerAddress();
    if (Shell("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    std::istringstream Display(Shell("xdotool getdisplaygeometry"));
    Display >> ScreenWidth >> ScreenHeight;
    ASSERT_GT(ScreenWidth, 0);
    const char* Parent = std::getenv("HOME");
    Home = MakeTempHome(std::string(Parent ? Parent : "/tmp") + "/JobListEndToEndTest");
  }

  // False when the program's address and port cannot be had; StartError
  // says which and why. AEnvironment adds to the program's environment.
  bool Start(const TDemoScenario& AScenario, const std::vector<std::string>& AEnvironment = {}) {
    try {
      Server = std::make_unique<TDemoServer>(cBusinessServerPort, AScenario, Address);
    } catch (const std::runtime_error& E) {
      StartError = std::string("the program cannot be served: ") + E.what();
      return false;
    }
    std::vector<std::string> Environment{"HOME=" + Home, "QT_QPA_PLATFORM=xcb"};
    Environment.insert(Environment.end(), AEnvironment.begin(), AEnvironment.end());
    Client = std::make_unique<TClientProcess>(TAVREL_CLIENT_PROGRAM, std::vector<std::string>{"-server:" + Address},
                                              Environment);
    return true;
  }

  // The program's environment for a double-click interval of AMilliseconds,
  // set the way a desktop sets it: a KDE session's settings file, which the
  // toolkit reads on X.
  std::vector<std::string> DoubleClickInterval(int AMilliseconds) const {
    const std::string Config = Home + "/.config";
    std::filesystem::create_directories(Config);
    std::ofstream(Config + "/kdeglobals") << "[KDE]\nDoubleClickInterval=" << AMilliseconds << "\n";
    return {"XDG_CONFIG_HOME=" + Config, "XDG_CURRENT_DESKTOP=KDE", "KDE_SESSION_VERSION=5"};
  }

  void TearDown() override {
    Client.reset();
    Server.reset();
  }

  // The side window at its slid-in place, or nothing.
  std::optional<TGeometry> SideWindow() {
    for (const TGeometry& G : VisibleWindows(Client->Pid()))
      if (G.Width == cShownWidth && G.X == ScreenWidth - cShownWidth) return G;
    return std::nullopt;
  }
  bool SideWindowGone() {
    for (const TGeometry& G : VisibleWindows(Client->Pid()))
      if (G.Height > 600) return false;
    return true;
  }
  // The drop-down list of a combo box is a window of its own.
  bool DropDownOpen() {
    for (const TGeometry& G : VisibleWindows(Client->Pid()))
      if (G.Width != cShownWidth && G.Height < 400) return true;
    return false;
  }
  std::optional<TGeometry> PreviewWindow() {
    for (const TGeometry& G : VisibleWindows(Client->Pid()))
      if (G.Width == 421 && G.Height == 584) return G;
    return std::nullopt;
  }

  // A point of the side window, in screen coordinates.
  std::pair<int, int> InWindow(int AX, int AY) const { return {ScreenWidth - cShownWidth + AX, 25 + AY}; }
  // A point of the first entry of the job list.
  std::pair<int, int> InFirstEntry(int AX, int AY) const {
    return InWindow(cEntryMargin + AX, cListTop + cEntryMargin + AY);
  }

  // The xdotool command that moves the pointer to a point of the screen.
  static std::string MoveTo(std::pair<int, int> APoint) {
    return "xdotool mousemove " + std::to_string(APoint.first) + " " + std::to_string(APoint.second);
  }
  static void Click(std::pair<int, int> APoint) { Shell(MoveTo(APoint) + " click 1"); }

  // Clicks until the server has received ACommand from message AFrom on: the
  // entries are rebuilt a moment after the window arrives, and a click on
  // the list before that finds nothing to press.
  std::optional<TTestServerMessage> ClickUntil(std::pair<int, int> APoint, std::uint32_t ACommand, std::size_t AFrom) {
    for (int Try = 0; Try < 20; ++Try) {
      Click(APoint);
      if (auto Message = Server->Server().WaitForCommand(ACommand, 1500ms, AFrom)) return Message;
    }
    return std::nullopt;
  }

  // Turns the mouse wheel over a point; positive notches move the view down the list.
  static void Wheel(std::pair<int, int> APoint, int ANotches) {
    Shell(MoveTo(APoint) + " click --repeat " + std::to_string(std::abs(ANotches)) + " --delay 30 " +
          (ANotches > 0 ? "5" : "4"));
  }

  // Waits until the list holds its entries: a click on the first entry's
  // cost-center choice opens its drop-down, which Escape closes unchanged.
  bool WaitForEntries() {
    for (int Try = 0; Try < 20; ++Try) {
      Click(FirstChoice());
      if (WaitUntil([&] { return DropDownOpen(); }, 1500ms)) {
        Shell("xdotool key Escape");
        return WaitUntil([&] { return !DropDownOpen(); }, 10s);
      }
    }
    return false;
  }
  std::pair<int, int> FirstChoice() const { return InFirstEntry(86 + 72, 22 + 11); }

  // The job of the first entry once the list shows the server's job list as
  // it is now, told by the preview request of the entry's document picture.
  // The clicks alternate between two points of the picture, so that two of
  // them never make a double click.
  std::optional<std::int32_t> SettledFirstJob() {
    for (int Try = 0; Try < 40; ++Try) {
      const std::size_t From = Server->Server().Messages().size();
      Click(InFirstEntry(5 + 15 + (Try % 2) * 20, 5 + 25));
      const auto Request = Server->Server().WaitForCommand(cmdGetPrintJobPreview, 1500ms, From);
      const std::vector<std::int32_t> Jobs = Server->JobIDs();
      if (Request && !Jobs.empty() && GetInteger(Request->Payload, 0) == Jobs.front()) return Jobs.front();
    }
    return std::nullopt;
  }

  // The job whose document picture lies at a point of the screen, told by
  // its preview request; 0 when no picture is there.
  std::int32_t PictureJobAt(std::pair<int, int> APoint) {
    // Two clicks close together would make a double click, which asks for nothing.
    if (std::abs(APoint.first - LastProbe.first) + std::abs(APoint.second - LastProbe.second) < 20)
      std::this_thread::sleep_until(LastProbeTime + 700ms);
    const std::size_t From = Server->Server().Messages().size();
    Click(APoint);
    LastProbe = APoint;
    LastProbeTime = std::chrono::steady_clock::now();
    const auto Request = Server->Server().WaitForCommand(cmdGetPrintJobPreview, 1500ms, From);
    return Request ? GetInteger(Request->Payload, 0) : 0;
  }

  // The middle of a document picture in the list, found from a point of the
  // list down: the picture's top edge to within a pixel, then its middle.
  std::optional<std::pair<int, int>> PictureMiddleFrom(std::pair<int, int> AStart) {
    int Y = AStart.second;
    std::int32_t Job = 0;
    for (int Try = 0; Try < 10 && (Job = PictureJobAt({AStart.first, Y})) == 0; ++Try) Y += 10;
    if (Job == 0) return std::nullopt;
    // The top edge lies in (Low, Y]; a probe 10 px up from a hit is a miss
    // or another job, and halving closes in on it.
    int Low = Y - 10;
    while (PictureJobAt({AStart.first, Low}) == Job) Low -= 10;
    Y = Low + 10;
    while (Y - Low > 1) {
      const int Middle = (Low + Y) / 2;
      if (PictureJobAt({AStart.first, Middle}) == Job) Y = Middle;
      else Low = Middle;
    }
    return std::pair<int, int>{AStart.first, Y + 25};
  }

  // The jobs at five points from 20 px above to 20 px below a picture's
  // middle: five times the same job while that picture's 50 px stay there;
  // a move by more than 5 px puts another job or a gap at an end.
  std::vector<std::int32_t> JobsAround(std::pair<int, int> AMiddle) {
    std::vector<std::int32_t> Result;
    for (int Offset = -20; Offset <= 20; Offset += 10)
      Result.push_back(PictureJobAt({AMiddle.first, AMiddle.second + Offset}));
    Shell(MoveTo(AMiddle));
    return Result;
  }

  // Waits until the program has asked for no job list for a while: the
  // rebuilds that the arrival of many jobs' details brings are over.
  bool WaitForQuiet() {
    const auto Deadline = std::chrono::steady_clock::now() + 120s;
    std::size_t Seen = Server->Server().Messages().size();
    while (std::chrono::steady_clock::now() < Deadline) {
      if (!Server->Server().WaitForCommand(cmdGetPrintJobList, 3s, Seen)) return true;
      Seen = Server->Server().Messages().size();
    }
    return false;
  }

  // Whether the program shows a tooltip: a window of its own of the tooltip kind.
  bool ToolTipShown() {
    for (const std::string& ID : VisibleWindowIDs(Client->Pid()))
      if (Shell("xprop -id " + ID + " _NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_TOOLTIP") != std::string::npos)
        return true;
    return false;
  }

  // Whether the keyboard focus is on a window of the program.
  bool ProgramHasFocus() {
    std::istringstream Focus(Shell("xdotool getwindowfocus -f"));
    std::string Focused;
    Focus >> Focused;
    const std::vector<std::string> IDs = VisibleWindowIDs(Client->Pid());
    return std::find(IDs.begin(), IDs.end(), Focused) != IDs.end();
  }

  std::vector<TTestServerMessage> Received(std::uint32_t ACommand) const {
    std::vector<TTestServerMessage> Result;
    for (const TTestServerMessage& M : Server->Server().Messages())
      if (M.Header.Command == ACommand) Result.push_back(M);
    return Result;
  }

  int ScreenWidth = 0;
  int ScreenHeight = 0;
  std::pair<int, int> LastProbe{-100, -100};
  std::chrono::steady_clock::time_point LastProbeTime;
  std::string StartError;
  std::string Address;
  std::string Home;
  std::unique_ptr<TDemoServer> Server;
  std::unique_ptr<TClientProcess> Client;
};

TEST_F(JobListEndToEndTest, TwoJobsSlideTheWindowInDeletingThemSlidesItOut) {
  ASSERT_TRUE(Start(Scenario({Job(201, u"first.pdf"), Job(202, u"second.docx")}))) << StartError;
  ASSERT_TRUE(WaitUntil([&] { return SideWindow().has_value(); }, 30s)) << "the window did not slide in";

  // The delete picture of the first entry, twice: after the first deletion
  // the list is rebuilt with the other job in first place.
  const auto DeletePicture = InFirstEntry(370 + 25, 5 + 25);
  auto First = ClickUntil(DeletePicture, cmdDeletePrintJob, 0);
  ASSERT_TRUE(First.has_value()) << "no delete request";
  EXPECT_EQ(GetInteger(First->Payload, 0), 201);
  ASSERT_TRUE(WaitUntil([&] { return Server->JobIDs() == std::vector<std::int32_t>{202}; }, 10s));

  std::size_t From = Server->Server().Messages().size();
  std::optional<TTestServerMessage> Second;
  for (int Try = 0; Try < 20 && !Second; ++Try) {
    Click(DeletePicture);
    Second = Server->Server().WaitForCommand(cmdDeletePrintJob, 1500ms, From);
    if (Second && GetInteger(Second->Payload, 0) != 202) {  // the old list was still shown
      From = Server->Server().Messages().size();
      Second.reset();
    }
  }
  ASSERT_TRUE(Second.has_value()) << "no delete request for the second job";

  // The server's job list is empty now: the window slides out.
  EXPECT_TRUE(WaitUntil([&] { return SideWindowGone(); }, 30s)) << "the window stayed";
}

TEST_F(JobListEndToEndTest, AcceptingAMessageSendsTheAnswer) {
  struct TCase {
    const char* Name;
    TPopupMessageType Kind;
    TPopupMessageReactionType Answer;
  };
  for (const TCase& Case : {TCase{"accept or decline", pmtAccceptDecline, pmrAccept},
                            TCase{"inform", pmtInform, pmrOk}}) {
    SCOPED_TRACE(Case.Name);
    ASSERT_TRUE(Start(Scenario({Job(301, u"poster.pdf")}, {{301, Case.Kind, u"Print this poster in colour?"}})))
      << StartError;
    ASSERT_TRUE(WaitUntil([&] { return SideWindow().has_value(); }, 30s)) << "the window did not slide in";

    const auto Reaction = ClickUntil(InFirstEntry(315 + 25, 185 + 25), cmdPrintJobMessageReaction, 0);
    ASSERT_TRUE(Reaction.has_value()) << "no answer sent";
    EXPECT_EQ(GetInteger(Reaction->Payload, 0), 301);
    EXPECT_EQ(GetInteger(Reaction->Payload, 4), static_cast<std::int32_t>(Case.Answer));
    TearDown();
  }
}

TEST_F(JobListEndToEndTest, ApplyingACostCenterToAllSendsItForEachCostCenterJob) {
  TDemoScenario S = Scenario({Job(401, u"a.pdf"), Job(402, u"b.xlsx", 3), Job(403, u"c.png")},
                             {{403, pmtAccceptDecline, u"Colour print: accept?"}});
  S.DefaultCostCenterID = 2;  // preselected in the bar
  ASSERT_TRUE(Start(S)) << StartError;
  ASSERT_TRUE(WaitUntil([&] { return SideWindow().has_value(); }, 30s)) << "the window did not slide in";

  // The apply-to-all picture sits at the right of the bar above the bottom edge.
  const auto Apply = InWindow(5 + 390 + 25, (ScreenHeight - 100) - 712 + 612 + 25);
  ASSERT_TRUE(ClickUntil(Apply, cmdSetPrintJobDetails, 0).has_value()) << "no cost center sent";
  ASSERT_TRUE(Server->Server().WaitFor(
      [&] {
        std::size_t Count = 0;
        for (const TTestServerMessage& M : Server->Server().Messages()) Count += M.Header.Command == cmdSetPrintJobDetails;
        return Count >= 2;
      },
      10s));
  std::vector<std::pair<std::int32_t, std::int32_t>> Sent;
  for (const TTestServerMessage& M : Received(cmdSetPrintJobDetails))
    Sent.emplace_back(GetInteger(M.Payload, 0), GetInteger(M.Payload, 4));
  std::sort(Sent.begin(), Sent.end());
  // The message job keeps waiting for its accept or decline.
  EXPECT_EQ(Sent, (std::vector<std::pair<std::int32_t, std::int32_t>>{{401, 2}, {402, 2}}));
}

TEST_F(JobListEndToEndTest, TheWheelOverACostCenterChoiceScrollsTheListAndChangesNoChoice) {
  TDemoScenario S = Scenario(ManyJobs(30, 1));  // Marketing, the first of three cost centers
  S.DefaultCostCenterID = 1;
  ASSERT_TRUE(Start(S)) << StartError;
  ASSERT_TRUE(WaitUntil([&] { return SideWindow().has_value(); }, 30s)) << "the window did not slide in";
  ASSERT_TRUE(WaitForEntries()) << "the list was not built";

  // Two notches over the first job's choice, then its apply picture's place.
  Wheel(FirstChoice(), 2);
  const auto Apply = InFirstEntry(315 + 25, 5 + 25);
  auto Sent = ClickUntil(Apply, cmdSetPrintJobDetails, 0);
  ASSERT_TRUE(Sent.has_value()) << "no cost center sent";
  EXPECT_NE(GetInteger(Sent->Payload, 0), 601) << "the list did not scroll";
  EXPECT_EQ(GetInteger(Sent->Payload, 4), 1) << "the wheel changed a choice";

  // Back at the top, the first job sends the cost center it had.
  Wheel(InFirstEntry(270, 50), -4);
  const std::size_t From = Server->Server().Messages().size();
  Sent = ClickUntil(Apply, cmdSetPrintJobDetails, From);
  ASSERT_TRUE(Sent.has_value()) << "no cost center sent for the first job";
  EXPECT_EQ(GetInteger(Sent->Payload, 0), 601);
  EXPECT_EQ(GetInteger(Sent->Payload, 4), 1) << "the wheel changed the first job's choice";
}

TEST_F(JobListEndToEndTest, DeletingTheLastJobAtTheBottomOfALongListKeepsTheListThere) {
  ASSERT_TRUE(Start(Scenario(ManyJobs(30, 1)))) << StartError;
  ASSERT_TRUE(WaitUntil([&] { return SideWindow().has_value(); }, 30s)) << "the window did not slide in";
  ASSERT_TRUE(WaitForEntries()) << "the list was not built";

  // Far past the end: the last entry ends at the bottom of the list's view.
  Wheel(InFirstEntry(270, 50), 60);
  const int ViewBottom = cListTop + 455 + (ScreenHeight - 100 - 712);
  const auto LastDelete = InWindow(cEntryMargin + 370 + 25, ViewBottom - cEntryMargin - 60 + 5 + 25);
  const auto First = ClickUntil(LastDelete, cmdDeletePrintJob, 0);
  ASSERT_TRUE(First.has_value()) << "no delete request";
  ASSERT_EQ(GetInteger(First->Payload, 0), 630);
  ASSERT_TRUE(WaitUntil([&] { return Server->JobIDs().size() == 29; }, 10s));

  // Once the list is rebuilt, the same place holds the new last job.
  std::size_t From = Server->Server().Messages().size();
  std::optional<TTestServerMessage> Second;
  for (int Try = 0; Try < 20 && !Second; ++Try) {
    Click(LastDelete);
    Second = Server->Server().WaitForCommand(cmdDeletePrintJob, 1500ms, From);
    if (Second && GetInteger(Second->Payload, 0) == 630) {  // not rebuilt yet
      From = Server->Server().Messages().size();
      Second.reset();
    }
  }
  ASSERT_TRUE(Second.has_value()) << "no delete request after the rebuild";
  EXPECT_EQ(GetInteger(Second->Payload, 0), 629) << "the list did not keep its place";
}

TEST_F(JobListEndToEndTest, APreviewOpensAndAClickOnItClosesIt) {
  ASSERT_TRUE(Start(Scenario({Job(501, u"report.docx")}))) << StartError;
  ASSERT_TRUE(WaitUntil([&] { return SideWindow().has_value(); }, 30s)) << "the window did not slide in";

  const auto Request = ClickUntil(InFirstEntry(5 + 25, 5 + 25), cmdGetPrintJobPreview, 0);
  ASSERT_TRUE(Request.has_value()) << "no preview request";
  EXPECT_EQ(GetInteger(Request->Payload, 0), 501);
  ASSERT_TRUE(WaitUntil([&] { return PreviewWindow().has_value(); }, 10s)) << "no preview window";
  const TGeometry Preview = *PreviewWindow();

  // Beside the picture nothing happens; on the picture the window closes.
  Click({Preview.X + 20, Preview.Y + 20});
  EXPECT_FALSE(WaitUntil([&] { return !PreviewWindow().has_value(); }, 1s))
      << "a click beside the picture closed the preview";
  Click({Preview.X + 65 + 148, Preview.Y + 75 + 211});
  EXPECT_TRUE(WaitUntil([&] { return !PreviewWindow().has_value(); }, 10s)) << "the preview stayed open";
  EXPECT_TRUE(SideWindow().has_value());
}

// Repeated clicks at one spot answer only the job that was under the pointer
// at the first click, once, whatever moment the rebuild falls between them:
// the server drops an answered job at once, and the rebuild puts the next job
// under the pointer 0.01 to 0.5 s later. The program gets a double-click
// interval of its own, long enough that every spacing below keeps 300 ms
// from the limits that decide it (the interval, within which two clicks are
// a double click, and twice the interval, within which clicks are one run),
// however busy the machine. At a deliberate pace the next job is answered.
constexpr int cInterval = 600;

// A picture of the first entry that answers its job.
struct TPicture {
  const char* Name;
  bool Messages;                // the jobs carry a message to accept or decline
  std::pair<int, int> Point;    // in the first entry
  std::uint32_t Command;
  std::int32_t Answer;          // the reaction sent, for a message's answer
};

void PrintTo(const TPicture& APicture, std::ostream* AStream) { *AStream << APicture.Name; }

const TPicture cDeletePicture{"delete", false, {370 + 25, 5 + 25}, cmdDeletePrintJob, 0};

class RepeatedClicksTest : public JobListEndToEndTest {
protected:
  // Twenty jobs, each with a message to accept or decline where AMessages.
  void StartJobs(bool AMessages) {
    std::vector<TDemoJob> Jobs = ManyJobs(20, 1);
    std::vector<TDemoMessage> JobMessages;
    if (AMessages)
      for (const TDemoJob& J : Jobs) JobMessages.push_back({J.PrintJobID, pmtAccceptDecline, u"Print it in colour?"});
    TDemoScenario S = Scenario(std::move(Jobs), std::move(JobMessages));
    S.DefaultCostCenterID = 1;
    S.Preview.clear();  // the preview requests only tell which job is first
    ASSERT_TRUE(Start(S, DoubleClickInterval(cInterval))) << StartError;
    ASSERT_TRUE(WaitUntil([&] { return SideWindow().has_value(); }, 30s)) << "the window did not slide in";
  }

  // The answers of the picture's command sent from message AFrom on, by job.
  std::vector<std::int32_t> Answered(const TPicture& APicture, std::size_t AFrom) {
    std::vector<std::int32_t> Result;
    const std::vector<TTestServerMessage> Sent = Server->Server().Messages();
    for (std::size_t i = AFrom; i < Sent.size(); ++i) {
      if (Sent[i].Header.Command != APicture.Command) continue;
      Result.push_back(GetInteger(Sent[i].Payload, 0));
      if (APicture.Messages) {
        EXPECT_EQ(GetInteger(Sent[i].Payload, 4), APicture.Answer);
      }
    }
    return Result;
  }

  // The list shows the server's jobs, and the next press begins a run of
  // clicks of its own on a job that has stood still for long.
  std::optional<std::int32_t> Settle() {
    const std::optional<std::int32_t> First = SettledFirstJob();
    std::this_thread::sleep_for(Interval * 5 / 2);
    return First;
  }

  const std::chrono::milliseconds Interval{cInterval};
};

class RepeatedClicksOnAPictureTest : public RepeatedClicksTest, public ::testing::WithParamInterface<TPicture> {};

TEST_P(RepeatedClicksOnAPictureTest, AnswerOnlyTheJobUnderThePointerAtTheFirstClick) {
  struct TRow {
    int Clicks;
    int Spacing;  // in hundredths of the interval
  };
  // A quick and a slow double click, one just past the interval (a slow
  // double click of 600 ms against 400), and triple clicks.
  const TRow Rows[] = {{2, 5}, {2, 50}, {2, 150}, {3, 25}, {3, 75}};

  const TPicture& Picture = GetParam();
  StartJobs(Picture.Messages);
  if (HasFatalFailure()) return;
  const auto Point = InFirstEntry(Picture.Point.first, Picture.Point.second);
  for (const TRow& Row : Rows) {
    const int Spacing = cInterval * Row.Spacing / 100;
    SCOPED_TRACE(std::to_string(Row.Clicks) + " clicks " + std::to_string(Spacing) + " ms apart");
    const std::optional<std::int32_t> First = Settle();
    ASSERT_TRUE(First.has_value()) << "the list did not show the server's jobs";
    const std::size_t From = Server->Server().Messages().size();
    Shell(MoveTo(Point) + " click --repeat " + std::to_string(Row.Clicks) + " --delay " + std::to_string(Spacing) +
          " 1");
    ASSERT_TRUE(Server->Server().WaitForCommand(Picture.Command, 10s, From).has_value()) << "no answer";
    // Any answer of a later click has left by then.
    std::this_thread::sleep_for(Interval);
    EXPECT_EQ(Answered(Picture, From), std::vector<std::int32_t>{*First});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, RepeatedClicksOnAPictureTest,
    ::testing::Values(cDeletePicture, TPicture{"apply", false, {315 + 25, 5 + 25}, cmdSetPrintJobDetails, 0},
                      TPicture{"accept", true, {315 + 25, 185 + 25}, cmdPrintJobMessageReaction, pmrAccept},
                      TPicture{"decline", true, {370 + 25, 185 + 25}, cmdPrintJobMessageReaction, pmrDecline}),
    [](const ::testing::TestParamInfo<TPicture>& Info) { return std::string(Info.param.Name); });

// A deliberate pace: the next press comes 2.5 intervals after the first, on
// the next job that has stood under the pointer 1.5 intervals since the
// rebuild.
TEST_F(RepeatedClicksTest, AtADeliberatePaceTheNextJobIsAnswered) {
  StartJobs(false);
  if (HasFatalFailure()) return;
  const TPicture& Delete = cDeletePicture;
  const auto Point = InFirstEntry(Delete.Point.first, Delete.Point.second);
  const std::optional<std::int32_t> First = Settle();
  ASSERT_TRUE(First.has_value()) << "the list did not show the server's jobs";
  const std::size_t From = Server->Server().Messages().size();
  Click(Point);
  const auto Clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(Server->Server().WaitForCommand(Delete.Command, 10s, From).has_value()) << "no answer";
  const std::int32_t Next = Server->JobIDs().front();
  // The rebuild asks for the job list and is made as soon as it is in.
  ASSERT_TRUE(Server->Server().WaitForCommand(cmdGetPrintJobList, 10s, From).has_value()) << "no rebuild";
  std::this_thread::sleep_for(Interval * 3 / 2);
  std::this_thread::sleep_until(Clicked + Interval * 5 / 2);
  const std::size_t Second = Server->Server().Messages().size();
  Click(Point);
  ASSERT_TRUE(Server->Server().WaitForCommand(Delete.Command, 10s, Second).has_value())
      << "the deliberate press was not answered";
  std::this_thread::sleep_for(Interval);
  EXPECT_EQ(Answered(Delete, From), (std::vector<std::int32_t>{*First, Next}));
}

// A rebuild keeps the entry under the pointer where it is on screen, as long
// as its job is still listed, and else puts the nearest following job there:
// with 2,000 jobs scrolled to the middle, what happens above the view moves
// nothing under the pointer. One row of the table below a case.
const char* const cRebuildRows[] = {"HundredJobsDroppedAboveTheView", "TenJobsAddedAboveTheView",
                                    "DetailsClosedAboveTheView", "TheJobUnderThePointerDroppedWithFiveAbove"};

class ARebuildTest : public JobListEndToEndTest, public ::testing::WithParamInterface<int> {};

TEST_P(ARebuildTest, KeepsTheJobUnderThePointerWhereItIs) {
  constexpr int cCount = 2000;
  std::vector<TDemoJob> Jobs;
  for (int i = 0; i < cCount; ++i) Jobs.push_back(Job(1001 + i, u"job.pdf", 1));
  TDemoScenario S = Scenario(Jobs);
  S.DefaultCostCenterID = 1;
  S.Preview.clear();  // the preview requests only tell which job is where
  ASSERT_TRUE(Start(S)) << StartError;
  // Ten jobs near the head wait for their details, to come in above the view later.
  std::vector<std::int32_t> Late;
  for (std::int32_t ID = 1011; ID <= 1020; ++ID) Late.push_back(ID);
  Server->WithholdDetails(Late);
  ASSERT_TRUE(WaitUntil([&] { return SideWindow().has_value(); }, 60s)) << "the window did not slide in";
  ASSERT_TRUE(WaitForEntries()) << "the list was not built";
  ASSERT_TRUE(WaitForQuiet()) << "the list kept being rebuilt";

  // A thousand wheel notches down, about halfway.
  const int ViewHeight = 455 + (ScreenHeight - 100 - 712);
  Shell(MoveTo(InWindow(5 + 5 + 25, cListTop + 100)) + " click --repeat 1000 --delay 2 5");
  std::optional<std::pair<int, int>> Spot = PictureMiddleFrom(InWindow(5 + 5 + 25, cListTop + ViewHeight / 3));
  ASSERT_TRUE(Spot.has_value()) << "no document picture in the middle of the view";

  // Changes the server's list and has the program rebuild: a new job at the
  // end comes with it, as in the field, and slides the window in again.
  const auto Rebuild = [&](const std::vector<std::int32_t>& ADropped, std::int32_t ANewJob) {
    std::vector<TDemoJob> Listed;
    for (const std::int32_t ID : Server->JobIDs())
      if (std::find(ADropped.begin(), ADropped.end(), ID) == ADropped.end()) Listed.push_back(Job(ID, u"job.pdf", 1));
    Listed.push_back(Job(ANewJob, u"job.pdf", 1));
    const std::size_t From = Server->Server().Messages().size();
    Server->SetJobs(std::move(Listed));
    Server->SendJobList();
    const bool Asked = Server->Server().WaitForCommand(cmdGetPrintJobList, 30s, From).has_value();
    // The list is built as soon as it is in; the window slides in meanwhile.
    std::this_thread::sleep_for(1500ms);
    return Asked && WaitUntil([&] { return SideWindow().has_value(); }, 30s);
  };
  const auto IDsFrom = [](std::int32_t AFirst, std::int32_t ALast) {
    std::vector<std::int32_t> Result;
    for (std::int32_t ID = AFirst; ID <= ALast; ++ID) Result.push_back(ID);
    return Result;
  };

  struct TCase {
    std::function<void()> Prepare;                       // before the jobs under the pointer are read
    std::function<std::vector<std::int32_t>(std::int32_t)> Dropped;  // from the job under the pointer
    bool Anchored;                                       // the job under the pointer stays listed
  };
  const TCase Cases[] = {
      {nullptr, [&](std::int32_t) { return IDsFrom(1021, 1120); }, true},
      {[&] { Server->WithholdDetails({}); }, [](std::int32_t) { return std::vector<std::int32_t>{}; }, true},
      {[&] {
         // Seven notches up (the view moves by 60 px a notch), details
         // opened on two entries there, and back down.
         Wheel(*Spot, -7);
         for (const int Entry : {0, 1}) {
           Shell(MoveTo({Spot->first + 150, Spot->second - 18 - Entry * 70}) + " click --repeat 2 --delay 80 1");
           std::this_thread::sleep_for(600ms);
         }
         Wheel(*Spot, 7);
         Spot = PictureMiddleFrom({Spot->first, Spot->second - 35});
       },
       [](std::int32_t) { return std::vector<std::int32_t>{}; }, true},
      {nullptr, [&](std::int32_t AUnder) {
         std::vector<std::int32_t> Result = IDsFrom(1121, 1125);
         Result.push_back(AUnder);
         return Result;
       },
       false},
  };
  static_assert(sizeof Cases / sizeof Cases[0] == sizeof cRebuildRows / sizeof cRebuildRows[0]);
  const TCase& Case = Cases[GetParam()];
  if (Case.Prepare) Case.Prepare();
  ASSERT_TRUE(Spot.has_value()) << "no document picture in the view";
  const std::vector<std::int32_t> Before = JobsAround(*Spot);
  const std::int32_t Under = Before[2];
  ASSERT_EQ(Before, std::vector<std::int32_t>(5, Under)) << "the point is not at a picture's middle";
  ASSERT_GT(Under, 1001 + cCount / 4) << "the list is not scrolled to the middle";
  const std::vector<std::int32_t> Dropped = Case.Dropped(Under);
  // The job that takes the place: the next one still listed.
  const std::vector<std::int32_t> Listed = Server->JobIDs();
  std::int32_t Expected = Under;
  if (!Case.Anchored) {
    auto Next = std::find(Listed.begin(), Listed.end(), Under);
    while (Next != Listed.end() && std::find(Dropped.begin(), Dropped.end(), *Next) != Dropped.end()) ++Next;
    ASSERT_NE(Next, Listed.end());
    Expected = *Next;
  }
  ASSERT_TRUE(Rebuild(Dropped, 5001)) << "no rebuild";
  EXPECT_EQ(JobsAround(*Spot), std::vector<std::int32_t>(5, Expected));
}

INSTANTIATE_TEST_SUITE_P(Rows, ARebuildTest,
                         ::testing::Range(0, static_cast<int>(sizeof cRebuildRows / sizeof cRebuildRows[0])),
                         [](const ::testing::TestParamInfo<int>& Info) { return std::string(cRebuildRows[Info.param]); });

// The window slides in without taking the focus; resting the pointer on a
// text that is cut shows it whole all the same, without a click first.
TEST_F(JobListEndToEndTest, CutTextsShowTheirTooltipWhileTheWindowIsNotActive) {
  std::u16string LongMessage;
  for (int i = 0; i < 12; ++i) LongMessage += u"This poster is printed in colour on A3 paper. ";
  LongMessage += u"Print it?";
  ASSERT_TRUE(Start(Scenario({Job(701, u"Quarterly report of the northern sales region, final version.pdf")},
                      {{701, pmtAccceptDecline, LongMessage}})))
    << StartError;
  ASSERT_TRUE(WaitUntil([&] { return SideWindow().has_value(); }, 30s)) << "the window did not slide in";

  struct TCase {
    const char* Name;
    std::pair<int, int> Point;
  };
  const TCase Cases[] = {
      {"a cut document name", InFirstEntry(60 + 120, 5 + 7)},
      {"a cut message", InFirstEntry(5 + 200, 60 + 60)},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Away to an empty spot of the window, where no tooltip shows.
    Shell(MoveTo(InWindow(420, 90)));
    ASSERT_TRUE(WaitUntil([&] { return !ToolTipShown(); }, 10s));
    // The pointer moves a little on the text until the tooltip comes: the
    // entry may be made only after the window arrived.
    bool Shown = false;
    for (int Try = 0; Try < 20 && !Shown; ++Try) {
      Shell(MoveTo({Case.Point.first + Try % 2, Case.Point.second}));
      Shown = WaitUntil([&] { return ToolTipShown(); }, 1s);
    }
    EXPECT_TRUE(Shown) << "no tooltip";
    EXPECT_FALSE(ProgramHasFocus()) << "the window took the focus";
  }
}

// An answer given while the server is down is kept for later; the window does
// not wait for a job list that cannot come and answers the hide arrow at once.
TEST_F(JobListEndToEndTest, WhileTheServerIsDownAnAnswerLeavesTheWindowAnswering) {
  ASSERT_TRUE(Start(Scenario({Job(601, u"poster.pdf"), Job(602, u"flyer.pdf")},
                      {{601, pmtAccceptDecline, u"Print this poster in colour?"}})))
    << StartError;
  ASSERT_TRUE(WaitUntil([&] { return SideWindow().has_value(); }, 30s)) << "the window did not slide in";
  // The entries are there once a click on the first one's document asks for
  // its preview; a click on the picture closes it again.
  ASSERT_TRUE(ClickUntil(InFirstEntry(5 + 25, 5 + 25), cmdGetPrintJobPreview, 0).has_value()) << "no entries";
  ASSERT_TRUE(WaitUntil([&] { return PreviewWindow().has_value(); }, 10s)) << "no preview window";
  const TGeometry Preview = *PreviewWindow();
  Click({Preview.X + 65 + 148, Preview.Y + 75 + 211});
  ASSERT_TRUE(WaitUntil([&] { return !PreviewWindow().has_value(); }, 10s)) << "the preview stayed open";

  // The server goes down; the program notices and tries again in vain.
  TTestBusinessServer& Raw = Server->Server();
  Raw.SetAcceptConnections(false);
  const std::size_t Connections = Raw.ConnectionCount();
  ASSERT_TRUE(Raw.CloseConnection());
  ASSERT_TRUE(Raw.WaitForConnections(Connections + 1, 30s)) << "the program did not notice the loss";

  Click(InFirstEntry(315 + 25, 185 + 25));  // accept
  // Job 602 still waits, so the window stays; meanwhile the list is rebuilt.
  EXPECT_FALSE(WaitUntil([&] { return SideWindowGone(); }, 1s)) << "the window left with a job pending";
  Click(InWindow(395 + 25, 5 + 25));  // the hide arrow
  EXPECT_TRUE(WaitUntil([&] { return SideWindowGone(); }, 3s)) << "the hide arrow went unanswered";

  // Back up: the answer leaves after the key exchange.
  const std::size_t Before = Raw.Messages().size();
  Raw.SetAcceptConnections(true);
  const auto Reaction = Raw.WaitForCommand(cmdPrintJobMessageReaction, 30s, Before);
  ASSERT_TRUE(Reaction.has_value()) << "the answer was lost";
  EXPECT_EQ(GetInteger(Reaction->Payload, 0), 601);
  EXPECT_EQ(GetInteger(Reaction->Payload, 4), static_cast<std::int32_t>(pmrAccept));
}

}  // namespace
