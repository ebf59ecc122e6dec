#include <algorithm>
#include <cstdlib>

#include "BusinessServerInterface.h"
#include "TextConv.h"

namespace tavrel {

namespace {

std::u16string ExceptionText(const std::exception& AException) { return FromUtf8(AException.what()); }

}  // namespace

// How a request never meets the wrong connection: every write happens under
// FWriteLock after testing FConnected, and FConnected changes only under the
// same lock. The receive thread clears it (ConnectionLost) before it connects
// anew, and sets it (ConnectionEstablished / ConnectionRestored) only after
// the key exchange, once the new key is in FSessionKey. So when a request is
// written, the connection's key exchange is complete and FSessionKey is that
// connection's key; and the key exchange itself never runs beside a write. A
// request taken from the queue that finds FConnected false after its wait is
// kept in FPending and leaves first after the next key exchange; so is one
// whose write fails in the TCP layer: the peer may have closed a moment before
// the receive thread reports the loss, and the server drops a message that
// stops short with its connection, so nothing of it counts yet.

TTavrelClientSendThread::TTavrelClientSendThread(TTcpClient& ATCPClient, TTavrelClientCommandQueue& ACommandQueue)
    : FTavrelIPCrypt(std::make_unique<TTavrelIPCrypt>()), FTCPClient(ATCPClient), FCommandQueue(ACommandQueue) {}

TTavrelClientSendThread::~TTavrelClientSendThread() {
  Terminate();
  WaitFor();
}

void TTavrelClientSendThread::SetConnected(bool AValue) {
  std::scoped_lock Guard(FWriteLock);
  FConnected.store(AValue, std::memory_order_release);
}

TAESDataBlock TTavrelClientSendThread::SessionKey() const {
  std::scoped_lock Guard(FWriteLock);
  return FSessionKey;
}

void TTavrelClientSendThread::SetSessionKey(const TAESDataBlock& AValue) {
  std::scoped_lock Guard(FWriteLock);
  FSessionKey = AValue;
}

void TTavrelClientSendThread::Execute() {
  while (!Terminated()) {
    try {
      Pass();
    } catch (const std::exception& E) {
      ConnectionLogError(2, u"TTavrelClientSendThread.Execute --> Exception: " + ExceptionText(E));
      SleepUnlessTerminated(cSendNotConnectedPause);
    } catch (...) {
      ConnectionLogError(2, u"TTavrelClientSendThread.Execute --> Exception: unknown exception");
      SleepUnlessTerminated(cSendNotConnectedPause);
    }
  }
}

void TTavrelClientSendThread::Pass() {
  if (!Connected()) {
    SleepUnlessTerminated(cSendNotConnectedPause);
    return;
  }
  if (!FPending) {
    // Nothing comes only when the thread is asked to end.
    auto Item = FCommandQueue.WaitAndPop(StopToken());
    if (!Item) return;
    FPending = std::move(*Item);
  }

  std::scoped_lock Guard(FWriteLock);
  // Lost during the wait: the request waits for the next key exchange.
  if (!FConnected.load(std::memory_order_relaxed)) return;
  bool HeaderWritten = false;
  try {
    WriteCommand(*FPending, HeaderWritten);
    FPending.reset();
  } catch (const std::exception& E) {
    const bool ConnectionFailed = dynamic_cast<const ETcpError*>(&E) != nullptr;
    // A request that met the connection already closed has not failed itself.
    if (HeaderWritten || !ConnectionFailed)
      ConnectionLogError(2, u"TTavrelClientSendThread.Execute --> Exception writing TCP data: " + ExceptionText(E));
    if (!ConnectionFailed) {
      // Writing it again would fail again: it is dropped, not retried.
      FPending.reset();
      return;
    }
    // It stays in FPending for the next key exchange.
    FConnected.store(false, std::memory_order_release);
    FTCPClient.Disconnect();
    FTCPClient.InputBufferClear();
  }
}

void TTavrelClientSendThread::WriteCommand(const TTavrelClientCommand& ACommand, bool& AHeaderWritten) {
  TAESDataBlock HeaderBlock = HeaderToBlock(HeaderToNetworkByteOrder(ACommand.CommandHeader()));
  FTavrelIPCrypt->EncryptAndWriteDataBlock(FTCPClient, HeaderBlock, FSessionKey);
  AHeaderWritten = true;
  if (ACommand.Data().empty()) return;
  // The payload leaves at its own length rounded up to 16, in one write.
  TPayload Payload = ACommand.Data();
  FTavrelIPCrypt->CryptAndAlignBuffer(cmEncrypt, Payload, FSessionKey);
  FTCPClient.WriteBufferOpen();
  FTCPClient.Write(Payload.data(), Payload.size());
  FTCPClient.WriteBufferFlush();
}

TTavrelClientCommandConsumerThread::TTavrelClientCommandConsumerThread(TTavrelClientCommandQueue& ACommandQueue)
    : FCommandQueue(ACommandQueue) {}

TTavrelClientCommandConsumerThread::~TTavrelClientCommandConsumerThread() {
  Terminate();
  WaitFor();
}

void TTavrelClientCommandConsumerThread::Execute() {
  while (!Terminated()) {
    try {
      if (!FOnCommandReceived) {
        SleepUnlessTerminated(cQueueIdlePause);
        continue;
      }
      auto Item = FCommandQueue.WaitAndPop(StopToken());
      if (!Item) continue;
      // Freed when the pass ends, also when the dispatcher raises.
      const std::unique_ptr<TTavrelClientCommand> Command = std::move(*Item);
      FOnCommandReceived(Command->CommandHeader(), Command->Data());
    } catch (const std::exception& E) {
      ConnectionLogError(2, u"TTavrelClientCommandConsumerThread.Execute --> Exception: " + ExceptionText(E));
    } catch (...) {
      ConnectionLogError(2, u"TTavrelClientCommandConsumerThread.Execute --> Exception: unknown exception");
    }
  }
}

TTavrelClientKeepAliveThread::TTavrelClientKeepAliveThread() : FClock([] { return std::chrono::system_clock::now(); }) {
  SetPriority(cKeepAlivePriority);
}

TTavrelClientKeepAliveThread::~TTavrelClientKeepAliveThread() {
  Terminate();
  WaitFor();
}

void TTavrelClientKeepAliveThread::ProcessKeepAlive() {
  if (FOnKeepAlive) FOnKeepAlive();
}

void TTavrelClientKeepAliveThread::Execute() {
  // The first distance at which more than cKeepAliveSeconds whole seconds have passed.
  constexpr std::int64_t DueMs = (cKeepAliveSeconds + 1) * 1000;
  auto LastFiring = FClock();
  while (!Terminated()) {
    const auto PassStart = std::chrono::steady_clock::now();
    std::chrono::milliseconds Pause = cKeepAlivePassPause;
    try {
      // The wall clock may be set either way; the distance counts without sign.
      const auto Now = FClock();
      auto Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Now - LastFiring).count();
      if (std::llabs(Elapsed) >= DueMs) {
        // Taken before the notification, so a slow one does not shift the period.
        LastFiring = Now;
        Elapsed = 0;
        ProcessKeepAlive();
      }
      // Asleep until the distance next reaches the period by this reading,
      // but never longer than the clock check: the sleep runs on a clock that
      // a setting of the wall clock (or a suspend) leaves alone, so a jump
      // is seen only by reading the wall clock again.
      Pause = std::min(std::chrono::milliseconds(DueMs - Elapsed), cKeepAliveClockCheck);
    } catch (const std::exception& E) {
      ConnectionLogError(2, u"TTavrelClientKeepAliveThread.Execute --> Exception: " + ExceptionText(E));
    } catch (...) {
      ConnectionLogError(2, u"TTavrelClientKeepAliveThread.Execute --> Exception: unknown exception");
    }
    const auto Spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - PassStart);
    SleepUnlessTerminated(std::max(Pause - Spent, std::chrono::milliseconds(0)));
  }
}

}  // namespace tavrel
