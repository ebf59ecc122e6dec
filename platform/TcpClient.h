#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace tavrel {

// A TCP client over POSIX sockets with poll time-outs.
// Failures raise the ETcpError kinds of Exception.h.
// One thread may read while another writes, and either may Disconnect while
// the other is blocked on the socket: the blocked call then fails promptly
// with ETcpConnectionClosed (never touching a closed or reused descriptor).
class TTcpClient {
public:
  // How long an address has to connect before the next one is tried as well.
  static constexpr int cConnectStagger = 250;  // ms

  TTcpClient();
  ~TTcpClient();

  TTcpClient(const TTcpClient&) = delete;
  TTcpClient& operator=(const TTcpClient&) = delete;

  void SetHost(const std::string& AHost);
  std::string Host() const;
  void SetPort(std::uint16_t APort);
  std::uint16_t Port() const;
  // Milliseconds; the connect time-out bounds Connect, the read time-out
  // bounds the wait for each further byte of a read.
  void SetConnectTimeout(int AMilliseconds);
  int ConnectTimeout() const;
  void SetReadTimeout(int AMilliseconds);
  int ReadTimeout() const;
  // Milliseconds that sent data may stay unacknowledged before the connection
  // counts as gone (0: only TCP's own retransmission limit, some 15 minutes).
  // An idle connection is then probed too, so a peer that vanished without a
  // reset is noticed. Applies to connections made from then on.
  void SetDeadPeerTimeout(int AMilliseconds);
  int DeadPeerTimeout() const;

  // Opens the connection to Host:Port. Every address the name resolves to is
  // tried within the connect time-out: the next one starts when the last has
  // failed or has not connected within cConnectStagger, the first to connect
  // wins. Raises ETcpConnectTimeout or ETcpSocketError; an earlier connection
  // is closed first. A stop request through AStop ends the call at once with
  // ETcpConnectionClosed, also while the name lookup hangs (which has no
  // time-out of its own: the lookup is left to finish unobserved).
  void Connect(std::stop_token AStop = {});
  // True while a connection is open locally (it may have been closed by the
  // peer without our knowing yet; CheckForDisconnect finds that out).
  bool Connected() const;
  // Closes the connection without a word to the peer; a call blocked in
  // another thread fails promptly. Safe to call when not connected.
  void Disconnect();

  // Buffered writing: bytes written between WriteBufferOpen and
  // WriteBufferFlush leave in one go at the flush, which also closes the
  // buffer. Without an open buffer, Write sends at once. A send that can hand
  // no byte to the peer for 60 s raises ETcpSocketError.
  void WriteBufferOpen();
  void Write(const std::uint8_t* AData, std::size_t ACount);
  void WriteBufferFlush();

  // Reads exactly ACount bytes. Waits at most ReadTimeout for each further
  // byte; on a time-out raises ETcpReadTimeout. A failed read consumes
  // nothing: the bytes that did arrive stay buffered for the next read. A read
  // of less than 64 KiB writes ABuffer only when it succeeds; a larger one
  // receives straight into ABuffer, which then holds no meaning after a failure.
  void ReadBytes(std::uint8_t* ABuffer, std::size_t ACount);

  // Raises ETcpConnectionClosed when the peer has closed the connection, also
  // while unread bytes remain (they are given up and the connection is closed
  // locally, so Connected turns false); otherwise returns.
  void CheckForDisconnect();
  // Drops every byte received but not yet read.
  void InputBufferClear();

private:
  struct TState;
  std::unique_ptr<TState> FState;  // keeps the socket details out of callers
};

}  // namespace tavrel
