/*
 * Runs a helper program as a child process for the end-to-end tests and tracks it until it is
 * reaped. The constructor merges the environment and spawns the child. Running polls waitpid
 * without blocking and caches the status once the child is reaped. Signal, WaitForExit and the
 * destructor all go through Running. Two free helpers make a scratch HOME folder and read a file
 * whole.
 */
#include "ClientProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tavrel {

TClientProcess::TClientProcess(const std::string& AProgram, const std::vector<std::string>& AArgs,
                               const std::vector<std::string>& AEnvironment) {
  std::vector<std::string> Environment;
  for (char** Entry = environ; *Entry; ++Entry) {
    const std::string Text(*Entry);
    const std::string Name = Text.substr(0, Text.find('='));
    bool Replaced = false;
    // An override matches on the text before '=', so HOME=/tmp/h drops an inherited HOME=/home/u;
    // an entry without '=' is compared as a whole.
    for (const std::string& Own : AEnvironment) Replaced = Replaced || Own.substr(0, Own.find('=')) == Name;
    if (!Replaced) Environment.push_back(Text);
  }
  Environment.insert(Environment.end(), AEnvironment.begin(), AEnvironment.end());

  std::vector<std::string> Args = {AProgram};
  Args.insert(Args.end(), AArgs.begin(), AArgs.end());
  std::vector<char*> Argv, Envp;
  // Argv and Envp point into Args and Environment, which must stay alive and unresized until
  // posix_spawnp returns.
  for (std::string& Arg : Args) Argv.push_back(Arg.data());
  Argv.push_back(nullptr);
  for (std::string& Entry : Environment) Envp.push_back(Entry.data());
  Envp.push_back(nullptr);

  const int Error = posix_spawnp(&FPid, AProgram.c_str(), nullptr, nullptr, Argv.data(), Envp.data());
  // posix_spawnp returns its error number instead of setting errno.
  if (Error != 0) throw std::runtime_error("cannot start " + AProgram + ": " + std::strerror(Error));
}

TClientProcess::~TClientProcess() {
  if (Running()) {
    ::kill(FPid, SIGKILL);
    WaitForExit(std::chrono::seconds(10));
  }
}

bool TClientProcess::Running() {
  // A reaped child cannot be waited for again, so the cached status answers every later call.
  if (FStatus) return false;
  int Status = 0;
  const pid_t Result = ::waitpid(FPid, &Status, WNOHANG);
  if (Result == FPid) FStatus = Status;
  return !FStatus && Result == 0;
}

void TClientProcess::Signal(int ASignal) {
  if (Running()) ::kill(FPid, ASignal);
}

std::optional<int> TClientProcess::WaitForExit(std::chrono::milliseconds ATimeout) {
  const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
  while (Running() && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return FStatus;
}

std::string MakeTempHome(const std::string& AParent) {
  std::filesystem::create_directories(AParent);
  std::string Pattern = AParent + "/home-XXXXXX";
  if (!::mkdtemp(Pattern.data())) throw std::runtime_error("cannot create a folder in " + AParent);
  return Pattern;
}

std::string ReadWholeFile(const std::string& AFileName) {
  std::ifstream File(AFileName, std::ios::binary);
  std::ostringstream Content;
  Content << File.rdbuf();
  return Content.str();
}

}  // namespace tavrel
