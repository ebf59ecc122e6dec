#include "QuitOnSignals.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace tavrel {

namespace {

int GSignalPipe[2] = {-1, -1};

extern "C" void RequestQuit(int) {
  // The interrupted code may be about to read errno, and the write fails
  // once the pipe is full of requests that the event loop has not read yet.
  const int SavedErrno = errno;
  const char Byte = 1;
  // Nothing else is safe inside a signal handler; the event loop reads the byte.
  [[maybe_unused]] const ssize_t Written = write(GSignalPipe[1], &Byte, 1);
  errno = SavedErrno;
}

// A box or window shown modally waits in an event loop of its own, which the
// quit request does not end; before the program's event loop runs, the
// request is not even heard. Closing them lets whoever showed them go on to
// the end.
void CloseModalWindows() {
  for (QWidget* Window : QApplication::topLevelWidgets())
    if (auto* Dialog = qobject_cast<QDialog*>(Window); Dialog && Dialog->isVisible() && Dialog->isModal())
      Dialog->reject();
}

}  // namespace

TQuitOnSignals::TQuitOnSignals() {
  if (pipe2(GSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  FNotifier = std::make_unique<QSocketNotifier>(GSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
    char Buffer[16];
    while (read(GSignalPipe[0], Buffer, sizeof Buffer) > 0) {
    }
    FRequested = true;
    CloseModalWindows();
    QCoreApplication::quit();
  });
  struct sigaction Action {};
  Action.sa_handler = RequestQuit;
  sigemptyset(&Action.sa_mask);
  Action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &Action, nullptr);
  sigaction(SIGINT, &Action, nullptr);
}

TQuitOnSignals::~TQuitOnSignals() {
  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGINT, SIG_IGN);
  FNotifier.reset();
}

}  // namespace tavrel
