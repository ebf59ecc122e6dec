/*
 * Runs the receive side of a client connection as a thread loop: it connects, runs a key exchange
 * on each new connection, then reads encrypted message frames into the command queue. Execute
 * repeats Pass until terminated. On each failure it pauses, and after socket errors and read
 * time-outs it also drops the connection so that the next Pass reconnects. FInConnectState makes
 * Pass choose KeyExchange after a connect and ReadMessage otherwise. FOnceConnected decides
 * whether a finished exchange is reported as established or restored.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "BusinessServerInterface.h"
#include "TextConv.h"

namespace tavrel {

TTavrelClientReceiveThread::TTavrelClientReceiveThread(TTcpClient& ATCPClient, TTavrelClientCommandQueue& ACommandQueue,
                                                       const TAESDataBlock& AKey, const std::u16string& AUserName,
                                                       const std::u16string& AComputerName)
    : FCommandQueue(ACommandQueue),
      FTCPClient(ATCPClient),
      FAESKey(AKey),
      FComputerName(AComputerName),
      FUserName(AUserName),
      FTavrelIPCrypt(std::make_unique<TTavrelIPCrypt>()) {}

// Terminate comes first; WaitFor alone would wait on a loop that never ends.
TTavrelClientReceiveThread::~TTavrelClientReceiveThread() {
  Terminate();
  WaitFor();
}

void TTavrelClientReceiveThread::Execute() {
  while (!Terminated()) {
    try {
      Pass();
    } catch (const EHeaderReadTimeout&) {
      // An idle connection: read again.
      SleepUnlessTerminated(cReceiveExceptionPause);
    } catch (const ETcpConnectionClosed&) {
      // The next pass finds the connection gone.
      SleepUnlessTerminated(cReceiveExceptionPause);
    } catch (const ETcpConnectTimeout&) {
      // Nothing is connected, so nothing needs dropping; the next Pass tries to connect again.
      SleepUnlessTerminated(cReceiveExceptionPause);
    } catch (const ETcpSocketError&) {
      SleepUnlessTerminated(cReceiveExceptionPause);
      // Dropping the connection and the bytes already buffered makes the next Pass reconnect and
      // start again with a key exchange.
      FTCPClient.Disconnect();
      FTCPClient.InputBufferClear();
    } catch (const ETcpReadTimeout&) {
      // The session key or a payload block did not come: the connection is
      // of no further use.
      SleepUnlessTerminated(cReceiveExceptionPause);
      FTCPClient.Disconnect();
      FTCPClient.InputBufferClear();
    } catch (const std::exception& E) {
      SleepUnlessTerminated(cReceiveExceptionPause);
      ConnectionLogError(2, u"TTavrelClientReceiveThread.Execute --> Exception: " + FromUtf8(E.what()));
    } catch (...) {
      SleepUnlessTerminated(cReceiveExceptionPause);
      ConnectionLogError(2, u"TTavrelClientReceiveThread.Execute --> Exception: unknown exception");
    }
  }
}

void TTavrelClientReceiveThread::Pass() {
  if (!FTCPClient.Connected()) {
    // A destruction that drops the connection is no loss to report.
    if (Terminated()) return;
    // A loss is reported only after a completed exchange. A failed reconnect leaves
    // FInConnectState true, so repeated failures report nothing more.
    if (FOnceConnected && !FInConnectState) {
      // Set first, so that a failing notification does not report the loss twice.
      FInConnectState = true;
      if (FOnConnectionLost) FOnConnectionLost();
    }
    // Also set for the first connect, so the Pass that connects goes on to KeyExchange.
    FInConnectState = true;
    // A stop request ends a connect or a name lookup in progress at once.
    FTCPClient.Connect(StopToken());
  }
  if (Terminated()) return;
  if (FTCPClient.Connected()) {
    if (FInConnectState)
      KeyExchange();
    else
      ReadMessage();
  }
}

void TTavrelClientReceiveThread::KeyExchange() {
  // Every read in the exchange uses this time-out; if it runs out, Execute drops the connection.
  FTCPClient.SetReadTimeout(FKeyExchangeReadTimeout);

  FTCPClient.WriteBufferOpen();
  FTCPClient.Write(cKeyExchangeGreeting.data(), cKeyExchangeGreeting.size());
  FTCPClient.WriteBufferFlush();

  // The server chooses the session key and sends it under the built-in key.
  TAESDataBlock SessionKey{};
  FTavrelIPCrypt->ReadAndDecryptDataBlock(FTCPClient, SessionKey, FAESKey);
  FSessionKey = SessionKey;

  TAESDataBlock Confirmation{};
  // The greeting is copied into a zeroed block, which is then sent back under the new session key.
  std::copy(cKeyExchangeGreeting.begin(), cKeyExchangeGreeting.end(), Confirmation.begin());
  FTavrelIPCrypt->EncryptAndWriteDataBlock(FTCPClient, Confirmation, FSessionKey);

  TPayload Payload = BuildRegisterClientPayload(FComputerName, FUserName);
  const TTavrelClientPacketHeader Header{cTavrelClientPacketMagic, cmdRegisterClient,
                                         static_cast<std::uint32_t>(Payload.size()), 12};
  TAESDataBlock HeaderBlock = HeaderToBlock(HeaderToNetworkByteOrder(Header));
  FTavrelIPCrypt->EncryptAndWriteDataBlock(FTCPClient, HeaderBlock, FSessionKey);
  // The payload is padded to a multiple of 16, encrypted, and written in one buffered write after
  // its header block.
  FTavrelIPCrypt->CryptAndAlignBuffer(cmEncrypt, Payload, FSessionKey);
  FTCPClient.WriteBufferOpen();
  FTCPClient.Write(Payload.data(), Payload.size());
  FTCPClient.WriteBufferFlush();

  // The key is handed on before FInConnectState clears and before the established or restored
  // notification, so anything that starts sending on that notification already has this
  // connection's key.
  if (FOnKeyNegotiated) FOnKeyNegotiated(FSessionKey);
  FInConnectState = false;
  if (!FOnceConnected) {
    FOnceConnected = true;
    if (FOnConnectionEstablished) FOnConnectionEstablished();
  } else if (FOnConnectionRestored) {
    FOnConnectionRestored();
  }
}

void TTavrelClientReceiveThread::ReadMessage() {
  // A time-out on the header block becomes EHeaderReadTimeout, which Execute treats as an idle
  // connection and keeps it. A payload time-out stays ETcpReadTimeout and drops the connection,
  // because a frame cut short leaves the stream out of step.
  FTCPClient.SetReadTimeout(cHeaderReadTimeout);
  FTCPClient.CheckForDisconnect();

  const auto NextBlocks = [this](std::uint8_t* ABlocks, std::size_t ACount, bool AIsHeader) {
    if (!AIsHeader) {
      FTCPClient.SetReadTimeout(cPayloadReadTimeout);
      FTavrelIPCrypt->ReadAndDecryptDataBlocks(FTCPClient, ABlocks, ACount, FSessionKey);
      return;
    }
    try {
      FTavrelIPCrypt->ReadAndDecryptDataBlocks(FTCPClient, ABlocks, ACount, FSessionKey);
    } catch (const ETcpReadTimeout&) {
      throw EHeaderReadTimeout();
    }
  };

  TTavrelClientPacketHeader Header;
  TPayload Data;
  switch (ReadMessageFrame(NextBlocks, Header, Data)) {
    case mfrInvalidMagic:
      // The header's magic and size have already been decoded, so the bad value can be logged.
      CloseConnection(u"TTavrelClientReceiveThread.Execute --> Invalid magic. (" +
                      FromUtf8(std::to_string(static_cast<std::int32_t>(Header.Magic))) + u") Closing connection");
      return;
    case mfrSizeTooLarge:
      CloseConnection(u"TTavrelClientReceiveThread.Execute --> Invalid size. (" +
                      FromUtf8(std::to_string(Header.Size)) + u") Closing connection");
      return;
    case mfrOk:
      break;
  }
  ProcessData(Header, std::move(Data));
}

void TTavrelClientReceiveThread::CloseConnection(const std::u16string& AReason) {
  // The stream is out of step: drop the connection rather than resynchronise.
  ConnectionLogError(2, AReason);
  FTCPClient.Disconnect();
  FTCPClient.InputBufferClear();
}

void TTavrelClientReceiveThread::ProcessData(const TTavrelClientPacketHeader& AHeader, TPayload AData) {
  auto Command = std::make_unique<TTavrelClientCommand>();
  Command->SetCommandHeader(AHeader);
  Command->SetData(std::move(AData));
  // Each Push may wait and can be cut short by a stop request. After cQueuePushAttempts failures,
  // the message is dropped and logged with code 7.
  for (int Attempt = 0; Attempt < cQueuePushAttempts; ++Attempt) {
    if (FCommandQueue.Push(Command, StopToken())) return;
    // Nobody would dispatch it any more.
    if (Terminated()) return;
  }
  ConnectionLogError(7, u"TSpoolerInterface --> System load is too high! The receive queue is full. CMD: (" +
                            FromUtf8(std::to_string(static_cast<std::int32_t>(AHeader.Command))) + u")");
}

}  // namespace tavrel
