// The program: the application, its one window, the event loop, and at the
// end the release of the process-wide objects in their fixed order.
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <csignal>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

#include "Exception.h"
#include "MainForm.h"
#include "PrintJobActionManager.h"
#include "TavrelLog.h"
#include "TextConv.h"

namespace {

int GSignalPipe[2] = {-1, -1};

extern "C" void RequestQuit(int) {
  const char Byte = 1;
  // Nothing else is safe inside a signal handler; the event loop reads the byte.
  [[maybe_unused]] const ssize_t Written = write(GSignalPipe[1], &Byte, 1);
}

// SIGTERM and SIGINT end the event loop like closing the window does, so that
// the end of the program runs in its order and the log is written out.
class TQuitOnSignals {
public:
  TQuitOnSignals() {
    if (pipe2(GSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    FNotifier = std::make_unique<QSocketNotifier>(GSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [] {
      char Buffer[16];
      while (read(GSignalPipe[0], Buffer, sizeof Buffer) > 0) {
      }
      QCoreApplication::quit();
    });
    struct sigaction Action {};
    Action.sa_handler = RequestQuit;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &Action, nullptr);
    sigaction(SIGINT, &Action, nullptr);
  }
  ~TQuitOnSignals() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    FNotifier.reset();
    for (int& Fd : GSignalPipe) {
      if (Fd >= 0) close(Fd);
      Fd = -1;
    }
  }

private:
  std::unique_ptr<QSocketNotifier> FNotifier;
};

void ReportFatal(const std::u16string& AText) {
  std::cerr << tavrel::ToUtf8(AText) << std::endl;
  try {
    tavrel::LogError(0, AText);
  } catch (...) {
    // The log itself may be what failed; the message above still stands.
  }
  QMessageBox::critical(nullptr, QGuiApplication::applicationDisplayName(),
                        QString::fromStdU16String(AText));
}

}  // namespace

int main(int argc, char* argv[]) {
  // On a Wayland session a program may not place its own window; the side
  // window needs to, so it runs through XWayland unless the user chose a
  // platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");

  int ExitCode = 0;
  {
    QApplication Application(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavrel Vendrix Client"));
    // The side window is a tool window and the preview a window of its own:
    // closing the preview must not end the program; the main window's close,
    // the quit request and the stop signals do.
    Application.setQuitOnLastWindowClosed(false);
    TQuitOnSignals QuitOnSignals;
    try {
      tavrel::TfrmMain MainForm;
      QObject::connect(&MainForm, &tavrel::TfrmMain::Closed, &Application, &QCoreApplication::quit);
      if (MainForm.FormCreate()) ExitCode = Application.exec();
    } catch (const tavrel::Exception& E) {
      ReportFatal(u"TavrelClient --> " + tavrel::FromUtf8(E.ClassName()) + u": " +
                  tavrel::FromUtf8(E.what()));
      ExitCode = 1;
    } catch (const std::exception& E) {
      ReportFatal(u"TavrelClient --> Exception: " + tavrel::FromUtf8(E.what()));
      ExitCode = 1;
    }
  }
  // The main window is gone; now the manager, the settings and the log.
  tavrel::ReleaseProcessWideObjects();
  return ExitCode;
}
