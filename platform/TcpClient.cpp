#include "TcpClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "Exception.h"

namespace tavrel {
namespace {

using TClock = std::chrono::steady_clock;

// A write that cannot hand a single byte to the kernel for this long is given
// up, so a peer that stops reading never blocks the writer for good.
constexpr int cWriteStallTimeout = 60000;

// A read of less than this is served from the input buffer, which receives
// up to this much at a time, so that the small messages that follow need no
// calls of their own; a larger read receives straight into the caller's memory.
constexpr std::size_t cInputChunk = 65536;

std::string ErrorText(const std::string& AWhat, int AError) {
  return AWhat + ": " + std::strerror(AError) + " (" + std::to_string(AError) + ")";
}

// Waits for AEvents on AFd for at most AMilliseconds, restarting after a
// signal with the time that is left. Returns the revents, 0 on a time-out.
short PollFor(int AFd, short AEvents, int AMilliseconds) {
  const auto Deadline = TClock::now() + std::chrono::milliseconds(AMilliseconds);
  for (;;) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
    pollfd Entry{AFd, AEvents, 0};
    const int Ready = ::poll(&Entry, 1, static_cast<int>(std::max<long long>(Left, 0)));
    if (Ready > 0) return Entry.revents;
    if (Ready == 0) return 0;
    if (errno != EINTR) throw ETcpSocketError(ErrorText("poll failed", errno));
  }
}

}  // namespace

// One open connection. The descriptor is closed only when the last user lets
// go of the object, so a thread still inside a call never sees the descriptor
// closed or reused; Disconnect shuts it down, which wakes such a call.
struct TTcpConnection {
  explicit TTcpConnection(int AFd) : Fd(AFd) {}
  ~TTcpConnection() { ::close(Fd); }
  TTcpConnection(const TTcpConnection&) = delete;
  TTcpConnection& operator=(const TTcpConnection&) = delete;

  void Shutdown() {
    Closed.store(true, std::memory_order_release);
    ::shutdown(Fd, SHUT_RDWR);
  }

  // Moves buffered bytes to ATarget: ACount of them, or with AWhole false as
  // many as there are, up to ACount. Returns how many (none when AWhole and
  // fewer are buffered).
  std::size_t TakeInput(std::uint8_t* ATarget, std::size_t ACount, bool AWhole) {
    std::scoped_lock Guard(BufferLock);
    const std::size_t Buffered = InputTail - InputHead;
    if (AWhole && Buffered < ACount) return 0;
    const std::size_t Count = std::min(ACount, Buffered);
    if (Count == 0) return 0;
    std::memcpy(ATarget, InputBuffer.data() + InputHead, Count);
    InputHead += Count;
    if (InputHead == InputTail) InputHead = InputTail = 0;
    return Count;
  }

  // One non-blocking recv of up to cInputChunk bytes behind the buffered ones;
  // returns what recv returned.
  ssize_t ReceiveInput() {
    std::scoped_lock Guard(BufferLock);
    if (InputHead > 0) {
      std::memmove(InputBuffer.data(), InputBuffer.data() + InputHead, InputTail - InputHead);
      InputTail -= InputHead;
      InputHead = 0;
    }
    if (InputBuffer.size() < InputTail + cInputChunk) InputBuffer.resize(InputTail + cInputChunk);
    const ssize_t Received = ::recv(Fd, InputBuffer.data() + InputTail, cInputChunk, 0);
    if (Received > 0) InputTail += static_cast<std::size_t>(Received);
    return Received;
  }

  // Puts the bytes of a failed read back in front of the buffered ones, so
  // that the next read starts with them.
  void GiveBackInput(const std::uint8_t* AData, std::size_t ACount) {
    if (ACount == 0) return;
    std::scoped_lock Guard(BufferLock);
    std::vector<std::uint8_t> Joined(AData, AData + ACount);
    Joined.insert(Joined.end(), InputBuffer.begin() + static_cast<std::ptrdiff_t>(InputHead),
                  InputBuffer.begin() + static_cast<std::ptrdiff_t>(InputTail));
    InputTail = Joined.size();
    InputHead = 0;
    InputBuffer = std::move(Joined);
  }

  void ClearInput() {
    std::scoped_lock Guard(BufferLock);
    InputHead = InputTail = 0;
  }

  const int Fd;
  std::atomic<bool> Closed{false};   // set once by a local disconnect or a detected peer close
  std::mutex ReadLock;               // serialises readers, so the bytes of two reads never interleave
  std::mutex BufferLock;             // guards InputBuffer, InputHead and InputTail
  // Bytes received ahead of the reads; [InputHead, InputTail) are unread.
  // Taking bytes moves InputHead instead of shifting the rest forward.
  std::vector<std::uint8_t> InputBuffer;
  std::size_t InputHead = 0;
  std::size_t InputTail = 0;
};

namespace {

// A name lookup has no time-out and cannot be cancelled, so it runs on a
// thread of its own that nobody joins: a caller that stops waiting leaves the
// result to be dropped when the lookup ends, whenever that is.
class TNameLookup {
public:
  static std::shared_ptr<TNameLookup> Start(const std::string& AHost, const std::string& AService) {
    auto Lookup = std::make_shared<TNameLookup>();
    // An address given in digits asks no name server, so it needs no thread;
    // reconnects to a refusing server come every few milliseconds.
    if (Lookup->Run(AHost, AService, AI_NUMERICHOST)) return Lookup;
    std::thread([Lookup, AHost, AService] { Lookup->Run(AHost, AService, 0); }).detach();
    return Lookup;
  }

  TNameLookup() = default;
  ~TNameLookup() {
    if (FFound) ::freeaddrinfo(FFound);
  }
  TNameLookup(const TNameLookup&) = delete;
  TNameLookup& operator=(const TNameLookup&) = delete;

  // The addresses, valid while this object lives; null when the lookup failed
  // (Result tells why) or AStop was requested first.
  const addrinfo* Wait(std::stop_token AStop) {
    std::unique_lock Guard(FLock);
    if (!FDone.wait(Guard, AStop, [this] { return FFinished; })) return nullptr;
    return FFound;
  }
  int Result() const {
    std::scoped_lock Guard(FLock);
    return FResult;
  }

private:
  // Looks the name up with AFlags and publishes the result; false, with
  // nothing published, when a numeric lookup finds that AHost is a name.
  bool Run(const std::string& AHost, const std::string& AService, int AFlags) {
    addrinfo Hints{};
    Hints.ai_family = AF_UNSPEC;
    Hints.ai_socktype = SOCK_STREAM;
    Hints.ai_flags = AFlags;
    addrinfo* Found = nullptr;
    const int Result = ::getaddrinfo(AHost.c_str(), AService.c_str(), &Hints, &Found);
    if ((AFlags & AI_NUMERICHOST) != 0 && Result == EAI_NONAME) return false;
    {
      std::scoped_lock Guard(FLock);
      FResult = Result;
      FFound = Result == 0 ? Found : nullptr;
      FFinished = true;
    }
    FDone.notify_all();
    return true;
  }

  mutable std::mutex FLock;  // guards FFinished, FResult and FFound
  std::condition_variable_any FDone;
  bool FFinished = false;
  int FResult = 0;
  addrinfo* FFound = nullptr;
};

// An eventfd, closed with the object.
struct TEventFd {
  TEventFd() : Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (Fd < 0) throw ETcpSocketError(ErrorText("eventfd failed", errno));
  }
  ~TEventFd() { ::close(Fd); }
  TEventFd(const TEventFd&) = delete;
  TEventFd& operator=(const TEventFd&) = delete;
  const int Fd;
};

// An eventfd that turns readable when AStop is requested, so that a poll can
// wait for it beside the sockets.
class TStopSignal {
public:
  explicit TStopSignal(std::stop_token AStop)
      : FCallback(std::move(AStop), [this] {
          const std::uint64_t One = 1;
          [[maybe_unused]] const ssize_t Written = ::write(FEvent.Fd, &One, sizeof One);
        }) {}
  int Fd() const { return FEvent.Fd; }

private:
  // Members go in reverse order: the callback is unhooked (a running one
  // waited for) before the descriptor is closed.
  TEventFd FEvent;
  std::stop_callback<std::function<void()>> FCallback;
};

// Tries every address of AAddresses, starting the next one when the newest
// has failed or has not connected within the stagger, until one connects or
// ATimeout ends. The others are closed.
std::shared_ptr<TTcpConnection> ConnectFirstOf(const addrinfo* AAddresses, const std::string& ATarget, int ATimeout,
                                               std::stop_token AStop) {
  const TStopSignal Stop(std::move(AStop));
  const auto Deadline = TClock::now() + std::chrono::milliseconds(ATimeout);
  auto NextStart = TClock::now();
  const addrinfo* Next = AAddresses;
  std::vector<std::shared_ptr<TTcpConnection>> Pending;
  std::string LastError = "no address for host " + ATarget;
  for (;;) {
    if (Next && (Pending.empty() || TClock::now() >= NextStart)) {
      const addrinfo* Address = Next;
      Next = Next->ai_next;
      NextStart = TClock::now() + std::chrono::milliseconds(TTcpClient::cConnectStagger);
      const int Fd = ::socket(Address->ai_family, Address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                              Address->ai_protocol);
      if (Fd < 0) {
        LastError = ErrorText("socket failed", errno);
        continue;
      }
      auto Conn = std::make_shared<TTcpConnection>(Fd);
      if (::connect(Fd, Address->ai_addr, Address->ai_addrlen) == 0) return Conn;
      const int Error = errno;
      if (Error == EINPROGRESS || Error == EINTR)
        Pending.push_back(std::move(Conn));
      else
        LastError = ErrorText("Cannot connect to " + ATarget, Error);
      continue;
    }
    if (Pending.empty()) throw ETcpSocketError(LastError);
    const auto Now = TClock::now();
    if (Now >= Deadline) throw ETcpConnectTimeout("Connect to " + ATarget + " timed out.");

    const auto WakeAt = Next ? std::min(Deadline, NextStart) : Deadline;
    std::vector<pollfd> Entries{{Stop.Fd(), POLLIN, 0}};
    for (const auto& Conn : Pending) Entries.push_back({Conn->Fd, POLLOUT, 0});
    const auto Wait = std::chrono::ceil<std::chrono::milliseconds>(WakeAt - Now).count();
    if (::poll(Entries.data(), Entries.size(), static_cast<int>(Wait)) < 0) {
      if (errno == EINTR) continue;
      throw ETcpSocketError(ErrorText("poll failed", errno));
    }
    if (Entries[0].revents != 0) throw ETcpConnectionClosed("Connect cancelled.");
    for (std::size_t I = Pending.size(); I-- > 0;) {
      if (Entries[I + 1].revents == 0) continue;
      int Error = 0;
      socklen_t Length = sizeof Error;
      if (::getsockopt(Pending[I]->Fd, SOL_SOCKET, SO_ERROR, &Error, &Length) != 0) Error = errno;
      if (Error == 0) return Pending[I];
      LastError = ErrorText("Cannot connect to " + ATarget, Error);
      Pending.erase(Pending.begin() + static_cast<std::ptrdiff_t>(I));
      // A failed address makes way for the next one at once.
      NextStart = TClock::now();
    }
  }
}

// Lets the kernel end a connection whose peer is gone without a reset: sent
// data unacknowledged for ATimeout ends it, and an idle connection is probed
// so that the same holds with nothing to send.
void WatchForDeadPeer(int AFd, int ATimeout) {
  if (ATimeout <= 0) return;
  const unsigned UserTimeout = static_cast<unsigned>(ATimeout);
  const int On = 1;
  const int ProbeSeconds = std::max(1, ATimeout / 3 / 1000);
  const int Probes = 3;
  ::setsockopt(AFd, IPPROTO_TCP, TCP_USER_TIMEOUT, &UserTimeout, sizeof UserTimeout);
  ::setsockopt(AFd, SOL_SOCKET, SO_KEEPALIVE, &On, sizeof On);
  ::setsockopt(AFd, IPPROTO_TCP, TCP_KEEPIDLE, &ProbeSeconds, sizeof ProbeSeconds);
  ::setsockopt(AFd, IPPROTO_TCP, TCP_KEEPINTVL, &ProbeSeconds, sizeof ProbeSeconds);
  ::setsockopt(AFd, IPPROTO_TCP, TCP_KEEPCNT, &Probes, sizeof Probes);
}

}  // namespace

struct TTcpClient::TState {
  mutable std::mutex SettingsLock;  // guards Host and Port
  std::string Host;
  std::uint16_t Port = 0;
  std::atomic<int> ConnectTimeout{5000};
  std::atomic<int> ReadTimeout{10000};
  std::atomic<int> DeadPeerTimeout{0};

  std::mutex ConnectLock;           // serialises Connect calls
  mutable std::mutex ConnectionLock;  // guards Connection
  std::shared_ptr<TTcpConnection> Connection;

  std::mutex WriteLock;             // guards WriteBuffer and Buffering; held through a send
  std::vector<std::uint8_t> WriteBuffer;
  bool Buffering = false;

  // The current connection, held for the length of one call.
  std::shared_ptr<TTcpConnection> Acquire() const {
    std::scoped_lock Guard(ConnectionLock);
    if (!Connection || Connection->Closed.load(std::memory_order_acquire))
      throw ETcpConnectionClosed("Not connected.");
    return Connection;
  }

  // Closes AConnection, and forgets it when it is still the current one (a
  // newer connection made meanwhile by another thread stays untouched).
  void Drop(const std::shared_ptr<TTcpConnection>& AConnection) {
    {
      std::scoped_lock Guard(ConnectionLock);
      if (Connection == AConnection) Connection.reset();
    }
    AConnection->Shutdown();
  }

  void SendAll(const std::uint8_t* AData, std::size_t ACount);
};

void TTcpClient::TState::SendAll(const std::uint8_t* AData, std::size_t ACount) {
  if (ACount == 0) return;
  const auto Conn = Acquire();
  while (ACount > 0) {
    if (Conn->Closed.load(std::memory_order_acquire)) throw ETcpConnectionClosed("Connection closed.");
    const ssize_t Sent = ::send(Conn->Fd, AData, ACount, MSG_NOSIGNAL);
    if (Sent > 0) {
      AData += Sent;
      ACount -= static_cast<std::size_t>(Sent);
      continue;
    }
    const int Error = errno;
    if (Sent < 0 && Error == EINTR) continue;
    if (Sent < 0 && (Error == EAGAIN || Error == EWOULDBLOCK)) {
      if (PollFor(Conn->Fd, POLLOUT, cWriteStallTimeout) == 0)
        throw ETcpSocketError("Write timed out: the peer takes no data.");
      continue;
    }
    if (Conn->Closed.load(std::memory_order_acquire)) throw ETcpConnectionClosed("Connection closed.");
    throw ETcpSocketError(ErrorText("Socket error on write", Sent < 0 ? Error : EIO));
  }
}

TTcpClient::TTcpClient() : FState(std::make_unique<TState>()) {}

TTcpClient::~TTcpClient() { Disconnect(); }

void TTcpClient::SetHost(const std::string& AHost) {
  std::scoped_lock Guard(FState->SettingsLock);
  FState->Host = AHost;
}

std::string TTcpClient::Host() const {
  std::scoped_lock Guard(FState->SettingsLock);
  return FState->Host;
}

void TTcpClient::SetPort(std::uint16_t APort) {
  std::scoped_lock Guard(FState->SettingsLock);
  FState->Port = APort;
}

std::uint16_t TTcpClient::Port() const {
  std::scoped_lock Guard(FState->SettingsLock);
  return FState->Port;
}

void TTcpClient::SetConnectTimeout(int AMilliseconds) { FState->ConnectTimeout.store(std::max(AMilliseconds, 0)); }
int TTcpClient::ConnectTimeout() const { return FState->ConnectTimeout.load(); }
void TTcpClient::SetReadTimeout(int AMilliseconds) { FState->ReadTimeout.store(std::max(AMilliseconds, 0)); }
int TTcpClient::ReadTimeout() const { return FState->ReadTimeout.load(); }

void TTcpClient::SetDeadPeerTimeout(int AMilliseconds) { FState->DeadPeerTimeout.store(std::max(AMilliseconds, 0)); }
int TTcpClient::DeadPeerTimeout() const { return FState->DeadPeerTimeout.load(); }

void TTcpClient::Connect(std::stop_token AStop) {
  std::scoped_lock ConnectGuard(FState->ConnectLock);
  Disconnect();

  const std::string HostName = Host();
  const std::string Service = std::to_string(Port());
  if (HostName.empty()) throw ETcpSocketError("No host given.");

  const auto Lookup = TNameLookup::Start(HostName, Service);
  const addrinfo* Addresses = Lookup->Wait(AStop);
  if (!Addresses) {
    if (AStop.stop_requested()) throw ETcpConnectionClosed("Connect cancelled.");
    throw ETcpSocketError("Cannot resolve host " + HostName + ": " + ::gai_strerror(Lookup->Result()));
  }

  auto Conn = ConnectFirstOf(Addresses, HostName + ":" + Service, ConnectTimeout(), AStop);
  // Blocks are written one flushed write at a time; don't hold them back.
  const int On = 1;
  ::setsockopt(Conn->Fd, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
  WatchForDeadPeer(Conn->Fd, DeadPeerTimeout());
  std::scoped_lock Guard(FState->ConnectionLock);
  FState->Connection = std::move(Conn);
}

bool TTcpClient::Connected() const {
  std::scoped_lock Guard(FState->ConnectionLock);
  return FState->Connection && !FState->Connection->Closed.load(std::memory_order_acquire);
}

void TTcpClient::Disconnect() {
  std::shared_ptr<TTcpConnection> Conn;
  {
    std::scoped_lock Guard(FState->ConnectionLock);
    Conn = std::move(FState->Connection);
  }
  if (Conn) Conn->Shutdown();
}

void TTcpClient::WriteBufferOpen() {
  std::scoped_lock Guard(FState->WriteLock);
  FState->WriteBuffer.clear();
  FState->Buffering = true;
}

void TTcpClient::Write(const std::uint8_t* AData, std::size_t ACount) {
  std::scoped_lock Guard(FState->WriteLock);
  if (FState->Buffering)
    FState->WriteBuffer.insert(FState->WriteBuffer.end(), AData, AData + ACount);
  else
    FState->SendAll(AData, ACount);
}

void TTcpClient::WriteBufferFlush() {
  std::scoped_lock Guard(FState->WriteLock);
  // The buffer is closed and emptied before sending, so a failed flush leaves
  // nothing behind for the next write.
  std::vector<std::uint8_t> Pending;
  Pending.swap(FState->WriteBuffer);
  FState->Buffering = false;
  FState->SendAll(Pending.data(), Pending.size());
}

void TTcpClient::ReadBytes(std::uint8_t* ABuffer, std::size_t ACount) {
  if (ACount == 0) return;
  const auto Conn = FState->Acquire();
  std::scoped_lock ReadGuard(Conn->ReadLock);
  // A small read is served whole from the input buffer, so ABuffer stays as
  // it was when the read fails; a large one receives straight into ABuffer
  // and gives its bytes back to the input buffer when it fails.
  const bool Direct = ACount >= cInputChunk;
  std::size_t Filled = Direct ? Conn->TakeInput(ABuffer, ACount, false) : 0;
  try {
    for (;;) {
      if (Direct ? Filled == ACount : Conn->TakeInput(ABuffer, ACount, true) == ACount) return;
      if (Conn->Closed.load(std::memory_order_acquire)) throw ETcpConnectionClosed("Connection closed.");
      const ssize_t Received =
          Direct ? ::recv(Conn->Fd, ABuffer + Filled, ACount - Filled, 0) : Conn->ReceiveInput();
      if (Received > 0) {
        if (Direct) Filled += static_cast<std::size_t>(Received);
        continue;
      }
      if (Received == 0) {
        FState->Drop(Conn);
        throw ETcpConnectionClosed("Connection closed gracefully.");
      }
      const int Error = errno;
      if (Error == EINTR) continue;
      if (Error == EAGAIN || Error == EWOULDBLOCK) {
        if (PollFor(Conn->Fd, POLLIN, ReadTimeout()) == 0) throw ETcpReadTimeout("Read timed out.");
        continue;
      }
      if (Conn->Closed.load(std::memory_order_acquire)) throw ETcpConnectionClosed("Connection closed.");
      throw ETcpSocketError(ErrorText("Socket error on read", Error));
    }
  } catch (...) {
    // A failed read consumes nothing.
    Conn->GiveBackInput(ABuffer, Filled);
    throw;
  }
}

void TTcpClient::CheckForDisconnect() {
  const auto Conn = FState->Acquire();
  // The peer's end of stream shows as POLLRDHUP even while received bytes are
  // still waiting, which is exactly what this test must catch.
  const short Events = PollFor(Conn->Fd, POLLIN | POLLRDHUP, 0);
  if (Events & POLLERR) {
    int Error = 0;
    socklen_t Length = sizeof Error;
    ::getsockopt(Conn->Fd, SOL_SOCKET, SO_ERROR, &Error, &Length);
    throw ETcpSocketError(ErrorText("Socket error", Error != 0 ? Error : EIO));
  }
  if (Events & (POLLRDHUP | POLLHUP)) {
    FState->Drop(Conn);
    throw ETcpConnectionClosed("Connection closed gracefully.");
  }
}

void TTcpClient::InputBufferClear() {
  std::shared_ptr<TTcpConnection> Conn;
  {
    std::scoped_lock Guard(FState->ConnectionLock);
    Conn = FState->Connection;
  }
  if (Conn) Conn->ClearInput();
}

}  // namespace tavrel
