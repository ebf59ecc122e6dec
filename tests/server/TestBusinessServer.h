#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TavrelClientTypes.h"

namespace tavrel {

// One message that the test server received and decrypted.
struct TTestServerMessage {
  std::size_t Connection = 0;  // index of the connection, in the order accepted
  TTavrelClientPacketHeader Header;
  TPayload Payload;  // the first Size bytes of the decrypted payload blocks
  TPayload Blocks;   // every decrypted payload block, the fill included
};

// A business server of the tests' own, speaking the protocol from the
// server's side on a loopback address: per connection it reads the greeting, sends a
// session key of its choosing under the built-in key, checks the
// confirmation block, then reads, decrypts and records every message. A test
// sends any server message, raw headers and bytes, and injects faults.
// Thread-safe; destruction closes every connection and joins every thread.
class TTestBusinessServer {
public:
  // Listens on AAddress:APort (0: any free port); raises std::runtime_error
  // naming the address, the port and the reason on failure. AReceiveBuffer,
  // when not 0, fixes the receive buffer of every connection in bytes, so
  // that a test can make a client's writes block soon.
  explicit TTestBusinessServer(std::uint16_t APort = 0, int AReceiveBuffer = 0,
                               const std::string& AAddress = "127.0.0.1");
  ~TTestBusinessServer();

  TTestBusinessServer(const TTestBusinessServer&) = delete;
  TTestBusinessServer& operator=(const TTestBusinessServer&) = delete;

  std::uint16_t Port() const { return FPort; }

  // Fault injection for connections from now on (and for those waiting).
  // Accept false: every new connection is closed at once, before the greeting.
  void SetAcceptConnections(bool AValue);
  // Send false: the session key is never sent (the client's read times out).
  void SetSendSessionKey(bool AValue);
  // Hold true: a connection waits after the greeting until the hold is lifted.
  void SetHoldKeyExchange(bool AValue);
  // Reading false: the server stops reading from its connections (their
  // receive buffers fill up) until it is set true again.
  void SetReading(bool AValue);

  // Observation; every accessor takes a consistent snapshot.
  std::vector<TTestServerMessage> Messages() const;
  // The messages from index AFrom on, and how many there are: cheap where
  // thousands were received.
  std::vector<TTestServerMessage> MessagesFrom(std::size_t AFrom) const;
  std::size_t MessageCount() const;
  std::size_t ConnectionCount() const;       // connections accepted
  std::size_t KeyExchangeCount() const;      // key exchanges completed
  std::size_t ProtocolErrorCount() const;    // bad greeting, confirmation or magic
  // The session key sent on each connection, by connection index (zero key
  // for a connection that got none).
  std::vector<TAESDataBlock> SessionKeys() const;

  // Waits until ACondition holds (tested at every change of the server's
  // state and every 10 ms); false when the time-out passes first.
  bool WaitFor(const std::function<bool()>& ACondition, std::chrono::milliseconds ATimeout) const;
  bool WaitForMessageCount(std::size_t ACount, std::chrono::milliseconds ATimeout) const;
  bool WaitForKeyExchanges(std::size_t ACount, std::chrono::milliseconds ATimeout) const;
  bool WaitForConnections(std::size_t ACount, std::chrono::milliseconds ATimeout) const;
  // The first message with ACommand from index AFrom on.
  std::optional<TTestServerMessage> WaitForCommand(std::uint32_t ACommand, std::chrono::milliseconds ATimeout,
                                                   std::size_t AFrom = 0) const;

  // Sending, always on the newest connection whose key exchange is complete,
  // encrypted with its session key. Waits up to 5 s for such a connection;
  // false when there is none.
  // A message with Size = APayload's length and the given HeaderSize.
  bool SendMessage(std::uint32_t ACommand, const TPayload& APayload, std::uint32_t AHeaderSize);
  // Any header (magic, Size and HeaderSize as given), followed by APayload
  // filled up to whole blocks: lets Size disagree with what follows.
  bool SendHeader(const TTavrelClientPacketHeader& AHeader, const TPayload& APayload);
  // Bytes as they are, unencrypted.
  bool SendRaw(const std::vector<std::uint8_t>& ABytes);
  // Closes the newest connection (whatever its state). False when none is open.
  bool CloseConnection();
  // Ends the newest connection as a server that shuts down cleanly: it sends
  // no more (the client reads the end of the stream) but reads on until the
  // client has closed too, so that nothing the client wrote before is lost.
  // Sending uses newer connections only from now on. False when none is open.
  bool FinishConnection();

private:
  struct TConnection;

  void AcceptLoop();
  void Serve(TConnection& AConnection);
  bool KeyExchange(TConnection& AConnection);
  // Reads exactly ACount bytes; false when the connection ends or the server stops.
  bool ReadExact(TConnection& AConnection, std::uint8_t* ABuffer, std::size_t ACount);
  bool WriteAll(TConnection& AConnection, const std::uint8_t* AData, std::size_t ACount);
  std::shared_ptr<TConnection> NewestReady() const;
  std::shared_ptr<TConnection> Newest() const;
  void Changed();

  std::uint16_t FPort = 0;
  int FListenFd = -1;
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FAccept{true};
  std::atomic<bool> FSendKey{true};
  std::atomic<bool> FHoldKey{false};
  std::atomic<bool> FReading{true};

  mutable std::mutex FLock;  // guards everything below, and FChanged's waits
  mutable std::condition_variable FChanged;
  std::vector<std::shared_ptr<TConnection>> FConnections;
  std::vector<TTestServerMessage> FMessages;
  std::size_t FKeyExchanges = 0;
  std::size_t FProtocolErrors = 0;

  std::thread FAcceptThread;
};

}  // namespace tavrel
