// The cost of a log call on the calling thread while the writer thread runs.
// The log files go to a private temporary HOME that is removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TavrelLog.h"

namespace {

void BM_LogMessage(benchmark::State& AState) {
  const std::u16string Text = u"Print job 4711: answer sent to the business server";
  for (auto _ : AState) tavrel::LogMessage(Text);
}
// Fixed iterations keep the queue (and the file the writer fills) bounded.
BENCHMARK(BM_LogMessage)->Threads(1)->Threads(4)->Iterations(100000)->Repetitions(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char Template[] = "/tmp/tavrel-logbench-XXXXXX";
  if (::mkdtemp(Template) == nullptr) return 1;
  ::setenv("HOME", Template, 1);
  benchmark::Initialize(&argc, argv);
  tavrel::LogMessage(u"benchmark start");  // creates the manager and starts its writer thread
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tavrel::ReleaseLogManager();
  std::filesystem::remove_all(Template);
  return 0;
}
