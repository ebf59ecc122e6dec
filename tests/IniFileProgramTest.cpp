// The real program, offscreen, against the demo business server while
// something that is no regular file stands where a settings file goes: a pipe
// that nobody writes, a link to /dev/zero. Such a file counts as one that
// cannot be read: for "logging.ini" one line says why and the defaults hold,
// for "tavrelclient.ini" the program reports that it cannot start. Either
// way nothing waits on it, and SIGTERM ends the program. It runs in a network
// namespace of its own where it can make one, as the program's port is fixed
// at 10049.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "BusinessServerInterface.h"
#include "ClientProcess.h"
#include "DemoServer.h"
#include "Loopback.h"

using namespace tavrel;
using namespace std::chrono_literals;

namespace {

enum class TStandIn { Pipe, LinkToDevZero };

struct TCase {
  const char* Name;
  const char* File;  // in the per-user ini folder
  TStandIn StandIn;
};

void PrintTo(const TCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

// Moves this process, and the programs it starts from now on, into a network
// namespace of its own with its loopback up; empty, or why it cannot.
std::string OwnNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  if (!test::SetLoopbackUp(true)) return std::string("bringing lo up: ") + std::strerror(errno);
  return "";
}

class IniFileProgramTest : public ::testing::TestWithParam<TCase> {
protected:
  void SetUp() override {
    // Without the right to make one, the shared network serves, unless another has the port.
    const std::string Network = OwnNetwork();
    const char* Parent = std::getenv("HOME");
    Home = MakeTempHome(std::string(Parent ? Parent : "/tmp") + "/IniFileProgramTest");
    try {
      Server = std::make_unique<TDemoServer>(10049, TDemoScenario::Sample());
    } catch (const std::runtime_error& E) {
      FAIL() << "no network namespace of its own (" << Network
             << ") and port 10049 on 127.0.0.1 is taken, so the program cannot be served: " << E.what();
    }
  }

  std::string IniFolder() const { return Home + "/tavrel/ini/"; }
  std::string LogFolder() const { return Home + "/tavrel/log/"; }

  std::string Home;
  std::unique_ptr<TDemoServer> Server;
};

TEST_P(IniFileProgramTest, NothingWaitsOnTheFileAndSigtermEndsTheProgram) {
  const TCase& Case = GetParam();
  const std::string Path = IniFolder() + Case.File;
  std::filesystem::create_directories(IniFolder());
  if (Case.StandIn == TStandIn::Pipe) {
    ASSERT_EQ(::mkfifo(Path.c_str(), 0600), 0) << std::strerror(errno);
  } else {
    std::filesystem::create_symlink("/dev/zero", Path);
  }
  const auto Kind = std::filesystem::symlink_status(Path).type();
  const std::string Runtime = Home + "/runtime";
  std::filesystem::create_directories(Runtime);
  std::filesystem::permissions(Runtime, std::filesystem::perms::owner_all);
  TClientProcess Client(TAVREL_CLIENT_PROGRAM, {},
                        {"HOME=" + Home, "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + Runtime});

  const std::string Reason = "Cannot open \"" + Path + "\": not a regular file";
  const bool Settings = std::string(Case.File) == "tavrelclient.ini";
  if (Settings) {
    // Settings that cannot be read: the program tells why and waits in its
    // box for the user.
    EXPECT_TRUE(WaitUntil([&] { return Contains(ReadWholeFile(LogFolder() + "TavrelClient.log"), Reason); }, 30s))
        << "the program did not tell why it cannot start";
    EXPECT_FALSE(Server->Server().WaitForKeyExchanges(1, 0ms));
  } else {
    ASSERT_TRUE(Server->Server().WaitForKeyExchanges(1, 30s)) << "the program did not connect";
    ASSERT_TRUE(Server->Server().WaitForCommand(cmdGetPrintJobList, 20s).has_value());
    ASSERT_TRUE(Server->Server().WaitForCommand(cmdGetPrintJobDetails, 20s).has_value())
        << "the job list was not answered";
  }
  ASSERT_TRUE(Client.Running());

  Client.Signal(SIGTERM);
  const auto Signalled = std::chrono::steady_clock::now();
  // The deadline only keeps a hanging program from holding the test.
  const std::optional<int> Status = Client.WaitForExit(20s);
  ASSERT_TRUE(Status.has_value()) << "the program did not end on SIGTERM";
  std::cout << "ended " << std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - Signalled).count()
            << " ms after SIGTERM" << std::endl;
  ASSERT_TRUE(WIFEXITED(*Status)) << "ended by signal " << (WIFSIGNALED(*Status) ? WTERMSIG(*Status) : 0);
  EXPECT_EQ(WEXITSTATUS(*Status), Settings ? 1 : 0);

  const std::string Log = ReadWholeFile(LogFolder() + "TavrelClient.log");
  EXPECT_TRUE(Contains(Log, "STOPPED TavrelClient")) << Log;
  if (!Settings) {
    // One line says why, and the defaults held: the log in the per-user folder.
    const std::string Errors = ReadWholeFile(LogFolder() + "TavrelClient_ERROR.log");
    EXPECT_TRUE(Contains(Errors, "|ERR 00000| TLogManager.ReadSettings --> Exception: " + Reason + "\n")) << Errors;
    EXPECT_TRUE(Contains(Log, "successfully established")) << Log;
  }
  // What stood in the file's place is left as it was.
  EXPECT_EQ(std::filesystem::symlink_status(Path).type(), Kind);
}

INSTANTIATE_TEST_SUITE_P(
    SettingsFiles, IniFileProgramTest,
    ::testing::Values(TCase{"LoggingIniPipe", "logging.ini", TStandIn::Pipe},
                      TCase{"LoggingIniLinkToDevZero", "logging.ini", TStandIn::LinkToDevZero},
                      TCase{"ClientIniPipe", "tavrelclient.ini", TStandIn::Pipe},
                      TCase{"ClientIniLinkToDevZero", "tavrelclient.ini", TStandIn::LinkToDevZero}),
    [](const ::testing::TestParamInfo<TCase>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
