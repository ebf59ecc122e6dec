// The real program with a long job list: the demo business server holds N
// pending jobs, the program (on the X display this tool runs under) connects,
// slides in and lists them; the list is scrolled with the mouse wheel; then
// the program is asked to end with SIGTERM. Reported: the longest stretches,
// from the connection on, in which the window's thread did not return to its
// event loop (from strace's record of that thread's poll calls; strace must be
// installed, its own cost is counted), how long after the last notch the
// window thread first waited idle, the program's peak and final resident
// memory, and how long it took to end after SIGTERM.
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/JobListProgram [jobs] [seconds] [program]
//     [--notches=N] [--delay=MS]
// where seconds bounds the wait for the details requests, program is another
// build of the client to measure (this build's by default), and the wheel
// turns N notches down and N up, MS apart (30 and 50 by default).
// The program's port is fixed at 10049, which must be free.
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BusinessServerInterface.h"
#include "ClientProcess.h"
#include "DemoServer.h"

using namespace tavrel;
using namespace std::chrono_literals;

namespace {

std::size_t StatusKiB(pid_t APid, const std::string& AField) {
  std::ifstream Status("/proc/" + std::to_string(APid) + "/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind(AField + ":", 0) == 0) return std::stoul(Line.substr(AField.size() + 1));
  return 0;
}

// The gaps between one poll's return and the next poll's start, in seconds,
// longest first, from wall-clock time AFrom up to ATo; strace -ttt -T writes
// each call's start and duration.
std::vector<double> BusyStretches(const std::string& ATrace, double AFrom, double ATo = 1e300) {
  std::ifstream Trace(ATrace);
  std::vector<double> Result;
  std::string Line;
  double LastEnd = -1;
  while (std::getline(Trace, Line)) {
    if (Line.find("poll(") == std::string::npos) continue;
    const double Start = std::atof(Line.c_str());
    if (Start < AFrom) continue;
    if (Start > ATo) break;
    const auto Open = Line.rfind('<');
    const double Duration = Open == std::string::npos ? 0 : std::atof(Line.c_str() + Open + 1);
    if (LastEnd >= 0) Result.push_back(Start - LastEnd);
    LastEnd = Start + Duration;
  }
  std::sort(Result.rbegin(), Result.rend());
  return Result;
}

void Shell(const std::string& ACommand) {
  if (std::system((ACommand + " >/dev/null 2>&1").c_str()) != 0) std::cerr << "failed: " << ACommand << "\n";
}

// The first time, from AFrom on, that the thread waited in poll for at least
// AIdle seconds: it had caught up with what was queued.
double IdleFrom(const std::string& ATrace, double AFrom, double AIdle) {
  std::ifstream Trace(ATrace);
  std::string Line;
  while (std::getline(Trace, Line)) {
    if (Line.find("poll(") == std::string::npos) continue;
    const double Start = std::atof(Line.c_str());
    const auto Open = Line.rfind('<');
    const double Duration = Open == std::string::npos ? 0 : std::atof(Line.c_str() + Open + 1);
    if (Start + Duration >= AFrom && Duration >= AIdle) return std::max(Start, AFrom);
  }
  return -1;
}

double WallClock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<std::string> Positional;
  int Notches = 30, DelayMs = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string Arg = argv[i];
    if (Arg.rfind("--notches=", 0) == 0) Notches = std::atoi(Arg.c_str() + 10);
    else if (Arg.rfind("--delay=", 0) == 0) DelayMs = std::atoi(Arg.c_str() + 8);
    else Positional.push_back(Arg);
  }
  const int Jobs = Positional.size() > 0 ? std::atoi(Positional[0].c_str()) : 10000;
  const int Seconds = Positional.size() > 1 ? std::atoi(Positional[1].c_str()) : 20;
  const std::string Program = Positional.size() > 2 ? Positional[2] : TAVREL_CLIENT_PROGRAM;
  if (!std::getenv("DISPLAY")) {
    std::cerr << "no X display: run this under xvfb-run\n";
    return 2;
  }
  TDemoScenario Scenario = TDemoScenario::Sample();
  Scenario.Messages.clear();
  Scenario.Jobs.clear();
  for (int i = 0; i < Jobs; ++i)
    Scenario.Jobs.push_back({100000 + i, 0, u"Quarterly report " + std::u16string(1, u'A' + i % 26) + u".docx",
                             u"Floor 2", u"waiting", u"12.12.2026 09:14", u"1.20 EUR", u"A4 x 12"});
  TDemoServer Server(10049, Scenario);

  const std::string Home = MakeTempHome(std::filesystem::temp_directory_path().string() + "/JobListProgram");
  const std::string Trace = Home + "/poll.trace";
  TClientProcess Client(Program, {"-server:127.0.0.1"}, {"HOME=" + Home, "QT_QPA_PLATFORM=xcb"});
  TClientProcess Tracer("/usr/bin/strace",
                        {"-ttt", "-T", "-e", "trace=poll,ppoll", "-o", Trace, "-p", std::to_string(Client.Pid())}, {});

  // From the connection on the program is running its event loop: its
  // start-up before does not count.
  if (!Server.Server().WaitForKeyExchanges(1, 60s)) {
    std::cerr << "the program did not connect\n";
    return 1;
  }
  const double Connected = WallClock();
  // The details of every job requested, then the window slid in and rebuilt.
  const auto Start = std::chrono::steady_clock::now();
  std::size_t Seen = 0, Requested = 0;
  const auto AllRequested = [&] {
    const std::vector<TTestServerMessage> New = Server.Server().MessagesFrom(Seen);
    for (const TTestServerMessage& M : New) Requested += M.Header.Command == cmdGetPrintJobDetails;
    Seen += New.size();
    return Requested >= static_cast<std::size_t>(Jobs);
  };
  const bool AllArrived = Server.Server().WaitFor(AllRequested, std::chrono::seconds(Seconds));
  const double RequestedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  std::this_thread::sleep_for(5s);
  // Down the list and back with the wheel, over the middle of the list.
  const std::string Turns = " --repeat " + std::to_string(Notches) + " --delay " + std::to_string(DelayMs);
  const double WheelStart = WallClock();
  Shell("xdotool mousemove 1050 400 click" + Turns + " 5 click" + Turns + " 4");
  const double WheelEnd = WallClock();
  std::this_thread::sleep_for(2s);

  const std::size_t PeakKiB = StatusKiB(Client.Pid(), "VmHWM");
  const std::size_t RssKiB = StatusKiB(Client.Pid(), "VmRSS");
  const auto Term = std::chrono::steady_clock::now();
  Client.Signal(SIGTERM);
  const std::optional<int> Status = Client.WaitForExit(60s);
  const double EndAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - Term).count();
  Tracer.WaitForExit(10s);

  const std::vector<double> Stretches = BusyStretches(Trace, Connected);
  const double Idle = IdleFrom(Trace, WheelEnd, 0.1);
  std::printf("jobs %d: details of %s jobs requested after %.1f s\n", Jobs, AllArrived ? "all" : "not all",
              RequestedAfter);
  std::printf("window thread from the connection on: %zu event-loop passes, longest busy stretches (ms):",
              Stretches.size());
  for (std::size_t i = 0; i < std::min<std::size_t>(5, Stretches.size()); ++i)
    std::printf(" %.0f", Stretches[i] * 1000);
  if (Idle < 0) {
    std::printf("\nafter the last of %d notches down and up the window thread was never idle", Notches);
  } else {
    const std::vector<double> Wheel = BusyStretches(Trace, WheelStart, Idle);
    std::printf("\n%d notches down and up in %.1f s: the window thread was idle %.2f s after the last, its longest "
                "busy stretch from the first on %.0f ms",
                Notches, WheelEnd - WheelStart, Idle - WheelEnd, Wheel.empty() ? 0.0 : Wheel.front() * 1000);
  }
  std::printf("\nresident memory: peak %.0f MiB, at the end %.0f MiB\n", PeakKiB / 1024.0, RssKiB / 1024.0);
  const std::string Ending = !Status                ? "still running"
                            : WIFEXITED(*Status) ? "ended, exit code " + std::to_string(WEXITSTATUS(*Status))
                                                 : "killed";
  std::printf("SIGTERM: %s after %.2f s\n", Ending.c_str(), EndAfter);
  std::fflush(stdout);
  std::filesystem::remove_all(Home);
  return Status ? 0 : 1;
}
