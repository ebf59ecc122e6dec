#pragma once

// The far end of a loopback TCP connection for tests: a listener on
// 127.0.0.1 with a free port, and the accepted peer, which sends, receives
// and closes on the test's command. Every wait has a deadline.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::test {

using TBytes = std::vector<std::uint8_t>;

// Polls APredicate until it holds or ATimeout has passed; returns its last value.
inline bool WaitUntil(const std::function<bool()>& APredicate,
                      std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
  const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
  while (!APredicate()) {
    if (std::chrono::steady_clock::now() >= Deadline) return APredicate();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class TLoopbackPeer {
public:
  explicit TLoopbackPeer(int AFd) : FFd(AFd) {}
  TLoopbackPeer(TLoopbackPeer&& AOther) noexcept : FFd(AOther.FFd) { AOther.FFd = -1; }
  TLoopbackPeer& operator=(TLoopbackPeer&&) = delete;
  ~TLoopbackPeer() { Close(); }

  void Send(const TBytes& AData) {
    std::size_t Done = 0;
    while (Done < AData.size()) {
      const ssize_t Sent = ::send(FFd, AData.data() + Done, AData.size() - Done, MSG_NOSIGNAL);
      if (Sent <= 0) throw std::runtime_error("peer send failed");
      Done += static_cast<std::size_t>(Sent);
    }
  }

  // Exactly ACount bytes, or throws when they do not arrive within ATimeout.
  TBytes Receive(std::size_t ACount, std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
    TBytes Data(ACount);
    std::size_t Done = 0;
    const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
    while (Done < ACount) {
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
          Deadline - std::chrono::steady_clock::now());
      pollfd Entry{FFd, POLLIN, 0};
      if (Left.count() <= 0 || ::poll(&Entry, 1, static_cast<int>(Left.count())) <= 0)
        throw std::runtime_error("peer received " + std::to_string(Done) + " of " + std::to_string(ACount));
      const ssize_t Got = ::recv(FFd, Data.data() + Done, ACount - Done, 0);
      if (Got <= 0) throw std::runtime_error("peer connection ended");
      Done += static_cast<std::size_t>(Got);
    }
    return Data;
  }

  // Bytes that arrived and were not received yet.
  std::size_t Pending() const {
    int Count = 0;
    ::ioctl(FFd, FIONREAD, &Count);
    return static_cast<std::size_t>(Count);
  }

  // True once the client's end of the connection has gone (end of stream).
  bool SawEndOfStream() {
    pollfd Entry{FFd, POLLIN, 0};
    if (::poll(&Entry, 1, 0) <= 0) return false;
    std::uint8_t Byte;
    return ::recv(FFd, &Byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

private:
  int FFd;
};

class TLoopbackListener {
public:
  // AAddress is any IPv4 address of 127.0.0.0/8; APort 0 takes a free port.
  explicit TLoopbackListener(int ABacklog = 8, const char* AAddress = "127.0.0.1", std::uint16_t APort = 0) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A fixed port is taken again at once, though connections of an earlier
    // listener on it still linger.
    const int On = 1;
    ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(APort);
    socklen_t Length = sizeof Address;
    if (FFd < 0 || ::inet_pton(AF_INET, AAddress, &Address.sin_addr) != 1 || ::bind(FFd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
        ::listen(FFd, ABacklog) != 0 ||
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    FPort = ntohs(Address.sin_port);
  }
  ~TLoopbackListener() { ::close(FFd); }
  TLoopbackListener(const TLoopbackListener&) = delete;
  TLoopbackListener& operator=(const TLoopbackListener&) = delete;

  std::uint16_t Port() const { return FPort; }

  TLoopbackPeer Accept(std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
    pollfd Entry{FFd, POLLIN, 0};
    if (::poll(&Entry, 1, static_cast<int>(ATimeout.count())) <= 0)
      throw std::runtime_error("no connection to accept");
    const int Fd = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (Fd < 0) throw std::runtime_error("accept failed");
    return TLoopbackPeer(Fd);
  }

private:
  int FFd = -1;
  std::uint16_t FPort = 0;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening, and
// held for the object's life so that no other test can take it.
class TRefusingPort {
public:
  TRefusingPort() {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
      throw std::runtime_error("cannot bind on loopback");
    FPort = ntohs(Address.sin_port);
  }
  ~TRefusingPort() { ::close(FFd); }
  TRefusingPort(const TRefusingPort&) = delete;
  TRefusingPort& operator=(const TRefusingPort&) = delete;
  std::uint16_t Port() const { return FPort; }

private:
  int FFd = -1;
  std::uint16_t FPort = 0;
};

}  // namespace tavrel::test
