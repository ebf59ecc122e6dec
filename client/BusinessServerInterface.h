#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "BoundedQueue.h"
#include "Exception.h"
#include "TThread.h"
#include "TavrelClientTypes.h"
#include "TavrelIPCrypt.h"
#include "TcpClient.h"

namespace tavrel {

// The channel's fixed settings.
inline constexpr std::uint16_t cBusinessServerPort = 10049;
inline constexpr int cConnectTimeout = 5000;           // ms
inline constexpr int cInitialReadTimeout = 10000;      // ms, until the receive thread sets its own
inline constexpr int cKeyExchangeReadTimeout = 10000;  // ms, for the session key block
inline constexpr int cHeaderReadTimeout = 1000;        // ms, for each header block
inline constexpr int cPayloadReadTimeout = 60000;      // ms, for each payload block
// Sent data unacknowledged this long ends the connection as lost. With a
// keep-alive every 31 s, a peer that vanished without a reset is noticed
// within about 90 s instead of TCP's own limit of some 15 minutes.
inline constexpr int cDeadPeerTimeout = 60000;  // ms
inline constexpr std::size_t cReceiveQueueDepth = 1000;
inline constexpr std::size_t cSendQueueDepth = 100;
inline constexpr std::chrono::milliseconds cQueuePushTimeout{250};
inline constexpr std::chrono::milliseconds cQueuePopTimeout{2000};
inline constexpr int cQueuePushAttempts = 5;
inline constexpr std::chrono::milliseconds cReceiveExceptionPause{20};
// The consumer's pause while it has no dispatcher.
inline constexpr std::chrono::milliseconds cQueueIdlePause{25};
inline constexpr std::chrono::milliseconds cSendNotConnectedPause{100};
// The keep-alive thread's pause after a failed pass.
inline constexpr std::chrono::milliseconds cKeepAlivePassPause{10};
// The keep-alive fires once more than this many whole seconds have passed.
inline constexpr std::int64_t cKeepAliveSeconds = 30;
// The keep-alive thread's longest sleep, so a setting of the wall clock that
// makes the keep-alive due is seen within this time.
inline constexpr std::chrono::milliseconds cKeepAliveClockCheck{1000};
inline constexpr int cKeepAlivePriority = 6;

// The key compiled into the client; used only to decrypt the session key
// that the server sends during the key exchange.
inline constexpr TAESDataBlock cBuiltInChannelKey = {0x5a, 0x0e, 0x97, 0xf8, 0x24, 0x6b, 0xd0, 0x7e,
                                                     0x19, 0xf6, 0xa3, 0xc5, 0x8e, 0x27, 0xd4, 0x90};

// The greeting of the key exchange: the header magic's decimal digits, sent
// unencrypted.
inline constexpr std::array<std::uint8_t, 8> cKeyExchangeGreeting = {'2', '4', '5', '1', '2', '1', '5', '3'};

// Largest payload accepted from the server. A bigger Size means the stream is
// out of step (or hostile); it is handled like a wrong magic instead of
// reserving whatever the server claims.
inline constexpr std::uint32_t cMaxServerPayloadSize = 64u * 1024u * 1024u;

// --- Protocol types and constants (protocol) ---
inline constexpr std::uint32_t cmdRegisterClient = 1;
inline constexpr std::uint32_t cmdPrintJobMessageReaction = 2;
inline constexpr std::uint32_t cmdGetPrintJobDetails = 3;
inline constexpr std::uint32_t cmdGetCostCenters = 4;
inline constexpr std::uint32_t cmdSetPrintJobDetails = 5;
inline constexpr std::uint32_t cmdGetPrintJobList = 6;
inline constexpr std::uint32_t cmdGetCustomization = 7;
inline constexpr std::uint32_t cmdGetPrintJobPreview = 8;
inline constexpr std::uint32_t cmdSetUserDetails = 9;
inline constexpr std::uint32_t cmdDeletePrintJob = 10;
inline constexpr std::uint32_t cmdKeepAlive = 11;
inline constexpr std::uint32_t cmdGetCustomerInfo = 12;
inline constexpr std::uint32_t cmdSimplePopup = 1001;
inline constexpr std::uint32_t cmdPrintJobMessageAction = 1002;
inline constexpr std::uint32_t cmdPrintJobDetails = 1003;
inline constexpr std::uint32_t cmdCostCenterList = 1004;
inline constexpr std::uint32_t cmdPrintJobDetailsRequired = 1005;
inline constexpr std::uint32_t cmdPrintJobList = 1006;
inline constexpr std::uint32_t cmdCustomization = 1007;
inline constexpr std::uint32_t cmdPreview = 1008;
inline constexpr std::uint32_t cmdUserDetailsRequired = 1009;
inline constexpr std::uint32_t cmdJobCode = 1011;
inline constexpr std::uint32_t cmdCustomerInfo = 1012;

// The server's data events. Every one runs on the command-consumer thread;
// texts, lists and byte streams handed to them live only during the call (a
// receiver that keeps them copies them). A byte stream is the whole content
// of a picture, starting at its first byte.
using TSimplePopupEvent = std::function<void(std::u16string AMessage)>;
using TPrintJobMessageActionEvent =
    std::function<void(std::int32_t PrintJobID, const std::u16string& PopupMessage, TPopupMessageType MessageType)>;
using TPrintJobDetailsEvent = std::function<void(
    std::int32_t PrintJobID, std::int32_t CostCenterID, const std::u16string& DocumentName,
    const std::u16string& PrinterName, const std::u16string& Status, const std::u16string& Submitted,
    const std::u16string& Price, const std::u16string& PaperItems)>;
using TCostcenterListEvent = std::function<void(const TTavrelClientCostCenters& Costcenters)>;
using TPrintJobIDEvent = std::function<void(std::int32_t PrintJobID)>;
using TPrintJobListEvent = std::function<void(const TTavrelClientJobIDList& PrintJobIDs)>;
using TUserDetailsEvent = std::function<void(std::int32_t PrintJobID, const std::u16string& DocumentName)>;
using TJobCodeEvent =
    std::function<void(std::int32_t PrintJobID, const std::u16string& DocumentName, const std::u16string& JobCode,
                       const std::u16string& Price, std::int32_t NumberOfPages)>;
using TCustomerInfoEvent =
    std::function<void(std::int32_t CustomerID, std::int32_t ADefaultCostCenterID, const std::u16string& PersonalBalance,
                       const std::u16string& BudgetBalance, const std::u16string& LanguageCode)>;
using TCustomizationEvent = std::function<void(const std::u16string& ALinkText, const std::u16string& ALinkURL,
                                               const std::u16string& ACustomText,
                                               const std::vector<std::uint8_t>& ALogoStream, bool AlwaysShowDetails,
                                               bool ShowBalance)>;
// The preview is a view into the received message: a large picture is not copied.
using TPreviewEvent = std::function<void(std::span<const std::uint8_t> APreviewStream)>;
// --- End of protocol types and constants ---

// A notification without arguments (no sender): the connection events and
// the keep-alive.
using TNotifyEvent = std::function<void()>;
// Called after each key exchange with the new session key.
using TkeyNegotiatedEvent = std::function<void(const TAESDataBlock& AKey)>;
// The consumer thread's dispatcher of one received message.
using TCommandReceivedEvent = std::function<void(const TTavrelClientPacketHeader& AHeader, const TPayload& Data)>;

// One message as it waits in a queue: a header and its payload bytes.
class TTavrelClientCommand {
public:
  const TPayload& Data() const { return FData; }
  // Takes the array over without copying it.
  void SetData(TPayload AData) { FData = std::move(AData); }
  const TTavrelClientPacketHeader& CommandHeader() const { return FCommandHeader; }
  void SetCommandHeader(const TTavrelClientPacketHeader& AValue) { FCommandHeader = AValue; }

private:
  TPayload FData;
  TTavrelClientPacketHeader FCommandHeader;
};

// Whoever takes a message out of a queue, or fails to queue it, frees it.
using TTavrelClientCommandQueue = TBoundedQueue<std::unique_ptr<TTavrelClientCommand>>;

// No header block arrived within the read time-out: an idle connection.
class EHeaderReadTimeout : public ETcpReadTimeout {
public:
  EHeaderReadTimeout() : ETcpReadTimeout("") {}
  const char* ClassName() const noexcept override { return "EHeaderReadTimeout"; }
};

// Supplies the next ACount decrypted 16-byte blocks of the server's stream
// into ABlocks. AIsHeader is true for the first block of a message (ACount is
// then 1), false for its payload blocks (which are read with a longer
// time-out, many at a time).
using TMessageBlockSource = std::function<void(std::uint8_t* ABlocks, std::size_t ACount, bool AIsHeader)>;

enum TMessageFrameResult : std::uint8_t {
  mfrOk = 0,
  mfrInvalidMagic = 1,  // the header's Magic is wrong; nothing more was read
  mfrSizeTooLarge = 2,  // Size exceeds cMaxServerPayloadSize; nothing more was read
};

// Reads one server message from ANextBlock: the header block, then, when its
// Size taken as a signed number is positive, ceil(Size / 16) payload blocks.
// AData receives all those blocks, the fill of the last one included; a Size
// of 0 or with its top bit set gives an empty payload. Exceptions of the
// block source pass through.
TMessageFrameResult ReadMessageFrame(const TMessageBlockSource& ANextBlock, TTavrelClientPacketHeader& AHeader,
                                     TPayload& AData);

// The payload of command 1, which introduces the client on every connection.
TPayload BuildRegisterClientPayload(const std::u16string& AComputerName, const std::u16string& AUserName);

// Test seam for the log calls of the connection threads and the interface:
// while a hook is set, their lines go to it instead of the log. AIsError tells
// LogError (with ACode) from LogMessage. Pass an empty function to remove it.
using TConnectionLogHook = std::function<void(bool AIsError, std::int32_t ACode, const std::u16string& AText)>;
void SetConnectionLogHook(TConnectionLogHook AHook);
// The log calls of the connection threads and the interface: LogError and
// LogMessage, or the hook while one is set.
void ConnectionLogError(std::int32_t ACode, const std::u16string& AText);
void ConnectionLogMessage(const std::u16string& AText);

// Reads the connection, performs the key exchange on every new connection,
// and queues every message that the server sends.
class TTavrelClientReceiveThread : public TThread {
public:
  // Created suspended. ATCPClient and ACommandQueue stay their owner's and
  // must outlive the thread.
  TTavrelClientReceiveThread(TTcpClient& ATCPClient, TTavrelClientCommandQueue& ACommandQueue,
                             const TAESDataBlock& AKey, const std::u16string& AUserName,
                             const std::u16string& AComputerName);
  ~TTavrelClientReceiveThread() override;

  // The notifications are set before the thread starts.
  const TkeyNegotiatedEvent& OnKeyNegotiated() const { return FOnKeyNegotiated; }
  void SetOnKeyNegotiated(TkeyNegotiatedEvent AValue) { FOnKeyNegotiated = std::move(AValue); }
  const TNotifyEvent& OnConnectionLost() const { return FOnConnectionLost; }
  void SetOnConnectionLost(TNotifyEvent AValue) { FOnConnectionLost = std::move(AValue); }
  const TNotifyEvent& OnConnectionRestored() const { return FOnConnectionRestored; }
  void SetOnConnectionRestored(TNotifyEvent AValue) { FOnConnectionRestored = std::move(AValue); }
  const TNotifyEvent& OnConnectionEstablished() const { return FOnConnectionEstablished; }
  void SetOnConnectionEstablished(TNotifyEvent AValue) { FOnConnectionEstablished = std::move(AValue); }

  // Test seam: the read time-out of the session key block (ms), set before
  // the thread starts.
  void SetKeyExchangeReadTimeout(int AMilliseconds) { FKeyExchangeReadTimeout = AMilliseconds; }

  // Wraps a received message into a command, taking AData over, and queues
  // it; drops it with a log line when the queue stays full.
  void ProcessData(const TTavrelClientPacketHeader& AHeader, TPayload AData);

protected:
  void Execute() override;

private:
  void Pass();
  void KeyExchange();
  void ReadMessage();
  // Drops the connection after the stream went out of step.
  void CloseConnection(const std::u16string& AReason);

  // Both flags are used by the thread alone.
  bool FInConnectState = false;
  bool FOnceConnected = false;
  TkeyNegotiatedEvent FOnKeyNegotiated;
  TNotifyEvent FOnConnectionLost;
  TNotifyEvent FOnConnectionRestored;
  TNotifyEvent FOnConnectionEstablished;
  TTavrelClientCommandQueue& FCommandQueue;
  TTcpClient& FTCPClient;
  const TAESDataBlock FAESKey;
  const std::u16string FComputerName;
  const std::u16string FUserName;
  std::unique_ptr<TTavrelIPCrypt> FTavrelIPCrypt;
  int FKeyExchangeReadTimeout = cKeyExchangeReadTimeout;
  // The current connection's session key; the thread's own.
  TAESDataBlock FSessionKey{};
};

// Takes the client's requests from the send queue, encrypts them with the
// current session key and writes them on the shared connection. While
// connected it waits for the next request as long as it takes.
class TTavrelClientSendThread : public TThread {
public:
  // Created suspended, not connected. ATCPClient and ACommandQueue stay their
  // owner's and must outlive the thread.
  TTavrelClientSendThread(TTcpClient& ATCPClient, TTavrelClientCommandQueue& ACommandQueue);
  ~TTavrelClientSendThread() override;

  bool Connected() const { return FConnected.load(std::memory_order_acquire); }
  // Waits for a write in progress to end, so that once this returns false no
  // write is under way and none starts until it is set true again.
  void SetConnected(bool AValue);
  TAESDataBlock SessionKey() const;
  void SetSessionKey(const TAESDataBlock& AValue);

protected:
  void Execute() override;

private:
  void Pass();
  // AHeaderWritten turns true once the header block has been handed over.
  void WriteCommand(const TTavrelClientCommand& ACommand, bool& AHeaderWritten);

  std::unique_ptr<TTavrelIPCrypt> FTavrelIPCrypt;
  TTcpClient& FTCPClient;
  TTavrelClientCommandQueue& FCommandQueue;
  // Read without the lock for the idle test; changed only under FWriteLock.
  std::atomic<bool> FConnected{false};
  // Guards FSessionKey, and makes each write exclusive with a change of
  // FConnected: a request is written only while the key exchange of the
  // connection it goes on is complete and with that connection's key.
  mutable std::mutex FWriteLock;
  TAESDataBlock FSessionKey{};
  // A request taken from the queue that met a lost connection, or whose write
  // failed in the TCP layer; it leaves first after the next key exchange. The
  // thread's own.
  std::unique_ptr<TTavrelClientCommand> FPending;
};

// Hands every received message to the dispatcher, one at a time, in order;
// waits for the next one as long as it takes.
class TTavrelClientCommandConsumerThread : public TThread {
public:
  // Created suspended. ACommandQueue stays its owner's.
  explicit TTavrelClientCommandConsumerThread(TTavrelClientCommandQueue& ACommandQueue);
  ~TTavrelClientCommandConsumerThread() override;

  // Set before the thread starts.
  const TCommandReceivedEvent& OnCommandReceived() const { return FOnCommandReceived; }
  void SetOnCommandReceived(TCommandReceivedEvent AValue) { FOnCommandReceived = std::move(AValue); }

protected:
  void Execute() override;

private:
  TCommandReceivedEvent FOnCommandReceived;
  TTavrelClientCommandQueue& FCommandQueue;
};

// The wall clock of the keep-alive thread, replaceable in tests.
using TKeepAliveClock = std::function<std::chrono::system_clock::time_point()>;

// Fires OnKeepAlive whenever the wall clock is more than 30 whole seconds
// away from the last firing, either way: every 31 s, and within a second of a
// setting of the clock that puts it that far.
class TTavrelClientKeepAliveThread : public TThread {
public:
  // Created suspended, with priority 6.
  TTavrelClientKeepAliveThread();
  ~TTavrelClientKeepAliveThread() override;

  // Set before the thread starts.
  const TNotifyEvent& OnKeepAlive() const { return FOnKeepAlive; }
  void SetOnKeepAlive(TNotifyEvent AValue) { FOnKeepAlive = std::move(AValue); }
  // Test seam, set before the thread starts. The thread reads this clock at
  // least once a second on its own, as it must to see the wall clock set.
  void SetClock(TKeepAliveClock AClock) { FClock = std::move(AClock); }

  void ProcessKeepAlive();

protected:
  void Execute() override;

private:
  TNotifyEvent FOnKeepAlive;
  TKeepAliveClock FClock;
};

// The client's one connection to the business server: owns the TCP client,
// both queues and the four connection threads, keeps the connected state and
// turns requests into queued messages.
class TBusinessServerInterface {
public:
  // Threads suspended, not connected, no host. APort is 10049 for the
  // program; tests reach a server of their own on another port.
  explicit TBusinessServerInterface(std::uint16_t APort = cBusinessServerPort);
  ~TBusinessServerInterface();

  TBusinessServerInterface(const TBusinessServerInterface&) = delete;
  TBusinessServerInterface& operator=(const TBusinessServerInterface&) = delete;

  // Starts the four threads; the receive thread then connects to
  // ServerAddress. Called once, after ServerAddress is set.
  void Connect();
  // Ends the four threads and drops the connection; the destructor does the
  // same. An owner whose handlers use the interface stops it before it lets
  // go of it, since the consumer thread may be in a handler until then.
  // Requests made afterwards wait in the send queue and are released unsent.
  void Stop();
  bool IsConnected() const { return FConnected.load(std::memory_order_acquire); }

  std::u16string ServerAddress() const;
  void SetServerAddress(const std::u16string& AValue);

  const TNotifyEvent& OnConnectionEstablished() const { return FOnConnectionEstablished; }
  void SetOnConnectionEstablished(TNotifyEvent AValue) { FOnConnectionEstablished = std::move(AValue); }
  const TNotifyEvent& OnConnectionLost() const { return FOnConnectionLost; }
  void SetOnConnectionLost(TNotifyEvent AValue) { FOnConnectionLost = std::move(AValue); }
  const TNotifyEvent& OnConnectionRestored() const { return FOnConnectionRestored; }
  void SetOnConnectionRestored(TNotifyEvent AValue) { FOnConnectionRestored = std::move(AValue); }

  // Test seams, used before Connect: the read time-out of the session key
  // block, the time after which a silent peer counts as gone, and the
  // keep-alive thread's clock.
  void SetKeyExchangeReadTimeout(int AMilliseconds);
  void SetDeadPeerTimeout(int AMilliseconds);
  void SetKeepAliveClock(TKeepAliveClock AClock);

  // --- Server requests (protocol) ---
  // Each queues one request and returns: no reply is awaited, no failure
  // reported (a full send queue drops it with a log line), and a request made
  // while disconnected waits in the queue for the next connection.
  void SendPrintJobMessageReaction(std::int32_t APrintJobID, TPopupMessageReactionType AReactionType);
  void GetPrintJobDetails(std::int32_t APrintJobID);
  void GetCostCenters();
  void SetPrintJobDetails(std::int32_t APrintJobID, std::int32_t ACostcenterID);
  void GetPrintJobList();
  void GetCustomization();
  void GetPrintJobPreview(std::int32_t APrintJobID);
  // ATagPassword is sent exactly as passed.
  void SetUserDetails(std::int32_t APrintJobID, const std::u16string& ATagData, const std::u16string& ATagPassword,
                      bool ACancel);
  void DeletePrintJob(std::int32_t APrintJobID);
  void GetCustomerInfo();
  // --- End of server requests ---

  // --- Server events (protocol) ---
  // Set before Connect; fired on the command-consumer thread.
  const TSimplePopupEvent& OnSimplePopup() const { return FOnSimplePopup; }
  void SetOnSimplePopup(TSimplePopupEvent AValue) { FOnSimplePopup = std::move(AValue); }
  const TPrintJobMessageActionEvent& OnPrintJobMessageAction() const { return FOnPrintJobMessageAction; }
  void SetOnPrintJobMessageAction(TPrintJobMessageActionEvent AValue) { FOnPrintJobMessageAction = std::move(AValue); }
  const TPrintJobDetailsEvent& OnPrintJobDetails() const { return FOnPrintJobDetails; }
  void SetOnPrintJobDetails(TPrintJobDetailsEvent AValue) { FOnPrintJobDetails = std::move(AValue); }
  const TCostcenterListEvent& OnCostCenterList() const { return FOnCostCenterList; }
  void SetOnCostCenterList(TCostcenterListEvent AValue) { FOnCostCenterList = std::move(AValue); }
  const TPrintJobIDEvent& OnPrintJobDetailsRequired() const { return FOnPrintJobDetailsRequired; }
  void SetOnPrintJobDetailsRequired(TPrintJobIDEvent AValue) { FOnPrintJobDetailsRequired = std::move(AValue); }
  const TPrintJobListEvent& OnPrintJobList() const { return FOnPrintJobList; }
  void SetOnPrintJobList(TPrintJobListEvent AValue) { FOnPrintJobList = std::move(AValue); }
  const TCustomizationEvent& OnCustomization() const { return FOnCustomization; }
  void SetOnCustomization(TCustomizationEvent AValue) { FOnCustomization = std::move(AValue); }
  const TPreviewEvent& OnPreview() const { return FOnPreview; }
  void SetOnPreview(TPreviewEvent AValue) { FOnPreview = std::move(AValue); }
  const TUserDetailsEvent& OnUserDetailsRequired() const { return FOnUserDetailsRequired; }
  void SetOnUserDetailsRequired(TUserDetailsEvent AValue) { FOnUserDetailsRequired = std::move(AValue); }
  const TJobCodeEvent& OnJobCode() const { return FOnJobCode; }
  void SetOnJobCode(TJobCodeEvent AValue) { FOnJobCode = std::move(AValue); }
  const TCustomerInfoEvent& OnCustomerInfo() const { return FOnCustomerInfo; }
  void SetOnCustomerInfo(TCustomerInfoEvent AValue) { FOnCustomerInfo = std::move(AValue); }
  // --- End of server events ---

private:
  friend class TBusinessServerInterfaceTestAccess;

  // Queues ACommand for sending (five pushes of up to 250 ms each); logs and
  // frees it when the queue stays full. A worker that is asked to end meanwhile
  // stops waiting at once: the request is freed without a log line. True when
  // queued.
  bool PushCommand(std::unique_ptr<TTavrelClientCommand> ACommand);
  void KeepAlive();
  void KeyNegotiated(const TAESDataBlock& AKey);
  void ConnectionEstablished();
  void ConnectionLost();
  void ConnectionRestored();
  // Marks both connected flags, logs the success and requests the customization.
  void ConnectionMade(const std::u16string& ALogSuffix, const TNotifyEvent& AEvent);

  // --- Server dispatch (protocol) ---
  // Builds one request and hands it to PushCommand.
  void SendRequest(std::uint32_t ACommand, std::uint32_t AHeaderSize, TPayload APayload);
  // Decodes one server message and fires its event. Only the first Size
  // bytes of Data count; a message that reaches beyond them, or carries a
  // negative length or count, raises ERangeError and fires nothing.
  void ProcessCommand(const TTavrelClientPacketHeader& AHeader, const TPayload& Data);
  void ProcessSimplePopupCommand(std::uint32_t AHeaderSize, std::uint32_t ASize, const TPayload& Data);
  void ProcessPrintJobMessageAction(std::uint32_t AHeaderSize, std::uint32_t ASize, const TPayload& Data);
  void ProcessPrintJobDetails(std::uint32_t AHeaderSize, std::uint32_t ASize, const TPayload& Data);
  void ProcessCostcenterList(std::uint32_t AHeaderSize, std::uint32_t ASize, const TPayload& Data);
  void ProcessPrintJobDetailsRequired(std::uint32_t AHeaderSize, std::uint32_t ASize, const TPayload& Data);
  void ProcessPrintJobList(std::uint32_t AHeaderSize, std::uint32_t ASize, const TPayload& Data);
  void ProcessCustomization(std::uint32_t AHeaderSize, std::uint32_t ASize, const TPayload& Data);
  void ProcessPreview(std::uint32_t AHeaderSize, std::uint32_t ASize, const TPayload& Data);
  void ProcessUserDetailsRequired(std::uint32_t AHeaderSize, std::uint32_t ASize, const TPayload& Data);
  void ProcessJobCode(std::uint32_t AHeaderSize, std::uint32_t ASize, const TPayload& Data);
  void ProcessCustomerInfo(std::uint32_t AHeaderSize, std::uint32_t ASize, const TPayload& Data);
  // --- End of server dispatch ---

  // Written by the receive thread, read by any thread.
  std::atomic<bool> FConnected{false};
  std::unique_ptr<TTcpClient> FTCPClient;
  std::unique_ptr<TTavrelClientCommandQueue> FReceiveQueue;
  std::unique_ptr<TTavrelClientCommandQueue> FSendQueue;
  std::unique_ptr<TTavrelClientReceiveThread> FReceiveThread;
  std::unique_ptr<TTavrelClientSendThread> FSendThread;
  std::unique_ptr<TTavrelClientCommandConsumerThread> FCommandProcessThread;
  std::unique_ptr<TTavrelClientKeepAliveThread> FKeepAliveThread;
  // The connection events are set before Connect.
  TNotifyEvent FOnConnectionEstablished;
  TNotifyEvent FOnConnectionRestored;
  TNotifyEvent FOnConnectionLost;
  bool FStarted = false;
  // Set once Stop begins: the connection callbacks then do nothing.
  std::atomic<bool> FDestroying{false};

  // --- Server event fields (protocol) ---
  TSimplePopupEvent FOnSimplePopup;
  TPrintJobMessageActionEvent FOnPrintJobMessageAction;
  TPrintJobDetailsEvent FOnPrintJobDetails;
  TCostcenterListEvent FOnCostCenterList;
  TPrintJobIDEvent FOnPrintJobDetailsRequired;
  TPrintJobListEvent FOnPrintJobList;
  TCustomizationEvent FOnCustomization;
  TPreviewEvent FOnPreview;
  TUserDetailsEvent FOnUserDetailsRequired;
  TJobCodeEvent FOnJobCode;
  TCustomerInfoEvent FOnCustomerInfo;
  // --- End of server event fields ---
};

}  // namespace tavrel
