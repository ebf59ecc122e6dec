#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavrel {

// The client program (or another program the end-to-end tests need) run as a
// child process: its own HOME, the rest of the environment inherited (DISPLAY
// among it). The destructor kills a child that is still running and reaps it.
class TClientProcess {
public:
  // Starts AProgram (a path, or a name looked up in PATH) with AArgs;
  // AEnvironment entries ("NAME=value") replace inherited ones of the same
  // name. Raises std::runtime_error when the program cannot be started.
  TClientProcess(const std::string& AProgram, const std::vector<std::string>& AArgs,
                 const std::vector<std::string>& AEnvironment);
  ~TClientProcess();

  TClientProcess(const TClientProcess&) = delete;
  TClientProcess& operator=(const TClientProcess&) = delete;

  pid_t Pid() const { return FPid; }
  bool Running();
  void Signal(int ASignal);
  // The wait status once the child has ended, or nothing when ATimeout passed first.
  std::optional<int> WaitForExit(std::chrono::milliseconds ATimeout);

private:
  pid_t FPid = -1;
  std::optional<int> FStatus;
};

// A fresh folder under AParent (created when missing) for a throw-away HOME.
std::string MakeTempHome(const std::string& AParent);
// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& AFileName);

inline bool Contains(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

// Looks at ACondition every 50 ms, as often as a program's files and windows
// are worth reading, until it holds; false when ATimeout passes first.
template <typename TCondition>
bool WaitUntil(TCondition ACondition, std::chrono::milliseconds ATimeout) {
  const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace tavrel
