// The real program against the demo business server on an X display: it
// connects, keeps its log and settings in its HOME, and ends cleanly on
// SIGTERM. The program's port is fixed at 10049, so this test binds it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "BusinessServerInterface.h"
#include "ClientProcess.h"
#include "DemoServer.h"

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

bool Contains(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

// Waits until the file holds APart; false when the deadline passes first.
bool WaitForFileText(const std::string& AFileName, const std::string& APart,
                     std::chrono::milliseconds ATimeout) {
  const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
  while (!Contains(ReadWholeFile(AFileName), APart)) {
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Each stop signal ends the event loop, so the program's end runs in order.
class TavrelClientTest : public ::testing::TestWithParam<int> {
protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display: run this test under xvfb-run";
    try {
      Server = std::make_unique<TDemoServer>(10049, TDemoScenario::Sample());
    } catch (const std::runtime_error& E) {
      GTEST_SKIP() << "port 10049 on 127.0.0.1 is taken, so the program cannot be served: "
                   << E.what();
    }
    const char* Parent = std::getenv("HOME");
    Home = MakeTempHome(std::string(Parent ? Parent : "/tmp") + "/TavrelClientTest");
  }

  std::unique_ptr<TDemoServer> Server;
  std::string Home;
};

TEST_P(TavrelClientTest, ConnectsKeepsItsFilesAndEndsCleanlyOnASignal) {
  TClientProcess Client(TAVREL_CLIENT_PROGRAM, {"-server:127.0.0.1", "-language:de"},
                        {"HOME=" + Home, "QT_QPA_PLATFORM=xcb"});

  // Connected, and the manager's first refresh reached the server.
  ASSERT_TRUE(Server->Server().WaitForKeyExchanges(1, 30s)) << "the program did not connect";
  EXPECT_TRUE(Server->Server().WaitForCommand(cmdGetCustomerInfo, 20s).has_value());
  EXPECT_TRUE(Server->Server().WaitForCommand(cmdGetPrintJobList, 20s).has_value());
  EXPECT_TRUE(Server->Server().WaitForCommand(cmdGetPrintJobDetails, 20s).has_value());

  const std::string Settings = Home + "/tavrel/ini/tavrelclient.ini";
  const std::string Log = Home + "/tavrel/log/TavrelClient.log";
  EXPECT_TRUE(WaitForFileText(Settings, "server address=127.0.0.1", 10s)) << ReadWholeFile(Settings);
  EXPECT_TRUE(WaitForFileText(Settings, "language=de", 10s)) << ReadWholeFile(Settings);
  EXPECT_TRUE(WaitForFileText(Log, "STARTED TavrelClient", 10s)) << ReadWholeFile(Log);
  EXPECT_TRUE(WaitForFileText(Log, "successfully established", 10s)) << ReadWholeFile(Log);
  ASSERT_TRUE(Client.Running());

  Client.Signal(GetParam());
  const std::optional<int> Status = Client.WaitForExit(30s);
  ASSERT_TRUE(Status.has_value()) << "the program did not end on the signal";
  ASSERT_TRUE(WIFEXITED(*Status)) << "ended by signal " << (WIFSIGNALED(*Status) ? WTERMSIG(*Status) : 0);
  EXPECT_EQ(WEXITSTATUS(*Status), 0);
  // The log manager was released last and wrote its closing line.
  EXPECT_TRUE(Contains(ReadWholeFile(Log), "STOPPED TavrelClient")) << ReadWholeFile(Log);
}

INSTANTIATE_TEST_SUITE_P(Signals, TavrelClientTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& Info) {
                           return std::string(Info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

// The help switch shows the list of switches and, once the box is closed,
// ends the program before it connects or touches its settings.
TEST(TavrelClientHelpTest, ShowsTheSwitchesAndEndsWithoutConnecting) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display: run this test under xvfb-run";
  if (Shell("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  const char* Parent = std::getenv("HOME");
  const std::string Home = MakeTempHome(std::string(Parent ? Parent : "/tmp") + "/TavrelClientTest");
  TClientProcess Client(TAVREL_CLIENT_PROGRAM, {"-HelpMe", "-server:127.0.0.1"},
                        {"HOME=" + Home, "QT_QPA_PLATFORM=xcb"});

  const std::string Search = "xdotool search --onlyvisible --pid " + std::to_string(Client.Pid());
  const auto Deadline = std::chrono::steady_clock::now() + 30s;
  std::string Windows;
  while ((Windows = Shell(Search)).empty() && Client.Running() && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(Windows.empty()) << "no message box appeared";
  EXPECT_TRUE(Contains(Shell("xdotool getwindowname " + Windows.substr(0, Windows.find('\n'))),
                       "Tavrel Vendrix Client"));
  ASSERT_TRUE(Client.Running()) << "the program ended before the box was closed";

  Shell("xdotool windowfocus --sync " + Windows.substr(0, Windows.find('\n')) + " key Return");
  const std::optional<int> Status = Client.WaitForExit(30s);
  ASSERT_TRUE(Status.has_value()) << "the program did not end after the help";
  ASSERT_TRUE(WIFEXITED(*Status));
  EXPECT_EQ(WEXITSTATUS(*Status), 0);
  EXPECT_FALSE(std::filesystem::exists(Home + "/tavrel/ini/tavrelclient.ini"))
      << "the settings were read although the program was only to show its switches";
}

}  // namespace
