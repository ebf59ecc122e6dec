#include "TestBusinessServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "TavrelIPCrypt.h"

namespace tavrel {

namespace {

// The server's own copies of the protocol's fixed values, so that a wrong
// constant on the client's side shows up as a failed exchange.
constexpr TAESDataBlock cServerChannelKey = {0x5a, 0x0e, 0x97, 0xf8, 0x24, 0x6b, 0xd0, 0x7e,
                                             0x19, 0xf6, 0xa3, 0xc5, 0x8e, 0x27, 0xd4, 0x90};
// KeyExchange compares the client's greeting against all 8 bytes here, and the decrypted 16-byte
// confirmation must begin with the same 8 bytes.
constexpr std::array<std::uint8_t, 8> cServerGreeting = {0x32, 0x34, 0x35, 0x31, 0x32, 0x31, 0x35, 0x33};
constexpr std::uint32_t cServerMagic = 0x01760699;
// A header whose Size exceeds this (64 MiB) counts as a protocol error and closes the connection
// before any payload buffer is sized.
constexpr std::uint32_t cServerMaxPayload = 64u * 1024u * 1024u;
constexpr int cPollSlice = 10;  // ms between looks at the stop and fault flags
constexpr int cReadyWait = 5000;  // ms a send waits for a connection to finish its exchange

// Writes the lowest byte first, so 0x01760699 becomes the bytes 99 06 76 01.
void PutLittleEndian(std::uint8_t* ATarget, std::uint32_t AValue) {
  for (int i = 0; i < 4; ++i) ATarget[i] = static_cast<std::uint8_t>(AValue >> (8 * i));
}

// Inverse of PutLittleEndian: it folds the bytes from the highest address down, so 99 06 76 01
// gives back 0x01760699.
std::uint32_t GetLittleEndian(const std::uint8_t* ASource) {
  std::uint32_t Value = 0;
  for (int i = 3; i >= 0; --i) Value = (Value << 8) | ASource[i];
  return Value;
}

}  // namespace

// The serving thread holds only a raw pointer to this object. FConnections keeps the object alive
// until the server's destructor, which closes the connection and lets this destructor join the
// thread.
struct TTestBusinessServer::TConnection {
  TConnection(std::size_t AIndex, int AFd) : Index(AIndex), Fd(AFd) {}
  // The join comes before the close, so the serving thread never touches a descriptor number the
  // system may already have reused.
  ~TConnection() {
    if (Thread.joinable()) Thread.join();
    ::close(Fd);
  }

  // Closed makes ReadExact and WriteAll give up at their next check, and shutdown ends the stream
  // for both sides. The descriptor itself stays open until the destructor runs.
  void Close() {
    Closed.store(true);
    ::shutdown(Fd, SHUT_RDWR);
  }

  // Equals the connection's position in FConnections, since it is assigned under the same lock as
  // the push_back. Each message carries it.
  const std::size_t Index;
  const int Fd;  // closed only when the connection object goes away
  std::atomic<bool> Closed{false};
  std::atomic<bool> Finished{false};  // sends no more, reads until the client closes
  std::atomic<bool> Ready{false};  // key exchange complete
  std::mutex WriteLock;            // guards writes on Fd and SessionKey after Ready
  TAESDataBlock SessionKey{};
  std::thread Thread;
};

// Port 0 lets the kernel pick a port, which getsockname then reads back into FPort. Throws
// std::runtime_error when AAddress is not dotted IPv4 or when bind or listen fails.
TTestBusinessServer::TTestBusinessServer(std::uint16_t APort, int AReceiveBuffer, const std::string& AAddress) {
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(APort);
  if (::inet_pton(AF_INET, AAddress.c_str(), &Address.sin_addr) != 1)
    throw std::runtime_error("cannot listen on " + AAddress + ": no IPv4 address");
  FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListenFd < 0) throw std::runtime_error("socket failed");
  const int On = 1;
  ::setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  // Set before listening, so the window offered to the client is small from the start.
  if (AReceiveBuffer > 0) ::setsockopt(FListenFd, SOL_SOCKET, SO_RCVBUF, &AReceiveBuffer, sizeof AReceiveBuffer);
  if (::bind(FListenFd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 || ::listen(FListenFd, 16) != 0) {
    // Taken before close, which may overwrite errno.
    const std::string Error = std::strerror(errno);
    ::close(FListenFd);
    throw std::runtime_error("cannot listen on " + AAddress + ":" + std::to_string(APort) + ": " + Error);
  }
  socklen_t Length = sizeof Address;
  ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&Address), &Length);
  FPort = ntohs(Address.sin_port);
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

// Stopping the accept thread first means no connection is added after the swap. Closing each
// connection makes its thread leave ReadExact or WriteAll within one poll slice, so the joins in
// clear() end.
TTestBusinessServer::~TTestBusinessServer() {
  FStopping.store(true);
  FAcceptThread.join();
  std::vector<std::shared_ptr<TConnection>> Connections;
  {
    std::scoped_lock Guard(FLock);
    Connections.swap(FConnections);
  }
  for (const auto& Connection : Connections) Connection->Close();
  Connections.clear();  // joins each connection's thread, then closes its socket
  ::close(FListenFd);
}

// Connection threads read these flags at their next check, so a change also affects connections
// already in progress. When accepting is off, a connection is still accepted and recorded, then
// closed at once.
void TTestBusinessServer::SetAcceptConnections(bool AValue) { FAccept.store(AValue); }
void TTestBusinessServer::SetSendSessionKey(bool AValue) { FSendKey.store(AValue); }
void TTestBusinessServer::SetHoldKeyExchange(bool AValue) { FHoldKey.store(AValue); }
void TTestBusinessServer::SetReading(bool AValue) { FReading.store(AValue); }

// Waiters also recheck every cPollSlice, so a missed notify costs at most 10 ms.
void TTestBusinessServer::Changed() { FChanged.notify_all(); }

void TTestBusinessServer::AcceptLoop() {
  while (!FStopping.load()) {
    pollfd Entry{FListenFd, POLLIN, 0};
    // The short timeout keeps FStopping seen within one slice. Timeouts and poll errors just loop.
    if (::poll(&Entry, 1, cPollSlice) <= 0) continue;
    const int Fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (Fd < 0) continue;
    const int On = 1;
    ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
    std::shared_ptr<TConnection> Connection;
    {
      std::scoped_lock Guard(FLock);
      Connection = std::make_shared<TConnection>(FConnections.size(), Fd);
      FConnections.push_back(Connection);
    }
    // A refused connection still counts in ConnectionCount and in SessionKeys, with an all-zero
    // key.
    if (!FAccept.load()) {
      Connection->Close();
    } else {
      TConnection* Raw = Connection.get();
      Connection->Thread = std::thread([this, Raw] { Serve(*Raw); });
    }
    Changed();
  }
}

// Returns true only when all ACount bytes have arrived. It returns false on stop, close, end of
// stream or a receive error, leaving any partial data in ABuffer.
bool TTestBusinessServer::ReadExact(TConnection& AConnection, std::uint8_t* ABuffer, std::size_t ACount) {
  std::size_t Done = 0;
  while (Done < ACount) {
    if (FStopping.load() || AConnection.Closed.load()) return false;
    // While reading is paused the socket is not read at all, so the client's data backs up in the
    // kernel buffers.
    if (!FReading.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(cPollSlice));
      continue;
    }
    pollfd Entry{AConnection.Fd, POLLIN, 0};
    if (::poll(&Entry, 1, cPollSlice) <= 0) continue;
    const ssize_t Received = ::recv(AConnection.Fd, ABuffer + Done, ACount - Done, 0);
    if (Received > 0) {
      Done += static_cast<std::size_t>(Received);
    } else if (Received == 0 || (errno != EINTR && errno != EAGAIN)) {
      return false;
    }
  }
  return true;
}

// MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE. Non-blocking sends between short polls
// let a stalled write still notice Closed or FStopping every slice.
bool TTestBusinessServer::WriteAll(TConnection& AConnection, const std::uint8_t* AData, std::size_t ACount) {
  while (ACount > 0) {
    if (FStopping.load() || AConnection.Closed.load()) return false;
    pollfd Entry{AConnection.Fd, POLLOUT, 0};
    if (::poll(&Entry, 1, cPollSlice) <= 0) continue;
    const ssize_t Sent = ::send(AConnection.Fd, AData, ACount, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (Sent > 0) {
      AData += Sent;
      ACount -= static_cast<std::size_t>(Sent);
    } else if (Sent < 0 && errno != EINTR && errno != EAGAIN) {
      return false;
    }
  }
  return true;
}

// Returns true with the connection Ready and SessionKey set. It returns false, leaving the
// connection unready, when the stream ends, the key is withheld or a check fails.
bool TTestBusinessServer::KeyExchange(TConnection& AConnection) {
  // A connection that ends is no protocol error; a wrong greeting or
  // confirmation is.
  const auto ProtocolFailure = [this] {
    std::scoped_lock Guard(FLock);
    ++FProtocolErrors;
    return false;
  };
  std::array<std::uint8_t, 8> Greeting{};
  if (!ReadExact(AConnection, Greeting.data(), Greeting.size())) return false;
  if (Greeting != cServerGreeting) return ProtocolFailure();

  // With the hold set, the client has sent its greeting but receives no key until the hold is
  // lifted or the connection ends.
  while (FHoldKey.load() && !FStopping.load() && !AConnection.Closed.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(cPollSlice));
  if (!FSendKey.load()) {
    // Say nothing until the client gives up.
    std::uint8_t Ignored = 0;
    while (ReadExact(AConnection, &Ignored, 1)) {
    }
    return false;
  }

  TAESDataBlock Key{};
  {
    static std::mutex RandomLock;  // guards Random
    static std::mt19937 Random{std::random_device{}()};
    std::scoped_lock Guard(RandomLock);
    // Each key byte takes the low 8 bits of one 32-bit draw.
    for (auto& Byte : Key) Byte = static_cast<std::uint8_t>(Random());
  }
  TTavrelIPCrypt Crypt;
  TAESDataBlock Wire = Key;
  Crypt.CryptBlock(cmEncrypt, Wire, cServerChannelKey);
  {
    // SessionKey is stored under WriteLock because SessionKeys reads it there. The key is kept
    // even when the write then fails.
    std::scoped_lock Guard(AConnection.WriteLock);
    AConnection.SessionKey = Key;
    if (!WriteAll(AConnection, Wire.data(), Wire.size())) return false;
  }

  TAESDataBlock Confirmation{};
  if (!ReadExact(AConnection, Confirmation.data(), Confirmation.size())) return false;
  Crypt.CryptBlock(cmDecrypt, Confirmation, Key);
  // Only the first 8 of the 16 decrypted bytes are checked.
  if (!std::equal(cServerGreeting.begin(), cServerGreeting.end(), Confirmation.begin())) return ProtocolFailure();

  AConnection.Ready.store(true);
  {
    std::scoped_lock Guard(FLock);
    ++FKeyExchanges;
  }
  Changed();
  return true;
}

// The per-connection thread: a failed exchange closes the connection at once. Otherwise it records
// messages until a read fails, or until a bad header counts a protocol error and closes the
// connection.
void TTestBusinessServer::Serve(TConnection& AConnection) {
  const auto ProtocolError = [&] {
    {
      std::scoped_lock Guard(FLock);
      ++FProtocolErrors;
    }
    AConnection.Close();
    Changed();
  };

  if (!KeyExchange(AConnection)) {
    AConnection.Close();
    Changed();
    return;
  }

  TTavrelIPCrypt Crypt;
  // Only KeyExchange writes SessionKey, and that is finished, so one copy serves the whole loop.
  const TAESDataBlock Key = AConnection.SessionKey;
  for (;;) {
    TAESDataBlock Block{};
    if (!ReadExact(AConnection, Block.data(), Block.size())) break;
    Crypt.CryptBlock(cmDecrypt, Block, Key);
    TTestServerMessage Message;
    Message.Connection = AConnection.Index;
    Message.Header.Magic = GetLittleEndian(&Block[0]);
    Message.Header.Command = GetLittleEndian(&Block[4]);
    Message.Header.Size = GetLittleEndian(&Block[8]);
    Message.Header.HeaderSize = GetLittleEndian(&Block[12]);
    // Checked before sizing Blocks, so a hostile Size never allocates more than 64 MiB.
    if (Message.Header.Magic != cServerMagic || Message.Header.Size > cServerMaxPayload) {
      ProtocolError();
      return;
    }
    // Rounds up to whole blocks. Size 20 gives 2 blocks, so Blocks holds 32 bytes and Payload
    // keeps the first 20.
    const std::size_t Blocks = (static_cast<std::size_t>(Message.Header.Size) + 15) / 16;
    Message.Blocks.resize(Blocks * 16);
    bool Complete = true;
    for (std::size_t i = 0; i < Blocks && Complete; ++i) {
      TAESDataBlock PayloadBlock{};
      Complete = ReadExact(AConnection, PayloadBlock.data(), PayloadBlock.size());
      Crypt.CryptBlock(cmDecrypt, PayloadBlock, Key);
      std::copy(PayloadBlock.begin(), PayloadBlock.end(), Message.Blocks.begin() + static_cast<std::ptrdiff_t>(i * 16));
    }
    if (!Complete) break;
    // Blocks keeps the padding bytes and Payload drops them.
    Message.Payload.assign(Message.Blocks.begin(), Message.Blocks.begin() + Message.Header.Size);
    {
      std::scoped_lock Guard(FLock);
      FMessages.push_back(std::move(Message));
    }
    Changed();
  }
  AConnection.Close();
  Changed();
}

std::vector<TTestServerMessage> TTestBusinessServer::Messages() const {
  std::scoped_lock Guard(FLock);
  return FMessages;
}

std::vector<TTestServerMessage> TTestBusinessServer::MessagesFrom(std::size_t AFrom) const {
  std::scoped_lock Guard(FLock);
  if (AFrom >= FMessages.size()) return {};
  return std::vector<TTestServerMessage>(FMessages.begin() + static_cast<std::ptrdiff_t>(AFrom), FMessages.end());
}

std::size_t TTestBusinessServer::MessageCount() const {
  std::scoped_lock Guard(FLock);
  return FMessages.size();
}

std::size_t TTestBusinessServer::ConnectionCount() const {
  std::scoped_lock Guard(FLock);
  return FConnections.size();
}

std::size_t TTestBusinessServer::KeyExchangeCount() const {
  std::scoped_lock Guard(FLock);
  return FKeyExchanges;
}

std::size_t TTestBusinessServer::ProtocolErrorCount() const {
  std::scoped_lock Guard(FLock);
  return FProtocolErrors;
}

// Returns one key per recorded connection, in accept order, with zeros where no exchange has
// happened. FLock is released before any WriteLock is taken, so the two locks are never held
// together here.
std::vector<TAESDataBlock> TTestBusinessServer::SessionKeys() const {
  std::vector<std::shared_ptr<TConnection>> Connections;
  {
    std::scoped_lock Guard(FLock);
    Connections = FConnections;
  }
  std::vector<TAESDataBlock> Keys;
  for (const auto& Connection : Connections) {
    std::scoped_lock Guard(Connection->WriteLock);
    Keys.push_back(Connection->SessionKey);
  }
  return Keys;
}

// The condition is evaluated outside FLock, because the conditions take FLock themselves. It runs
// at least once even with a zero timeout. Returns false when the deadline passes with the
// condition still false.
bool TTestBusinessServer::WaitFor(const std::function<bool()>& ACondition, std::chrono::milliseconds ATimeout) const {
  const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    if (ACondition()) return true;
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::unique_lock Guard(FLock);
    FChanged.wait_for(Guard, std::chrono::milliseconds(cPollSlice));
  }
}

bool TTestBusinessServer::WaitForMessageCount(std::size_t ACount, std::chrono::milliseconds ATimeout) const {
  return WaitFor([&] { return Messages().size() >= ACount; }, ATimeout);
}

bool TTestBusinessServer::WaitForKeyExchanges(std::size_t ACount, std::chrono::milliseconds ATimeout) const {
  return WaitFor([&] { return KeyExchangeCount() >= ACount; }, ATimeout);
}

bool TTestBusinessServer::WaitForConnections(std::size_t ACount, std::chrono::milliseconds ATimeout) const {
  return WaitFor([&] { return ConnectionCount() >= ACount; }, ATimeout);
}

// Returns the first message with ACommand at index AFrom or later, or nullopt on timeout. Each
// pass copies the whole message list.
std::optional<TTestServerMessage> TTestBusinessServer::WaitForCommand(std::uint32_t ACommand,
                                                                      std::chrono::milliseconds ATimeout,
                                                                      std::size_t AFrom) const {
  std::optional<TTestServerMessage> Found;
  WaitFor(
      [&] {
        const auto All = Messages();
        for (std::size_t i = AFrom; i < All.size(); ++i)
          if (All[i].Header.Command == ACommand) {
            Found = All[i];
            return true;
          }
        return false;
      },
      ATimeout);
  return Found;
}

// Returns the latest connection that is Ready and neither Closed nor Finished. It waits up to
// cReadyWait for one and returns null when none appears.
std::shared_ptr<TTestBusinessServer::TConnection> TTestBusinessServer::NewestReady() const {
  std::shared_ptr<TConnection> Found;
  // The client may see its exchange done a moment before the server has
  // checked the confirmation: give that moment.
  WaitFor(
      [&] {
        std::scoped_lock Guard(FLock);
        for (auto It = FConnections.rbegin(); It != FConnections.rend(); ++It)
          if ((*It)->Ready.load() && !(*It)->Closed.load() && !(*It)->Finished.load()) {
            Found = *It;
            return true;
          }
        return false;
      },
      std::chrono::milliseconds(cReadyWait));
  return Found;
}

// Readiness is not required, so SendRaw can write before or during the key exchange.
std::shared_ptr<TTestBusinessServer::TConnection> TTestBusinessServer::Newest() const {
  std::scoped_lock Guard(FLock);
  for (auto It = FConnections.rbegin(); It != FConnections.rend(); ++It)
    if (!(*It)->Closed.load() && !(*It)->Finished.load()) return *It;
  return nullptr;
}

bool TTestBusinessServer::SendMessage(std::uint32_t ACommand, const TPayload& APayload, std::uint32_t AHeaderSize) {
  // Size always matches the payload here. SendHeader lets a test send a header whose Size
  // disagrees with its payload.
  TTavrelClientPacketHeader Header;
  Header.Magic = cServerMagic;
  Header.Command = ACommand;
  Header.Size = static_cast<std::uint32_t>(APayload.size());
  Header.HeaderSize = AHeaderSize;
  return SendHeader(Header, APayload);
}

bool TTestBusinessServer::SendHeader(const TTavrelClientPacketHeader& AHeader, const TPayload& APayload) {
  const auto Connection = NewestReady();
  if (!Connection) return false;
  // One header block plus the payload zero-padded to whole blocks. A 5-byte payload gives 32
  // bytes.
  std::vector<std::uint8_t> Bytes(16 + (APayload.size() + 15) / 16 * 16, 0);
  PutLittleEndian(&Bytes[0], AHeader.Magic);
  PutLittleEndian(&Bytes[4], AHeader.Command);
  PutLittleEndian(&Bytes[8], AHeader.Size);
  PutLittleEndian(&Bytes[12], AHeader.HeaderSize);
  std::copy(APayload.begin(), APayload.end(), Bytes.begin() + 16);
  // Held across encryption and the write, so two senders' messages never interleave and
  // FinishConnection cannot cut a message in half.
  std::scoped_lock Guard(Connection->WriteLock);
  TTavrelIPCrypt Crypt;
  for (std::size_t Offset = 0; Offset < Bytes.size(); Offset += 16) {
    TAESDataBlock Block{};
    std::copy_n(Bytes.begin() + static_cast<std::ptrdiff_t>(Offset), 16, Block.begin());
    Crypt.CryptBlock(cmEncrypt, Block, Connection->SessionKey);
    std::copy(Block.begin(), Block.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(Offset));
  }
  return WriteAll(*Connection, Bytes.data(), Bytes.size());
}

// Sent exactly as given, without encryption or framing.
bool TTestBusinessServer::SendRaw(const std::vector<std::uint8_t>& ABytes) {
  const auto Connection = Newest();
  if (!Connection) return false;
  std::scoped_lock Guard(Connection->WriteLock);
  return WriteAll(*Connection, ABytes.data(), ABytes.size());
}

// Both directions are shut down, and the serving thread ends at its next read check.
bool TTestBusinessServer::CloseConnection() {
  const auto Connection = Newest();
  if (!Connection) return false;
  Connection->Close();
  Changed();
  return true;
}

// Only the write side is shut down. The serving thread keeps recording until the client closes,
// while Finished keeps the connection out of Newest and NewestReady.
bool TTestBusinessServer::FinishConnection() {
  const auto Connection = Newest();
  if (!Connection) return false;
  {
    // Not in the middle of a message the server is sending.
    std::scoped_lock Guard(Connection->WriteLock);
    Connection->Finished.store(true);
    ::shutdown(Connection->Fd, SHUT_WR);
  }
  Changed();
  return true;
}

}  // namespace tavrel
