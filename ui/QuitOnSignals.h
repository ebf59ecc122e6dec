#pragma once

#include <memory>

class QSocketNotifier;

namespace tavrel {

// SIGTERM and SIGINT end the event loop like closing the window does, so that
// the end of the program runs in its order and the log is written out. A box
// or window that waits for the user is closed first.
class TQuitOnSignals {
public:
  TQuitOnSignals();
  // The event loop is over and the release of the process-wide objects
  // follows: further stop signals are ignored, so that it runs to its end and
  // the log is written out. The pipe stays open until the process ends, since
  // a handler that began just before may still write to it.
  ~TQuitOnSignals();

  TQuitOnSignals(const TQuitOnSignals&) = delete;
  TQuitOnSignals& operator=(const TQuitOnSignals&) = delete;

  // A stop signal has come.
  bool Requested() const { return FRequested; }

private:
  std::unique_ptr<QSocketNotifier> FNotifier;
  bool FRequested = false;
};

}  // namespace tavrel
