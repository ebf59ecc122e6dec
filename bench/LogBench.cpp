// The log writer under load, beside spdlog's file loggers on the same text.
//
// BM_LogMessage: the cost of a log call on the calling thread while the writer
// thread runs.
//
// BM_IdleWriter: how often an idle log writer thread wakes up, over 10 s.
//
// BM_Saturation: N threads log as fast as they can for 5 s; the figures are
// the lines that reach the file per second (until the last one is written),
// the share of calls whose line never reached the file, and the peak resident
// memory. Each run is a fresh process (this program started again with
// --saturate), so that the process-wide log manager starts anew and the peak
// memory is that run's alone. Where spdlog is installed, every iteration also
// runs its two fair references, in turns with the client: the synchronous
// logger (loses nothing, the caller writes) and the asynchronous logger that
// overwrites the oldest queued message when its queue is full (drops, as the
// client does). Its blocking asynchronous logger is left out: it makes the
// callers wait where the client drops, so the two do not do the same job.
// Built without spdlog's headers, the program says so on stderr, in the
// report's context and on each saturation row, rather than leaving the
// references' columns out unremarked.
//
// Every file goes to a private temporary folder that is removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TavrelLog.h"
#include "TextConv.h"
#include "RepetitionStatistics.h"

#ifdef TAVREL_HAVE_SPDLOG
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::u16string cText = u"Print job 4711: answer sent to the business server";
constexpr auto cSaturation = std::chrono::seconds(5);

std::string GFolder;  // the private temporary folder

#ifndef TAVREL_HAVE_SPDLOG
constexpr const char* cReferencesMissing =
    "spdlog's headers (Debian package libspdlog-dev) were missing when this program was built: "
    "BM_Saturation measures the client alone, without its references";
#endif

void BM_LogMessage(benchmark::State& AState) {
  for (auto _ : AState) tavrel::LogMessage(cText);
}
// Fixed iterations keep the file the writer fills small.
BENCHMARK(BM_LogMessage)->Threads(1)->Threads(4)->Iterations(100000)->Repetitions(3)->UseRealTime();

// The wall clock, counting its readings: each wake-up of the writer reads it
// four times (three schedule tests and the wait's own reading).
class TCountingClock : public tavrel::TLogClock {
public:
  double Now() const override {
    FReads.fetch_add(1, std::memory_order_relaxed);
    return tavrel::SystemLogClock()->Now();
  }
  double WakeUps() const { return static_cast<double>(FReads.load()) / 4.0; }

private:
  mutable std::atomic<long long> FReads{0};
};

void BM_IdleWriter(benchmark::State& AState) {
  constexpr auto cIdle = std::chrono::seconds(10);
  for (auto _ : AState) {
    auto Clock = std::make_shared<TCountingClock>();
    tavrel::TLogMessages Queue;
    tavrel::TLogWriterThread Writer(&Queue, Clock);
    Writer.Start();
    std::this_thread::sleep_for(cIdle);
    const double WakeUps = Clock->WakeUps();
    Writer.Terminate();
    Writer.WaitFor();
    AState.SetIterationTime(std::chrono::duration<double>(cIdle).count());
    AState.counters["wakeups_per_s"] = WakeUps / std::chrono::duration<double>(cIdle).count();
  }
}
BENCHMARK(BM_IdleWriter)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

enum TVariant { vTavrel, vSpdlogSync, vSpdlogOverrun };

struct TRunResult {
  double Lines = 0;    // message lines found in the file
  double Seconds = 0;  // from the first call to the last line written
  double Calls = 0;
  double PeakMB = 0;
};

// Lines of the file whose text ends with the message.
double CountMessageLines(const std::string& AFileName) {
  const std::string Suffix = "| " + tavrel::ToUtf8(cText) + "\n";
  std::ifstream File(AFileName, std::ios::binary);
  std::vector<char> Buffer(1 << 20);
  std::string Line;
  double Count = 0;
  while (File) {
    File.read(Buffer.data(), static_cast<std::streamsize>(Buffer.size()));
    const std::size_t Got = static_cast<std::size_t>(File.gcount());
    std::size_t Start = 0;
    for (;;) {
      const void* End = std::memchr(Buffer.data() + Start, '\n', Got - Start);
      if (End == nullptr) {
        Line.append(Buffer.data() + Start, Got - Start);
        break;
      }
      const std::size_t Stop = static_cast<std::size_t>(static_cast<const char*>(End) - Buffer.data()) + 1;
      Line.append(Buffer.data() + Start, Stop - Start);
      if (Line.size() >= Suffix.size() && Line.compare(Line.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
        ++Count;
      Line.clear();
      Start = Stop;
    }
  }
  return Count;
}

// Runs ALog on AThreads threads for the saturation time, then AFinish (which
// writes out what is queued); returns the calls made and the seconds taken.
std::pair<double, double> Saturate(int AThreads, const std::function<void()>& ALog,
                                   const std::function<void()>& AFinish) {
  std::atomic<bool> Stop{false};
  std::atomic<long long> Calls{0};
  std::vector<std::thread> Threads;
  const auto Start = Clock::now();
  for (int i = 0; i < AThreads; ++i) {
    Threads.emplace_back([&] {
      long long Mine = 0;
      while (!Stop.load(std::memory_order_relaxed)) {
        ALog();
        ++Mine;
      }
      Calls += Mine;
    });
  }
  std::this_thread::sleep_for(cSaturation);
  Stop = true;
  for (std::thread& Thread : Threads) Thread.join();
  AFinish();
  return {static_cast<double>(Calls.load()), std::chrono::duration<double>(Clock::now() - Start).count()};
}

// The peak resident memory of this process since its start, in MiB. Read
// here rather than from the parent's wait: a child's own figure includes
// the parent's memory up to the moment it was started.
double PeakMB() {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind("VmHWM:", 0) == 0) return std::atof(Line.c_str() + 6) / 1024.0;
  return 0;
}

// The child process: one saturation run; prints "lines seconds calls peak".
int RunSaturation(TVariant AVariant, int AThreads, const std::string& AFolder) {
  std::filesystem::create_directories(AFolder);
  std::string FileName;
  std::pair<double, double> Result;
  if (AVariant == vTavrel) {
    ::setenv("HOME", AFolder.c_str(), 1);
    // No rotation, like the references' plain file sinks.
    std::filesystem::create_directories(AFolder + "/tavrel/ini");
    std::ofstream(AFolder + "/tavrel/ini/logging.ini") << "[general]\nLogging MaxFileSize=2147483647\n";
    FileName = AFolder + "/tavrel/log/LogBench.log";
    tavrel::LogMessage(u"benchmark start");
    Result = Saturate(AThreads, [] { tavrel::LogMessage(cText); }, [] { tavrel::ReleaseLogManager(); });
  } else {
#ifdef TAVREL_HAVE_SPDLOG
    FileName = AFolder + "/spdlog.log";
    const std::string Text = tavrel::ToUtf8(cText);
    std::shared_ptr<spdlog::logger> Logger;
    if (AVariant == vSpdlogOverrun) {
      // A queue of 8,192 messages and one worker, like the client's bounded
      // queue (about 12,000 entries of this text) and its one writer.
      spdlog::init_thread_pool(8192, 1);
      Logger = spdlog::basic_logger_mt<spdlog::async_factory_nonblock>("overrun", FileName);
    } else {
      Logger = spdlog::basic_logger_mt("sync", FileName);
    }
    Logger->set_pattern("%Y-%m-%d %H:%M:%S.%e|1.0.0.0     |000000|MSG      | %v");
    Result = Saturate(AThreads, [&] { Logger->info(Text); }, [&] {
      Logger->flush();
      Logger.reset();
      spdlog::shutdown();
    });
#else
    return 1;
#endif
  }
  const double Peak = PeakMB();
  std::printf("%.0f %.6f %.0f %.3f\n", CountMessageLines(FileName), Result.second, Result.first, Peak);
  std::filesystem::remove_all(AFolder);
  return 0;
}

TRunResult SpawnSaturation(TVariant AVariant, int AThreads) {
  static int Run = 0;
  const std::string Folder = GFolder + "/run" + std::to_string(++Run);
  const std::string Program = "/proc/self/exe";
  std::vector<std::string> Arguments = {"LogBench", "--saturate", std::to_string(AVariant), std::to_string(AThreads),
                                        Folder};
  std::vector<char*> Argv;
  for (std::string& Argument : Arguments) Argv.push_back(Argument.data());
  Argv.push_back(nullptr);
  int Pipe[2];
  if (::pipe(Pipe) != 0) return {};
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
  pid_t Child = 0;
  const int Spawned = posix_spawn(&Child, Program.c_str(), &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  ::close(Pipe[1]);
  std::string Output;
  char Buffer[256];
  for (ssize_t Got; (Got = ::read(Pipe[0], Buffer, sizeof(Buffer))) > 0;) Output.append(Buffer, static_cast<std::size_t>(Got));
  ::close(Pipe[0]);
  TRunResult Result;
  if (Spawned != 0) return Result;
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) return Result;
  std::sscanf(Output.c_str(), "%lf %lf %lf %lf", &Result.Lines, &Result.Seconds, &Result.Calls, &Result.PeakMB);
  return Result;
}

// One iteration runs the client and each reference once, each in its own
// process, in an order that turns from one iteration to the next; the ratios
// are the client's lines per second over each reference's, in that iteration.
void BM_Saturation(benchmark::State& AState) {
  const int Threads = static_cast<int>(AState.range(0));
  std::vector<TVariant> Variants = {vTavrel};
#ifdef TAVREL_HAVE_SPDLOG
  Variants.push_back(vSpdlogSync);
  Variants.push_back(vSpdlogOverrun);
#else
  AState.SetLabel("client alone: references missing");
#endif
  static std::size_t Turn = 0;
  std::vector<TRunResult> Results(Variants.size());
  for (auto _ : AState) {
    const std::size_t First = Turn++;
    for (std::size_t i = 0; i < Variants.size(); ++i) {
      const std::size_t Index = (First + i) % Variants.size();
      Results[Index] = SpawnSaturation(Variants[Index], Threads);
      if (Results[Index].Seconds <= 0 || Results[Index].Lines > Results[Index].Calls) {
        AState.SkipWithError("a saturation run failed");
        return;
      }
    }
    AState.SetIterationTime(Results[0].Seconds);
  }
  const auto LinesPerSecond = [&](std::size_t AIndex) { return Results[AIndex].Lines / Results[AIndex].Seconds; };
  const auto DroppedPercent = [&](std::size_t AIndex) {
    return 100 * (Results[AIndex].Calls - Results[AIndex].Lines) / Results[AIndex].Calls;
  };
  AState.counters["client_lines_per_s"] = LinesPerSecond(0);
  AState.counters["client_calls_per_s"] = Results[0].Calls / Results[0].Seconds;
  AState.counters["client_dropped_pct"] = DroppedPercent(0);
  AState.counters["client_peak_MB"] = Results[0].PeakMB;
  for (std::size_t i = 1; i < Variants.size(); ++i) {
    const std::string Name = Variants[i] == vSpdlogSync ? "sync" : "overrun";
    AState.counters[Name + "_lines_per_s"] = LinesPerSecond(i);
    AState.counters[Name + "_calls_per_s"] = Results[i].Calls / Results[i].Seconds;
    AState.counters[Name + "_dropped_pct"] = DroppedPercent(i);
    AState.counters[Name + "_peak_MB"] = Results[i].PeakMB;
    AState.counters["ratio_to_" + Name] = LinesPerSecond(0) / LinesPerSecond(i);
  }
}
BENCHMARK(BM_Saturation)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->ComputeStatistics("min", Min)
    ->ComputeStatistics("max", Max)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--saturate") == 0)
    return RunSaturation(static_cast<TVariant>(std::atoi(argv[2])), std::atoi(argv[3]), argv[4]);

  char Template[] = "/tmp/tavrel-logbench-XXXXXX";
  if (::mkdtemp(Template) == nullptr) return 1;
  GFolder = Template;
  ::setenv("HOME", Template, 1);
  benchmark::Initialize(&argc, argv);
#ifndef TAVREL_HAVE_SPDLOG
  std::fprintf(stderr, "LogBench: %s\n", cReferencesMissing);
  benchmark::AddCustomContext("references", cReferencesMissing);
#endif
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tavrel::ReleaseLogManager();
  std::filesystem::remove_all(Template);
  return 0;
}
