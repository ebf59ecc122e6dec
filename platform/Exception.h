#pragma once

#include <stdexcept>
#include <string>

namespace tavrel {

// The one exception hierarchy of the client. Messages are UTF-8.
class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& AMessage) : std::runtime_error(AMessage) {}
  // The class name as the log texts print it ("EHeaderReadTimeout", ...).
  virtual const char* ClassName() const noexcept { return "Exception"; }
};

// An index, offset or length outside the data it refers to.
class ERangeError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ERangeError"; }
};

// Base of the TCP layer's failures.
class ETcpError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ETcpError"; }
};

// No further byte arrived within the read time-out.
class ETcpReadTimeout : public ETcpError {
public:
  using ETcpError::ETcpError;
  const char* ClassName() const noexcept override { return "ETcpReadTimeout"; }
};

// The peer closed the connection (or it was disconnected locally).
class ETcpConnectionClosed : public ETcpError {
public:
  using ETcpError::ETcpError;
  const char* ClassName() const noexcept override { return "ETcpConnectionClosed"; }
};

// The connection could not be made within the connect time-out.
class ETcpConnectTimeout : public ETcpError {
public:
  using ETcpError::ETcpError;
  const char* ClassName() const noexcept override { return "ETcpConnectTimeout"; }
};

// Any other socket failure (refused, reset, unknown host, ...).
class ETcpSocketError : public ETcpError {
public:
  using ETcpError::ETcpError;
  const char* ClassName() const noexcept override { return "ETcpSocketError"; }
};

}  // namespace tavrel
