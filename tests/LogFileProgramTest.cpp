// The real program against the demo business server on an X display while
// something that is no regular file stands where its log file or its error
// file goes: a pipe that nobody reads, a pipe whose reader has stopped, a
// folder. Such a file counts as one that cannot be written; the program
// connects, answers its job list and ends on SIGTERM as always. Each case
// has an X display and a server address of its own (ProgramSeat).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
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

enum class TStandIn {
  None,         // nothing: the file is created as usual
  Pipe,         // a named pipe that only its owner may write and nobody reads
  StalledPipe,  // a named pipe held open by a reader that has stopped reading: it is full
  Folder,
};

struct TCase {
  const char* Name;
  TStandIn LogFile;
  TStandIn ErrorFile;
};

void PrintTo(const TCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

// Puts AStandIn at APath; the open descriptor of a stalled pipe is returned
// (-1 otherwise) and must stay open while the program runs.
int Place(TStandIn AStandIn, const std::string& APath) {
  switch (AStandIn) {
    case TStandIn::None: return -1;
    case TStandIn::Folder:
      std::filesystem::create_directories(APath);
      return -1;
    case TStandIn::Pipe:
    case TStandIn::StalledPipe: break;
  }
  if (::mkfifo(APath.c_str(), 0200) != 0) throw std::runtime_error("mkfifo " + APath + " failed");
  if (AStandIn == TStandIn::Pipe) return -1;
  // Opened for reading and writing, so the open does not wait for a peer;
  // filled until a write would wait.
  const int Handle = ::open(APath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (Handle < 0) throw std::runtime_error("cannot open " + APath);
  const std::string Block(4096, 'x');
  while (::write(Handle, Block.data(), Block.size()) > 0) {
  }
  return Handle;
}

class LogFileProgramTest : public ::testing::TestWithParam<TCase> {
protected:
  void SetUp() override {
    Address = ProgramSeat().ServerAddress();
    const char* Parent = std::getenv("HOME");
    Home = MakeTempHome(std::string(Parent ? Parent : "/tmp") + "/LogFileProgramTest");
  }
  void TearDown() override {
    for (int Handle : Held)
      if (Handle >= 0) ::close(Handle);
  }

  std::string LogFolder() const { return Home + "/tavrel/log/"; }

  std::string Address;
  std::string Home;
  std::vector<int> Held;
};

TEST_P(LogFileProgramTest, ConnectsAnswersTheJobListAndEndsOnSigterm) {
  const TCase& Case = GetParam();
  std::filesystem::create_directories(LogFolder());
  Held.push_back(Place(Case.LogFile, LogFolder() + "TavrelClient.log"));
  Held.push_back(Place(Case.ErrorFile, LogFolder() + "TavrelClient_ERROR.log"));

  std::unique_ptr<TDemoServer> Server;
  try {
    Server = std::make_unique<TDemoServer>(cBusinessServerPort, TDemoScenario::Sample(), Address);
  } catch (const std::runtime_error& E) {
    FAIL() << "the program cannot be served: " << E.what();
  }
  TClientProcess Client(TAVREL_CLIENT_PROGRAM, {"-server:" + Address}, {"HOME=" + Home, "QT_QPA_PLATFORM=xcb"});

  ASSERT_TRUE(Server->Server().WaitForKeyExchanges(1, 30s)) << "the program did not connect";
  ASSERT_TRUE(Server->Server().WaitForCommand(cmdGetPrintJobList, 20s).has_value());
  ASSERT_TRUE(Server->Server().WaitForCommand(cmdGetPrintJobDetails, 20s).has_value())
      << "the job list was not answered";
  ASSERT_TRUE(Client.Running());

  Client.Signal(SIGTERM);
  // Ends in about a second; the deadline only keeps a hanging program from
  // holding the test.
  const std::optional<int> Status = Client.WaitForExit(20s);
  ASSERT_TRUE(Status.has_value()) << "the program did not end on SIGTERM";
  ASSERT_TRUE(WIFEXITED(*Status)) << "ended by signal " << (WIFSIGNALED(*Status) ? WTERMSIG(*Status) : 0);
  EXPECT_EQ(WEXITSTATUS(*Status), 0);

  // Where the error file could be made, the lines that the log file could
  // not take are there, to the closing line.
  if (Case.ErrorFile == TStandIn::None) {
    const std::string Lines = ReadWholeFile(LogFolder() + "TavrelClient_ERROR.log");
    EXPECT_TRUE(Contains(Lines, "successfully established")) << Lines;
    EXPECT_TRUE(Contains(Lines, "STOPPED TavrelClient")) << Lines;
  }
  // What stood in the files' places is left as it was.
  const auto Kind = [](const std::string& APath) { return std::filesystem::symlink_status(APath).type(); };
  if (Case.LogFile != TStandIn::None) {
    EXPECT_NE(Kind(LogFolder() + "TavrelClient.log"), std::filesystem::file_type::regular);
  }
  if (Case.ErrorFile != TStandIn::None) {
    EXPECT_NE(Kind(LogFolder() + "TavrelClient_ERROR.log"), std::filesystem::file_type::regular);
  }
}

INSTANTIATE_TEST_SUITE_P(
    StandIns, LogFileProgramTest,
    ::testing::Values(TCase{"LogFileAPipeNobodyReads", TStandIn::Pipe, TStandIn::None},
                      TCase{"LogFileAStalledPipe", TStandIn::StalledPipe, TStandIn::None},
                      TCase{"LogFileAFolder", TStandIn::Folder, TStandIn::None},
                      TCase{"BothStalledPipes", TStandIn::StalledPipe, TStandIn::StalledPipe},
                      TCase{"LogFileAFolderErrorFileAPipeNobodyReads", TStandIn::Folder, TStandIn::Pipe},
                      TCase{"LogFileAStalledPipeErrorFileAFolder", TStandIn::StalledPipe, TStandIn::Folder}),
    [](const ::testing::TestParamInfo<TCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
