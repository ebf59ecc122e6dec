#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "TavrelClientTypes.h"
#include "TestBusinessServer.h"

namespace tavrel {

// One print job of a scenario, with the details the server sends for it.
struct TDemoJob {
  std::int32_t PrintJobID = 0;
  std::int32_t CostCenterID = 0;
  std::u16string DocumentName;
  std::u16string PrinterName;
  std::u16string Status;
  std::u16string Submitted;
  std::u16string Price;
  std::u16string PaperItems;
};

// A message the server sends once, right before its first job list.
struct TDemoMessage {
  std::int32_t PrintJobID = 0;
  TPopupMessageType MessageType = pmtAccceptDecline;
  std::u16string Text;
};

// What the demo server knows and answers.
struct TDemoScenario {
  std::vector<TDemoJob> Jobs;
  TTavrelClientCostCenters CostCenters;
  std::vector<TDemoMessage> Messages;
  std::int32_t CustomerID = 0;
  std::int32_t DefaultCostCenterID = 0;
  std::u16string PersonalBalance;
  std::u16string BudgetBalance;
  std::u16string LanguageCode;
  std::u16string LinkText;
  std::u16string LinkURL;
  std::u16string CustomText;
  bool AlwaysShowDetails = false;
  bool ShowBalance = true;
  std::vector<std::uint8_t> Preview;  // a PNG, answered to every preview request

  // Four jobs (one of them with a message to accept or decline), three cost
  // centers, a customer with a balance, and a preview page.
  static TDemoScenario Sample();
};

// A cost center record from an id and a name of up to 15 code units.
TTavrelClientCostcenter MakeCostCenter(std::int32_t AID, std::u16string_view AName);

// A PNG picture of a printed page (white sheet, a coloured title bar and grey
// text lines) of the given size.
std::vector<std::uint8_t> MakePagePicture(int AWidth, int AHeight);

// The server messages of the protocol, as payload and HeaderSize.
struct TServerMessage {
  std::uint32_t Command = 0;
  TPayload Payload;
  std::uint32_t HeaderSize = 0;
};
TServerMessage JobListMessage(const std::vector<std::int32_t>& AIDs);
TServerMessage JobDetailsMessage(const TDemoJob& AJob);
TServerMessage CostCenterListMessage(const TTavrelClientCostCenters& ACostCenters);
TServerMessage CustomerInfoMessage(const TDemoScenario& AScenario);
TServerMessage CustomizationMessage(const TDemoScenario& AScenario);
TServerMessage PreviewMessage(const std::vector<std::uint8_t>& APicture);
TServerMessage PrintJobMessageActionMessage(const TDemoMessage& AMessage);

// A test business server that plays a scenario: it answers the client's
// requests 6, 3, 4, 12, 7 and 8 from it, and drops a job from its list once
// the client answered it (2, 5) or deleted it (10), as a real server does when
// the job is released or removed. Runs its own answering thread.
class TDemoServer {
public:
  // Listens on AAddress:APort (0: any free port); raises std::runtime_error
  // saying which and why when the address and port cannot be had.
  TDemoServer(std::uint16_t APort, TDemoScenario AScenario, const std::string& AAddress = "127.0.0.1");
  ~TDemoServer();

  TDemoServer(const TDemoServer&) = delete;
  TDemoServer& operator=(const TDemoServer&) = delete;

  TTestBusinessServer& Server() { return *FServer; }
  std::uint16_t Port() const { return FServer->Port(); }
  // The ids still in the server's job list.
  std::vector<std::int32_t> JobIDs() const;
  // Replaces the server's job list, as when jobs are printed elsewhere or
  // submitted; the client hears of it with the next job list it gets.
  void SetJobs(std::vector<TDemoJob> AJobs);
  // The details of these jobs are not answered while they are withheld, as
  // when they are lost on the way; an empty list answers them all again.
  void WithholdDetails(std::vector<std::int32_t> AIDs);
  // Sends the job list unasked, as the server does when it changes.
  void SendJobList();
  // Called on the answering thread for every message the client sent.
  void SetOnRequest(std::function<void(const TTestServerMessage&)> AHandler);

private:
  void Run();
  void Answer(const TTestServerMessage& AMessage);
  void Send(const TServerMessage& AMessage);
  void IndexJobs();
  std::vector<std::int32_t> ListedIDs() const;  // under FLock

  std::unique_ptr<TTestBusinessServer> FServer;
  mutable std::mutex FLock;  // guards FScenario, FJobIndex, FWithheld, FMessagesSent and FOnRequest
  TDemoScenario FScenario;
  std::unordered_map<std::int32_t, std::size_t> FJobIndex;  // job id -> its first place in FScenario.Jobs
  std::vector<std::int32_t> FWithheld;                      // jobs whose details are not answered
  bool FMessagesSent = false;
  std::function<void(const TTestServerMessage&)> FOnRequest;
  std::atomic<bool> FStopping{false};
  std::thread FThread;
};

}  // namespace tavrel
