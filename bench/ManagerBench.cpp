// The manager's handling of the server's job list: from the moment the test
// business server sends a job list of N new ids until the manager has queued
// a details request for every one and ended the refresh under way.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PrintJobActionManager.h"
#include "TestBusinessServer.h"
#include "TextConv.h"

namespace {

using namespace tavrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TPayload JobListPayload(std::int32_t ACount, std::int32_t AFirstID) {
  TPayload Payload(4 + 4 * static_cast<std::size_t>(ACount));
  SetInteger(Payload, 0, ACount);
  for (std::int32_t Index = 0; Index < ACount; ++Index)
    SetInteger(Payload, 4 + 4 * static_cast<std::size_t>(Index), AFirstID + Index);
  return Payload;
}

template <typename TCondition>
void AwaitOrThrow(TCondition ACondition, const char* AWhat) {
  const auto Deadline = std::chrono::steady_clock::now() + 60s;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > Deadline) throw std::runtime_error(AWhat);
    std::this_thread::yield();
  }
}

// Runs ARun with a manager connected to a test business server, its settings
// in a temporary folder.
void WithConnectedManager(const std::function<void(TTestBusinessServer&, TPrintJobActionManager&)>& ARun) {
  SetConnectionLogHook([](bool, std::int32_t, const std::u16string&) {});
  std::string Template = (fs::temp_directory_path() / "tavrel-bench-XXXXXX").string();
  if (!mkdtemp(Template.data())) throw std::runtime_error("no temporary folder");
  const fs::path Folder = Template;
  {
    TTavrelClientSettings Settings(FromUtf8((Folder / "tavrelclient.ini").string()));
    TTestBusinessServer Server(0);
    // Every reading of the clock is 10 s later, so each RefreshData starts a refresh.
    std::atomic<std::int64_t> Seconds{0};
    TPrintJobActionManager Manager(Settings, Server.Port(), [&Seconds] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(Seconds.fetch_add(10)));
    });
    Manager.Start();
    if (!Server.WaitForKeyExchanges(1, 10s)) throw std::runtime_error("no connection");
    AwaitOrThrow([&Manager] { return Manager.BusinessServerInterface().IsConnected(); }, "not connected");
    ARun(Server, Manager);
  }
  SetConnectionLogHook(nullptr);
  std::error_code Error;
  fs::remove_all(Folder, Error);
}

// Sends a job list and waits until the manager has followed it.
void FollowJobList(TTestBusinessServer& AServer, TPrintJobActionManager& AManager, const TPayload& APayload) {
  AServer.SendMessage(cmdPrintJobList, APayload, 4);
  AwaitOrThrow([&AManager] { return !AManager.WaitingForRefresh(); }, "job list not handled");
}

void BM_JobListFollow(benchmark::State& AState) {
  WithConnectedManager([&](TTestBusinessServer& Server, TPrintJobActionManager& Manager) {
    const auto Count = static_cast<std::int32_t>(AState.range(0));
    std::int32_t FirstID = 1;
    for (auto _ : AState) {
      Manager.RefreshData(false);
      const TPayload Payload = JobListPayload(Count, FirstID);
      const auto Start = std::chrono::steady_clock::now();
      FollowJobList(Server, Manager, Payload);
      AState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());

      // Empty the list again before the next round (not timed).
      Manager.RefreshData(false);
      FollowJobList(Server, Manager, JobListPayload(0, 0));
      FirstID += Count;
    }
    AState.SetItemsProcessed(AState.iterations() * Count);
  });
}

// The same list again, every id held already with its details: what each
// refresh of the window costs the consumer thread while the user has N
// pending jobs.
void BM_JobListRepeat(benchmark::State& AState) {
  WithConnectedManager([&](TTestBusinessServer& Server, TPrintJobActionManager& Manager) {
    const auto Count = static_cast<std::int32_t>(AState.range(0));
    const TPayload Payload = JobListPayload(Count, 1);
    Manager.RefreshData(false);
    FollowJobList(Server, Manager, Payload);
    {
      // As if every job's details had arrived, so that none is asked for again.
      auto Guard = Manager.LockActions();
      for (std::int32_t i = 0; i < Manager.PrintJobActions().Count(); ++i)
        Manager.PrintJobActions().Items(i)->SetDetailsComplete(true);
    }
    for (auto _ : AState) {
      Manager.RefreshData(false);
      const auto Start = std::chrono::steady_clock::now();
      FollowJobList(Server, Manager, Payload);
      AState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
    }
    AState.SetItemsProcessed(AState.iterations() * Count);
  });
}

BENCHMARK(BM_JobListFollow)->Arg(10)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobListRepeat)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
