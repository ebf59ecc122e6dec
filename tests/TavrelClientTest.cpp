// The real program against the demo business server on an X display: it
// connects, keeps its log and settings in its HOME, ends cleanly on SIGTERM
// and on its quit item, and runs once per user and display. Each case has an
// X display and a server address of its own (ProgramSeat).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "BusinessServerInterface.h"
#include "ClientProcess.h"
#include "DemoServer.h"
#include "ProgramSeat.h"

using namespace tavrel;
using namespace std::chrono_literals;

namespace {

// The standard output of a shell command.
std::string Shell(const std::string& ACommand) {
  std::string Result;
  if (FILE* Pipe = popen(ACommand.c_str(), "r")) {
    char Buffer[256];
    while (std::fgets(Buffer, sizeof Buffer, Pipe)) Result += Buffer;
    pclose(Pipe);
  }
  return Result;
}

// Waits until the file holds APart; false when the deadline passes first.
bool WaitForFileText(const std::string& AFileName, const std::string& APart,
                     std::chrono::milliseconds ATimeout) {
  return WaitUntil([&] { return Contains(ReadWholeFile(AFileName), APart); }, ATimeout);
}

std::size_t CountOf(const std::string& AText, const std::string& APart) {
  std::size_t Count = 0;
  for (auto At = AText.find(APart); At != std::string::npos; At = AText.find(APart, At + 1)) ++Count;
  return Count;
}

// The X window ids of the program's windows on screen whose size is AFits.
template <typename TFits>
std::vector<std::string> ShownWindows(pid_t APid, TFits AFits) {
  std::vector<std::string> Result;
  std::istringstream IDs(Shell("xdotool search --onlyvisible --pid " + std::to_string(APid) + " 2>/dev/null"));
  for (std::string ID; IDs >> ID;) {
    const std::string Geometry = Shell("xdotool getwindowgeometry --shell " + ID + " 2>/dev/null");
    const auto Width = Geometry.find("WIDTH="), Height = Geometry.find("HEIGHT=");
    if (Width != std::string::npos && Height != std::string::npos &&
        AFits(std::atoi(Geometry.c_str() + Width + 6), std::atoi(Geometry.c_str() + Height + 7)))
      Result.push_back(ID);
  }
  return Result;
}

// The side window is the only window of the program taller than 600 pixels.
std::vector<std::string> ShownSideWindows(pid_t APid) {
  return ShownWindows(APid, [](int, int AHeight) { return AHeight > 600; });
}

// The real program with its own HOME, served by the demo business server.
class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    Address = ProgramSeat().ServerAddress();
    const char* Parent = std::getenv("HOME");
    Home = MakeTempHome(std::string(Parent ? Parent : "/tmp") + "/TavrelClientTest");
  }

  // False when the program's address and port cannot be had; ServeError says which and why.
  bool Serve(const TDemoScenario& AScenario) {
    try {
      Server = std::make_unique<TDemoServer>(cBusinessServerPort, AScenario, Address);
    } catch (const std::runtime_error& E) {
      ServeError = std::string("the program cannot be served: ") + E.what();
      return false;
    }
    return true;
  }

  // The switch that points the program at this case's server.
  std::string ServerSwitch() const { return "-server:" + Address; }

  // AEnvironment adds to or replaces the program's environment.
  std::unique_ptr<TClientProcess> StartProgram(const std::vector<std::string>& AArgs,
                                               const std::vector<std::string>& AEnvironment = {}) const {
    std::vector<std::string> Environment{"HOME=" + Home, "QT_QPA_PLATFORM=xcb"};
    Environment.insert(Environment.end(), AEnvironment.begin(), AEnvironment.end());
    return std::make_unique<TClientProcess>(TAVREL_CLIENT_PROGRAM, AArgs, Environment);
  }

  std::string SettingsFile() const { return Home + "/tavrel/ini/tavrelclient.ini"; }
  std::string LogFile() const { return Home + "/tavrel/log/TavrelClient.log"; }

  // The program ends by itself with code 0, and the log manager, released
  // last, has written its closing line.
  void ExpectOrderlyEnd(TClientProcess& AClient, const std::string& AWhat) const {
    const std::optional<int> Status = AClient.WaitForExit(30s);
    ASSERT_TRUE(Status.has_value()) << "the program did not end on " << AWhat;
    ASSERT_TRUE(WIFEXITED(*Status)) << "ended by signal " << (WIFSIGNALED(*Status) ? WTERMSIG(*Status) : 0);
    EXPECT_EQ(WEXITSTATUS(*Status), 0);
    EXPECT_TRUE(Contains(ReadWholeFile(LogFile()), "STOPPED TavrelClient")) << ReadWholeFile(LogFile());
  }

  std::unique_ptr<TDemoServer> Server;
  std::string Address;
  std::string Home;
  std::string ServeError;
};

// Each stop signal ends the event loop, so the program's end runs in order.
class TavrelClientTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(TavrelClientTest, ConnectsKeepsItsFilesAndEndsCleanlyOnASignal) {
  ASSERT_TRUE(Serve(TDemoScenario::Sample())) << ServeError;
  const auto Client = StartProgram({ServerSwitch(), "-language:de"});

  // Connected, and the manager's first refresh reached the server.
  ASSERT_TRUE(Server->Server().WaitForKeyExchanges(1, 30s)) << "the program did not connect";
  EXPECT_TRUE(Server->Server().WaitForCommand(cmdGetCustomerInfo, 20s).has_value());
  EXPECT_TRUE(Server->Server().WaitForCommand(cmdGetPrintJobList, 20s).has_value());
  EXPECT_TRUE(Server->Server().WaitForCommand(cmdGetPrintJobDetails, 20s).has_value());

  const std::string Settings = SettingsFile();
  const std::string Log = LogFile();
  EXPECT_TRUE(WaitForFileText(Settings, "server address=" + Address, 10s)) << ReadWholeFile(Settings);
  EXPECT_TRUE(WaitForFileText(Settings, "language=de", 10s)) << ReadWholeFile(Settings);
  EXPECT_TRUE(WaitForFileText(Log, "STARTED TavrelClient", 10s)) << ReadWholeFile(Log);
  EXPECT_TRUE(WaitForFileText(Log, "successfully established", 10s)) << ReadWholeFile(Log);
  ASSERT_TRUE(Client->Running());

  Client->Signal(GetParam());
  ExpectOrderlyEnd(*Client, "the signal");
}

INSTANTIATE_TEST_SUITE_P(Signals, TavrelClientTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& Info) {
                           return std::string(Info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

struct TSignalPair {
  const char* Name;
  int First;
  int Further;
};

void PrintTo(const TSignalPair& APair, std::ostream* AStream) { *AStream << APair.Name; }

// Signals that follow the first while the program ends are ignored: the end
// runs in its order to the log's closing line.
class TavrelClientFurtherSignalsTest : public ProgramTest, public ::testing::WithParamInterface<TSignalPair> {};

TEST_P(TavrelClientFurtherSignalsTest, DoNotCutTheEndShort) {
  ASSERT_TRUE(Serve(TDemoScenario::Sample())) << ServeError;
  const auto Client = StartProgram({ServerSwitch()});
  ASSERT_TRUE(Server->Server().WaitForKeyExchanges(1, 30s)) << "the program did not connect";
  ASSERT_TRUE(WaitForFileText(LogFile(), "successfully established", 10s)) << ReadWholeFile(LogFile());

  Client->Signal(GetParam().First);
  // The further signal again and again, until the program has ended.
  const auto Deadline = std::chrono::steady_clock::now() + 30s;
  while (Client->Running() && std::chrono::steady_clock::now() < Deadline) {
    Client->Signal(GetParam().Further);
    std::this_thread::sleep_for(5ms);
  }
  ExpectOrderlyEnd(*Client, "the signals");
}

INSTANTIATE_TEST_SUITE_P(Signals, TavrelClientFurtherSignalsTest,
                         ::testing::Values(TSignalPair{"SigtermThenSigint", SIGTERM, SIGINT},
                                           TSignalPair{"SigintThenSigterm", SIGINT, SIGTERM}),
                         [](const ::testing::TestParamInfo<TSignalPair>& Info) { return std::string(Info.param.Name); });

// Tests that look at the program's windows or type into them.
class ProgramWindowTest : public ProgramTest {
protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped()) return;
    if (Shell("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  }
};

using TavrelClientHelpTest = ProgramWindowTest;

// The help switch shows the list of switches and, once the box is closed,
// ends the program before it connects or touches its settings.
TEST_F(TavrelClientHelpTest, ShowsTheSwitchesAndEndsWithoutConnecting) {
  const auto Client = StartProgram({"-HelpMe", ServerSwitch()});

  const std::string Search = "xdotool search --onlyvisible --pid " + std::to_string(Client->Pid());
  const auto Deadline = std::chrono::steady_clock::now() + 30s;
  std::string Windows;
  while ((Windows = Shell(Search)).empty() && Client->Running() && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(Windows.empty()) << "no message box appeared";
  EXPECT_TRUE(Contains(Shell("xdotool getwindowname " + Windows.substr(0, Windows.find('\n'))),
                       "Tavrel Vendrix Client"));
  ASSERT_TRUE(Client->Running()) << "the program ended before the box was closed";

  Shell("xdotool windowfocus --sync " + Windows.substr(0, Windows.find('\n')) + " key Return");
  const std::optional<int> Status = Client->WaitForExit(30s);
  ASSERT_TRUE(Status.has_value()) << "the program did not end after the help";
  ASSERT_TRUE(WIFEXITED(*Status));
  EXPECT_EQ(WEXITSTATUS(*Status), 0);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()))
      << "the settings were read although the program was only to show its switches";
}

// The moments at which the program waits for the user in a box or window of
// its own, with an event loop of its own.
enum TModalMoment { mmHelpBox, mmNoAnswerBox, mmPreviewWindow };

class TavrelClientModalStopTest : public ProgramWindowTest,
                                  public ::testing::WithParamInterface<std::tuple<TModalMoment, int>> {
protected:
  // Starts the program and brings it to the moment; the program to signal.
  std::unique_ptr<TClientProcess> Reach(TModalMoment AMoment) {
    const auto AnySize = [](int, int) { return true; };
    switch (AMoment) {
      case mmHelpBox: {
        auto Client = StartProgram({"-help"});
        EXPECT_TRUE(WaitUntil([&] { return !ShownWindows(Client->Pid(), AnySize).empty(); }, 30s)) << "no help box";
        return Client;
      }
      case mmNoAnswerBox: {
        // A running program that is stopped holds its lock and answers no one.
        Running = StartProgram({ServerSwitch()});
        EXPECT_TRUE(Server->Server().WaitForKeyExchanges(1, 30s)) << "the running program did not connect";
        Running->Signal(SIGSTOP);
        auto Client = StartProgram({});
        // The start waits 20 s for an answer before it gives up.
        EXPECT_TRUE(
            WaitUntil([&] { return !ShownWindows(Client->Pid(), AnySize).empty() || !Client->Running(); }, 60s));
        EXPECT_TRUE(Client->Running()) << "the start ended without its box";
        return Client;
      }
      case mmPreviewWindow: {
        auto Client = StartProgram({ServerSwitch()});
        EXPECT_TRUE(WaitUntil([&] { return !ShownSideWindows(Client->Pid()).empty(); }, 30s))
            << "the window did not slide in";
        // The first entry's document picture; the entries come a moment after
        // the window, so the click is repeated until the preview is asked for.
        const int ScreenWidth = std::atoi(Shell("xdotool getdisplaygeometry").c_str());
        const std::string Click = "xdotool mousemove " + std::to_string(ScreenWidth - 461 + 5 + 30) + " " +
                                  std::to_string(25 + 115 + 5 + 30) + " click 1";
        bool Asked = false;
        for (int Try = 0; Try < 20 && !Asked; ++Try) {
          Shell(Click);
          Asked = Server->Server().WaitForCommand(cmdGetPrintJobPreview, 1500ms).has_value();
        }
        EXPECT_TRUE(Asked) << "no preview request";
        const auto Preview = [](int AWidth, int AHeight) { return AWidth == 421 && AHeight == 584; };
        EXPECT_TRUE(WaitUntil([&] { return !ShownWindows(Client->Pid(), Preview).empty(); }, 30s))
            << "no preview window";
        return Client;
      }
    }
    return nullptr;
  }

  std::unique_ptr<TClientProcess> Running;
};

// A stop signal closes the box or window, and the program ends with 0, in
// order where its normal operation had begun.
TEST_P(TavrelClientModalStopTest, AStopSignalClosesItAndEndsTheProgram) {
  const auto [Moment, Signal] = GetParam();
  ASSERT_TRUE(Serve(TDemoScenario::Sample())) << ServeError;
  const auto Client = Reach(Moment);
  if (HasFailure()) return;

  Client->Signal(Signal);
  if (Moment == mmPreviewWindow) {
    ExpectOrderlyEnd(*Client, "the signal");
    return;
  }
  const std::optional<int> Status = Client->WaitForExit(30s);
  ASSERT_TRUE(Status.has_value()) << "the program did not end on the signal";
  ASSERT_TRUE(WIFEXITED(*Status)) << "ended by signal " << (WIFSIGNALED(*Status) ? WTERMSIG(*Status) : 0);
  EXPECT_EQ(WEXITSTATUS(*Status), 0);
}

std::string ModalStopName(const ::testing::TestParamInfo<std::tuple<TModalMoment, int>>& AInfo) {
  const TModalMoment Moment = std::get<0>(AInfo.param);
  return std::string(Moment == mmHelpBox ? "HelpBox" : Moment == mmNoAnswerBox ? "NoAnswerBox" : "PreviewWindow") +
         (std::get<1>(AInfo.param) == SIGTERM ? "Sigterm" : "Sigint");
}

INSTANTIATE_TEST_SUITE_P(Moments, TavrelClientModalStopTest,
                         ::testing::Combine(::testing::Values(mmHelpBox, mmNoAnswerBox, mmPreviewWindow),
                                            ::testing::Values(SIGTERM, SIGINT)),
                         ModalStopName);

// The program runs once per user and display, and its quit item ends it as a
// stop signal does.
using TavrelClientInstanceTest = ProgramWindowTest;

TDemoScenario NoJobs() {
  TDemoScenario S = TDemoScenario::Sample();
  S.Jobs.clear();
  S.Messages.clear();
  return S;
}

// The later start ends with 0, and the running program's window comes.
void ExpectHandedOver(TClientProcess& ALater, pid_t ARunning) {
  const std::optional<int> Status = ALater.WaitForExit(60s);
  ASSERT_TRUE(Status.has_value()) << "the later start kept running";
  ASSERT_TRUE(WIFEXITED(*Status));
  EXPECT_EQ(WEXITSTATUS(*Status), 0);
  EXPECT_TRUE(WaitUntil([&] { return !ShownSideWindows(ARunning).empty(); }, 30s))
      << "the running program's window did not come";
}

// A second start shows the running program's window and ends; its switches
// touch neither the running program's connection nor its files.
TEST_F(TavrelClientInstanceTest, ASecondStartShowsTheRunningWindowAndEnds) {
  ASSERT_TRUE(Serve(NoJobs())) << ServeError;
  const auto First = StartProgram({ServerSwitch()});
  ASSERT_TRUE(Server->Server().WaitForCommand(cmdGetPrintJobList, 30s).has_value()) << "the program did not connect";
  ASSERT_TRUE(WaitForFileText(SettingsFile(), "server address=" + Address, 10s));
  ASSERT_TRUE(WaitForFileText(LogFile(), "STARTED TavrelClient", 10s));
  // Nothing is pending, so the window stays parked.
  EXPECT_TRUE(ShownSideWindows(First->Pid()).empty());

  const auto Second = StartProgram({"-server:10.99.99.99", "-language:fr"});
  ExpectHandedOver(*Second, First->Pid());

  ASSERT_TRUE(First->Running());
  EXPECT_EQ(Server->Server().KeyExchangeCount(), 1u);
  const std::string Settings = ReadWholeFile(SettingsFile());
  EXPECT_TRUE(Contains(Settings, "server address=" + Address)) << Settings;
  EXPECT_FALSE(Contains(Settings, "language=fr")) << Settings;
  // The second start, which has ended, wrote nothing into the running one's log.
  EXPECT_EQ(CountOf(ReadWholeFile(LogFile()), "STARTED TavrelClient"), 1u) << ReadWholeFile(LogFile());
}

// The descriptors of a process, by number.
std::vector<int> OpenDescriptors(pid_t APid) {
  std::vector<int> Result;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc/" + std::to_string(APid) + "/fd"))
    Result.push_back(std::atoi(Entry.path().filename().c_str()));
  return Result;
}

// A connection to the program's instance socket that sends nothing; -1 when
// the socket no longer takes connections.
int IdleConnection(const std::string& APath) {
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  APath.copy(Address.sun_path, sizeof Address.sun_path - 1);
  const auto Deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    const int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Fd < 0) return -1;
    if (connect(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0) return Fd;
    const int Error = errno;
    close(Fd);
    // A full queue of connections waiting to be taken is tried again.
    if (Error != EAGAIN || std::chrono::steady_clock::now() >= Deadline) return -1;
    std::this_thread::sleep_for(10ms);
  }
}

// A folder of the test's own under /tmp, short enough for a socket's path (as
// a runtime folder or a temporary folder), removed with its content when the
// test ends.
class TShortFolder {
public:
  TShortFolder() : FPath(MakeTempHome("/tmp/TavrelClientTest")) {}
  ~TShortFolder() { std::filesystem::remove_all(FPath); }
  TShortFolder(const TShortFolder&) = delete;
  TShortFolder& operator=(const TShortFolder&) = delete;
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

// The program's instance socket somewhere under AFolder; empty when none is there.
std::string FindInstanceSocket(const std::string& AFolder) {
  std::error_code Error;
  for (auto Entry = std::filesystem::recursive_directory_iterator(AFolder, Error);
       !Error && Entry != std::filesystem::recursive_directory_iterator(); Entry.increment(Error))
    if (Entry->is_socket() && Contains(Entry->path().filename().string(), "TavrelClient-")) return Entry->path();
  return {};
}

// Connections to the instance socket that never send a request, more than the
// program has descriptors left for, do not stop it from listening: a later
// start still shows its window and ends.
TEST_F(TavrelClientInstanceTest, IdleConnectionsLeaveItListening) {
  ASSERT_TRUE(Serve(NoJobs())) << ServeError;
  const TShortFolder Runtime;
  const std::vector<std::string> Environment{"XDG_RUNTIME_DIR=" + Runtime.Path()};
  const auto First = StartProgram({ServerSwitch()}, Environment);
  ASSERT_TRUE(Server->Server().WaitForCommand(cmdGetPrintJobList, 30s).has_value()) << "the program did not connect";
  const std::string Socket = FindInstanceSocket(Runtime.Path());
  ASSERT_FALSE(Socket.empty()) << "no instance socket in " << Runtime.Path();

  // Room for 32 more descriptors keeps the test quick: a new descriptor takes
  // the lowest free number, and none may reach the limit.
  const std::vector<int> Descriptors = OpenDescriptors(First->Pid());
  rlimit Limit{};
  ASSERT_EQ(prlimit(First->Pid(), RLIMIT_NOFILE, nullptr, &Limit), 0) << std::strerror(errno);
  rlim_t Below = 0;
  for (int Free = 0; Free < 32; ++Below)
    if (std::find(Descriptors.begin(), Descriptors.end(), static_cast<int>(Below)) == Descriptors.end()) ++Free;
  Limit.rlim_cur = Below;
  ASSERT_EQ(prlimit(First->Pid(), RLIMIT_NOFILE, &Limit, nullptr), 0) << std::strerror(errno);

  std::vector<int> Idle;
  for (int Fd; Idle.size() < 200 && (Fd = IdleConnection(Socket)) >= 0;) Idle.push_back(Fd);
  EXPECT_EQ(Idle.size(), 200u) << "the socket stopped taking connections";

  const auto Second = StartProgram({}, Environment);
  const std::optional<int> Status = Second->WaitForExit(60s);
  for (const int Fd : Idle) close(Fd);
  ASSERT_TRUE(Status.has_value()) << "the second start did not end";
  ASSERT_TRUE(WIFEXITED(*Status));
  EXPECT_EQ(WEXITSTATUS(*Status), 0);
  EXPECT_TRUE(WaitUntil([&] { return !ShownSideWindows(First->Pid()).empty(); }, 30s))
      << "the running program's window did not come";
}

// Without a session's runtime folder the socket lies in the temporary
// folder, whose cleaner may remove it while the program runs: the program
// makes it anew, and a later start still shows its window and ends.
TEST_F(TavrelClientInstanceTest, ALaterStartIsAnsweredAfterTheSocketWasRemoved) {
  ASSERT_TRUE(Serve(NoJobs())) << ServeError;
  const TShortFolder Temporary;
  const std::vector<std::string> Environment{"XDG_RUNTIME_DIR=", "TMPDIR=" + Temporary.Path()};
  const auto First = StartProgram({ServerSwitch()}, Environment);
  ASSERT_TRUE(Server->Server().WaitForCommand(cmdGetPrintJobList, 30s).has_value()) << "the program did not connect";
  const std::string Socket = FindInstanceSocket(Temporary.Path());
  ASSERT_FALSE(Socket.empty()) << "no instance socket in " << Temporary.Path();
  ASSERT_TRUE(std::filesystem::remove(Socket));

  const auto Second = StartProgram({}, Environment);
  ExpectHandedOver(*Second, First->Pid());
  EXPECT_EQ(Server->Server().KeyExchangeCount(), 1u);
}

// Where the instance's files lie, or what is left of them, does not let a
// second program run: a runtime folder too long for a socket's address, and a
// lock file removed by a cleaner while the socket stays and answers.
TEST_F(TavrelClientInstanceTest, OneProgramRunsWhateverItsRuntimeFolder) {
  struct TCase {
    const char* Name;
    bool LongFolder;
    bool LockFileRemoved;
  };
  const TCase Cases[] = {
      {"a runtime folder of 180 characters", true, false},
      {"the lock file removed", false, true},
  };
  ASSERT_TRUE(Serve(NoJobs())) << ServeError;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TShortFolder Base;
    std::string Runtime = Base.Path();
    while (Case.LongFolder && Runtime.size() < 180) Runtime += "/runtime-folder-of-a-long-name";
    std::filesystem::create_directories(Runtime);
    std::filesystem::permissions(Runtime, std::filesystem::perms::owner_all);
    const std::vector<std::string> Environment{"XDG_RUNTIME_DIR=" + Runtime};
    const std::size_t Exchanges = Server->Server().KeyExchangeCount();
    const auto First = StartProgram({ServerSwitch()}, Environment);
    ASSERT_TRUE(Server->Server().WaitForKeyExchanges(Exchanges + 1, 30s)) << "the program did not connect";
    if (Case.LockFileRemoved) {
      const std::string Socket = FindInstanceSocket(Runtime);
      ASSERT_FALSE(Socket.empty()) << "no instance socket in " << Runtime;
      ASSERT_TRUE(std::filesystem::remove(Socket + ".lock"));
    }

    const auto Second = StartProgram({}, Environment);
    ExpectHandedOver(*Second, First->Pid());
    EXPECT_EQ(Server->Server().KeyExchangeCount(), Exchanges + 1);
    EXPECT_FALSE(Contains(ReadWholeFile(LogFile()), "cannot make sure that only one instance runs"))
        << ReadWholeFile(LogFile());
  }
}

// Two spellings of one display are one display: the second start hands over.
TEST_F(TavrelClientInstanceTest, TwoSpellingsOfOneDisplayRunOneProgram) {
  const std::string Display = std::getenv("DISPLAY");
  if (Display.empty() || Display.front() != ':' || Contains(Display, "."))
    GTEST_SKIP() << "the display " << Display << " is not of the form :N";
  ASSERT_TRUE(Serve(NoJobs())) << ServeError;
  const TShortFolder Runtime;
  const auto First = StartProgram({ServerSwitch()}, {"XDG_RUNTIME_DIR=" + Runtime.Path()});
  ASSERT_TRUE(Server->Server().WaitForCommand(cmdGetPrintJobList, 30s).has_value()) << "the program did not connect";

  const auto Second =
      StartProgram({ServerSwitch()}, {"XDG_RUNTIME_DIR=" + Runtime.Path(), "DISPLAY=unix" + Display + ".0"});
  ExpectHandedOver(*Second, First->Pid());
  EXPECT_EQ(Server->Server().KeyExchangeCount(), 1u);
}

// A program that was killed leaves its socket behind; the next start runs.
TEST_F(TavrelClientInstanceTest, AStartAfterAKilledProgramRuns) {
  ASSERT_TRUE(Serve(NoJobs())) << ServeError;
  auto First = StartProgram({ServerSwitch()});
  ASSERT_TRUE(Server->Server().WaitForKeyExchanges(1, 30s)) << "the program did not connect";
  First->Signal(SIGKILL);
  ASSERT_TRUE(First->WaitForExit(30s).has_value());

  const auto Next = StartProgram({ServerSwitch()});
  EXPECT_TRUE(Server->Server().WaitForKeyExchanges(2, 30s)) << "the next start did not connect";
  EXPECT_TRUE(Next->Running());
}

// Ctrl+Q is the shortcut of the quit item, which the tray menu holds where
// there is a tray; it ends the program through the same release as SIGTERM.
TEST_F(TavrelClientInstanceTest, TheQuitItemEndsTheProgramInOrder) {
  ASSERT_TRUE(Serve(TDemoScenario::Sample())) << ServeError;
  const auto Client = StartProgram({ServerSwitch()});
  std::vector<std::string> Windows;
  ASSERT_TRUE(WaitUntil([&] { return !(Windows = ShownSideWindows(Client->Pid())).empty(); }, 30s))
      << "the window did not slide in";
  ASSERT_TRUE(WaitForFileText(LogFile(), "successfully established", 10s)) << ReadWholeFile(LogFile());

  // The side window does not take the keyboard when it slides in, so it is
  // given the focus first.
  Shell("xdotool windowfocus --sync " + Windows.front() + " key ctrl+q");
  ExpectOrderlyEnd(*Client, "its quit item");
}

}  // namespace
