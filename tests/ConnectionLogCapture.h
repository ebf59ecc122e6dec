#pragma once

// Catches the log lines of the connection threads and the server interface
// for the tests, through the interface's log hook.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "BusinessServerInterface.h"
#include "LoopbackPeer.h"

namespace tavrel::test {

struct TLogLine {
  bool IsError;
  std::int32_t Code;
  std::u16string Text;
};

// Catches the connection's log lines for the life of the object.
class TLogCapture {
public:
  TLogCapture() {
    SetConnectionLogHook([this](bool AIsError, std::int32_t ACode, const std::u16string& AText) {
      {
        std::scoped_lock Guard(FLock);
        FLines.push_back({AIsError, ACode, AText});
      }
      FChanged.notify_all();
    });
  }
  ~TLogCapture() { SetConnectionLogHook({}); }

  std::vector<TLogLine> Lines() const {
    std::scoped_lock Guard(FLock);
    return FLines;
  }
  std::size_t Count(const std::u16string& AText) const {
    std::size_t Result = 0;
    for (const auto& Line : Lines())
      if (Line.Text == AText) ++Result;
    return Result;
  }
  std::size_t CountContaining(const std::u16string& APart) const {
    std::size_t Result = 0;
    for (const auto& Line : Lines())
      if (Line.Text.find(APart) != std::u16string::npos) ++Result;
    return Result;
  }
  bool WaitForLineCount(std::size_t ACount, std::chrono::milliseconds ATimeout) const {
    std::unique_lock Guard(FLock);
    return FChanged.wait_for(Guard, ATimeout, [&] { return FLines.size() >= ACount; });
  }
  bool WaitForText(const std::u16string& AText, std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) const {
    return WaitUntil([&] { return Count(AText) > 0; }, ATimeout);
  }

private:
  mutable std::mutex FLock;  // guards FLines
  mutable std::condition_variable FChanged;
  std::vector<TLogLine> FLines;
};

}  // namespace tavrel::test
