#include "ProgramSeat.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrel {

namespace {

using namespace std::chrono_literals;

// An X server is up in a second or two, even on a loaded machine; the
// deadline only keeps one that hangs from holding the test.
constexpr auto cXServerStart = 60s;

// Reads the display number that the X server writes to AHandle once it takes
// connections; raises when it ends or stays silent first.
int ReadDisplayNumber(int AHandle, TClientProcess& AXServer) {
  std::string Text;
  const auto Deadline = std::chrono::steady_clock::now() + cXServerStart;
  while (Text.find('\n') == std::string::npos) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left <= 0ms) throw std::runtime_error("Xvfb named no display within 60 s");
    pollfd Entry{AHandle, POLLIN, 0};
    const int Ready = ::poll(&Entry, 1, static_cast<int>(Left.count()));
    if (Ready < 0 && errno != EINTR) throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
    if (Ready <= 0) continue;
    char Buffer[32];
    const ssize_t Count = ::read(AHandle, Buffer, sizeof Buffer);
    if (Count < 0 && errno == EINTR) continue;
    if (Count <= 0) {
      const auto Status = AXServer.WaitForExit(5s);
      throw std::runtime_error("Xvfb ended without naming a display (wait status " +
                               (Status ? std::to_string(*Status) : std::string("unknown")) + ")");
    }
    Text.append(Buffer, static_cast<std::size_t>(Count));
  }
  return std::atoi(Text.c_str());
}

}  // namespace

TProgramSeat::TProgramSeat() {
  int Pipe[2];
  if (::pipe2(Pipe, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
  // The X server inherits the writing end; nothing else is started meanwhile.
  ::fcntl(Pipe[1], F_SETFD, 0);
  try {
    FXServer = std::make_unique<TClientProcess>(
        "Xvfb",
        std::vector<std::string>{"-displayfd", std::to_string(Pipe[1]), "-screen", "0", "1280x800x24",
                                 // By default the display resets whenever its last client leaves, and
                                 // a program or xdotool that connects during the reset is refused.
                                 "-noreset", "-nolisten", "tcp"},
        std::vector<std::string>{});
  } catch (...) {
    ::close(Pipe[0]);
    ::close(Pipe[1]);
    throw;
  }
  ::close(Pipe[1]);
  int Number = -1;
  try {
    Number = ReadDisplayNumber(Pipe[0], *FXServer);
  } catch (...) {
    ::close(Pipe[0]);
    throw;
  }
  ::close(Pipe[0]);
  // Appended rather than joined to a literal: that draws a false -Wrestrict
  // from GCC 12 at -O3, and warnings are errors.
  FDisplay = std::to_string(Number);
  FDisplay.insert(FDisplay.begin(), ':');
  const int Host = Number + 2;
  FServerAddress = "127.0.";
  FServerAddress += std::to_string(Host / 256);
  FServerAddress += '.';
  FServerAddress += std::to_string(Host % 256);
  ::setenv("DISPLAY", FDisplay.c_str(), 1);
}

TProgramSeat::~TProgramSeat() {
  FXServer->Signal(SIGTERM);
  FXServer->WaitForExit(10s);
}

const TProgramSeat& ProgramSeat() {
  static const TProgramSeat Seat;
  return Seat;
}

}  // namespace tavrel
