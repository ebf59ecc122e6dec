#include "BusinessServerInterface.h"

#include <algorithm>
#include <string>

#include "TavrelLog.h"
#include "TextConv.h"
#include "UserFunctions.h"

namespace tavrel {

namespace {

constexpr std::size_t cTrustedPayloadReserve = 1u << 20;
// Payload blocks are read and decrypted this many bytes at a time: few calls,
// and each run is decrypted while it is still in the cache.
constexpr std::size_t cPayloadReadRun = 256u * 1024u;

std::mutex GLogHookLock;  // guards GLogHook
TConnectionLogHook GLogHook;

TConnectionLogHook CurrentLogHook() {
  std::scoped_lock Guard(GLogHookLock);
  return GLogHook;
}

std::u16string Text(const std::string& AText) { return FromUtf8(AText); }

}  // namespace

void SetConnectionLogHook(TConnectionLogHook AHook) {
  std::scoped_lock Guard(GLogHookLock);
  GLogHook = std::move(AHook);
}

void ConnectionLogError(std::int32_t ACode, const std::u16string& AText) {
  if (const auto Hook = CurrentLogHook()) {
    Hook(true, ACode, AText);
    return;
  }
  LogError(ACode, AText);
}

void ConnectionLogMessage(const std::u16string& AText) {
  if (const auto Hook = CurrentLogHook()) {
    Hook(false, 0, AText);
    return;
  }
  LogMessage(AText);
}

TMessageFrameResult ReadMessageFrame(const TMessageBlockSource& ANextBlock, TTavrelClientPacketHeader& AHeader,
                                     TPayload& AData) {
  TAESDataBlock Block{};
  ANextBlock(Block.data(), 1, true);
  AHeader = HeaderToHostByteOrder(HeaderFromBlock(Block));
  AData.clear();
  if (AHeader.Magic != cTavrelClientPacketMagic) return mfrInvalidMagic;
  // A Size with its top bit set counts as no payload, like 0.
  if (static_cast<std::int32_t>(AHeader.Size) <= 0) return mfrOk;
  if (AHeader.Size > cMaxServerPayloadSize) return mfrSizeTooLarge;

  const std::size_t Total = (static_cast<std::size_t>(AHeader.Size) + 15) / 16 * 16;
  // Room for the whole payload only once its first megabyte has arrived, so
  // that a Size with nothing behind it costs little.
  AData.reserve(std::min(Total, cTrustedPayloadReserve));
  while (AData.size() < Total) {
    const std::size_t Done = AData.size();
    const std::size_t Run = std::min(Total - Done, cPayloadReadRun);
    if (Done + Run > AData.capacity()) AData.reserve(Total);
    AData.resize(Done + Run);
    ANextBlock(AData.data() + Done, Run / 16, false);
  }
  return mfrOk;
}

TPayload BuildRegisterClientPayload(const std::u16string& AComputerName, const std::u16string& AUserName) {
  const auto ComputerBytes = static_cast<std::int32_t>(AComputerName.size() * 2);
  const auto UserBytes = static_cast<std::int32_t>(AUserName.size() * 2);
  TPayload Payload(12 + static_cast<std::size_t>(ComputerBytes) + static_cast<std::size_t>(UserBytes), 0);
  SetInteger(Payload, 0, 1);
  SetInteger(Payload, 4, ComputerBytes);
  SetInteger(Payload, 8, UserBytes);
  SetString(Payload, 12, AComputerName);
  SetString(Payload, 12 + static_cast<std::size_t>(ComputerBytes), AUserName);
  return Payload;
}

TBusinessServerInterface::TBusinessServerInterface(std::uint16_t APort) {
  // Names, TCP client and queues: a failure here fails the construction.
  const std::u16string UserName = GetUserName();
  const std::u16string ComputerName = GetComputerName();
  FTCPClient = std::make_unique<TTcpClient>();
  FReceiveQueue = std::make_unique<TTavrelClientCommandQueue>(cReceiveQueueDepth, cQueuePushTimeout, cQueuePopTimeout);
  FSendQueue = std::make_unique<TTavrelClientCommandQueue>(cSendQueueDepth, cQueuePushTimeout, cQueuePopTimeout);

  // The rest is logged and leaves the interface without the missing parts.
  try {
    FTCPClient->SetPort(APort);
    FTCPClient->SetConnectTimeout(cConnectTimeout);
    FTCPClient->SetReadTimeout(cInitialReadTimeout);
    FTCPClient->SetDeadPeerTimeout(cDeadPeerTimeout);

    FSendThread = std::make_unique<TTavrelClientSendThread>(*FTCPClient, *FSendQueue);

    FReceiveThread = std::make_unique<TTavrelClientReceiveThread>(*FTCPClient, *FReceiveQueue, cBuiltInChannelKey,
                                                                   UserName, ComputerName);
    FReceiveThread->SetOnConnectionEstablished([this] { ConnectionEstablished(); });
    FReceiveThread->SetOnConnectionLost([this] { ConnectionLost(); });
    FReceiveThread->SetOnConnectionRestored([this] { ConnectionRestored(); });
    FReceiveThread->SetOnKeyNegotiated([this](const TAESDataBlock& AKey) { KeyNegotiated(AKey); });

    FCommandProcessThread = std::make_unique<TTavrelClientCommandConsumerThread>(*FReceiveQueue);
    FCommandProcessThread->SetOnCommandReceived(
        [this](const TTavrelClientPacketHeader& AHeader, const TPayload& Data) { ProcessCommand(AHeader, Data); });

    FKeepAliveThread = std::make_unique<TTavrelClientKeepAliveThread>();
    FKeepAliveThread->SetOnKeepAlive([this] { KeepAlive(); });
  } catch (const std::exception& E) {
    ConnectionLogError(0, u"Exception creating BusinessServerInterface: " + Text(E.what()));
  }
}

TBusinessServerInterface::~TBusinessServerInterface() {
  Stop();
  // Messages still queued are released unsent.
  FSendQueue.reset();
  FReceiveQueue.reset();
  FTCPClient.reset();
}

void TBusinessServerInterface::Stop() {
  FDestroying.store(true, std::memory_order_release);
  // Every thread is asked to end before the first is waited for, so their
  // queue waits run out together; and the connection is dropped, so a read
  // blocked on a server that stopped answering ends now instead of after its
  // time-out (up to a minute for a payload block).
  for (TThread* Thread : {static_cast<TThread*>(FKeepAliveThread.get()), static_cast<TThread*>(FCommandProcessThread.get()),
                          static_cast<TThread*>(FReceiveThread.get()), static_cast<TThread*>(FSendThread.get())})
    if (Thread) Thread->Terminate();
  FTCPClient->Disconnect();

  FKeepAliveThread.reset();
  FCommandProcessThread.reset();
  FReceiveThread.reset();
  FSendThread.reset();
}

void TBusinessServerInterface::Connect() {
  if (FStarted) return;
  FStarted = true;
  if (FCommandProcessThread) FCommandProcessThread->Start();
  if (FReceiveThread) FReceiveThread->Start();
  if (FSendThread) FSendThread->Start();
  if (FKeepAliveThread) FKeepAliveThread->Start();
}

std::u16string TBusinessServerInterface::ServerAddress() const { return FromUtf8(FTCPClient->Host()); }

void TBusinessServerInterface::SetServerAddress(const std::u16string& AValue) { FTCPClient->SetHost(ToUtf8(AValue)); }

void TBusinessServerInterface::SetKeyExchangeReadTimeout(int AMilliseconds) {
  if (FReceiveThread) FReceiveThread->SetKeyExchangeReadTimeout(AMilliseconds);
}

void TBusinessServerInterface::SetDeadPeerTimeout(int AMilliseconds) { FTCPClient->SetDeadPeerTimeout(AMilliseconds); }

void TBusinessServerInterface::SetKeepAliveClock(TKeepAliveClock AClock) {
  if (FKeepAliveThread) FKeepAliveThread->SetClock(std::move(AClock));
}

bool TBusinessServerInterface::PushCommand(std::unique_ptr<TTavrelClientCommand> ACommand) {
  // The program may be ending: a worker asked to end waits no longer.
  const std::stop_token Stop = TThread::CurrentStopToken();
  for (int Attempt = 0; Attempt < cQueuePushAttempts; ++Attempt) {
    if (FSendQueue->Push(ACommand, Stop)) return true;
    if (Stop.stop_requested()) return false;
  }
  ConnectionLogError(7, u"TBusinessServerInterface --> The send queue is full. CMD: (" +
                            Text(std::to_string(static_cast<std::int32_t>(ACommand->CommandHeader().Command))) + u")");
  return false;
}

void TBusinessServerInterface::KeepAlive() {
  if (!IsConnected()) return;
  auto Command = std::make_unique<TTavrelClientCommand>();
  Command->SetCommandHeader({cTavrelClientPacketMagic, cmdKeepAlive, 0, 0});
  PushCommand(std::move(Command));
}

void TBusinessServerInterface::KeyNegotiated(const TAESDataBlock& AKey) {
  // The send thread is not connected here, so the key changes between writes.
  if (FSendThread) FSendThread->SetSessionKey(AKey);
}

void TBusinessServerInterface::ConnectionMade(const std::u16string& ALogSuffix, const TNotifyEvent& AEvent) {
  if (FDestroying.load(std::memory_order_acquire)) return;
  FConnected.store(true, std::memory_order_release);
  if (FSendThread) FSendThread->SetConnected(true);
  ConnectionLogMessage(u"Connection to BusinessServer " + ServerAddress() + ALogSuffix);
  if (AEvent) AEvent();
  GetCustomization();
}

void TBusinessServerInterface::ConnectionEstablished() {
  ConnectionMade(u" is successfully established.", FOnConnectionEstablished);
}

void TBusinessServerInterface::ConnectionRestored() {
  ConnectionMade(u" is successfully restored.", FOnConnectionRestored);
}

void TBusinessServerInterface::ConnectionLost() {
  if (FDestroying.load(std::memory_order_acquire)) return;
  FConnected.store(false, std::memory_order_release);
  if (FSendThread) FSendThread->SetConnected(false);
  ConnectionLogMessage(u"Connection to BusinessServer " + ServerAddress() + u" is lost, trying to reconnect.");
  if (FOnConnectionLost) FOnConnectionLost();
}

}  // namespace tavrel
