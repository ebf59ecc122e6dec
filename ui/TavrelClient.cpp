// The program: the application, its one window, the event loop, and at the
// end the release of the process-wide objects in their fixed order. It runs
// once per user and display; a second start shows the running one's window.
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QSocketNotifier>

#include <chrono>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <unistd.h>

#include "Exception.h"
#include "MainForm.h"
#include "PrintJobActionManager.h"
#include "SingleInstance.h"
#include "TavrelLog.h"
#include "TextConv.h"

namespace {

int GSignalPipe[2] = {-1, -1};

extern "C" void RequestQuit(int) {
  const char Byte = 1;
  // Nothing else is safe inside a signal handler; the event loop reads the byte.
  [[maybe_unused]] const ssize_t Written = write(GSignalPipe[1], &Byte, 1);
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

// SIGTERM and SIGINT end the event loop like closing the window does, so that
// the end of the program runs in its order and the log is written out. A box
// or window that waits for the user is closed first.
class TQuitOnSignals {
public:
  TQuitOnSignals() {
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
  // The event loop is over and the release of the process-wide objects
  // follows: further stop signals are ignored, so that it runs to its end and
  // the log is written out. The pipe stays open until the process ends, since
  // a handler that began just before may still write to it.
  ~TQuitOnSignals() {
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    FNotifier.reset();
  }

  TQuitOnSignals(const TQuitOnSignals&) = delete;
  TQuitOnSignals& operator=(const TQuitOnSignals&) = delete;

  // A stop signal has come.
  bool Requested() const { return FRequested; }

private:
  std::unique_ptr<QSocketNotifier> FNotifier;
  bool FRequested = false;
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

// The exit code when this start is to end at once because another instance
// runs, nothing when this one is the program. The help is shown by every
// start. A start that ends here has touched nothing: the settings file and
// the log stay the running instance's own.
std::optional<int> HandOverToRunningInstance(tavrel::TSingleInstance& AInstance) {
  const tavrel::TCommandLine CommandLine = tavrel::ProgramCommandLine();
  if (CommandLine.Help) return std::nullopt;
  // Covers a running instance that is busy for up to 10 s in a refresh.
  switch (AInstance.Claim(tavrel::SingleInstancePath(), std::chrono::seconds(20))) {
    case tavrel::TSingleInstance::icFirst:
    case tavrel::TSingleInstance::icUnguarded:
      return std::nullopt;
    case tavrel::TSingleInstance::icHandedOver:
      // The running instance keeps the connection and settings it has; it
      // writes its whole settings file back whenever it saves.
      if (CommandLine.Server || CommandLine.Language)
        std::cerr << "Tavrel Vendrix Client is already running and shows its window; "
                     "-server and -language apply when the program starts, so they were not applied."
                  << std::endl;
      return 0;
    case tavrel::TSingleInstance::icNoAnswer:
      break;
  }
  const QString Text = QStringLiteral("Tavrel Vendrix Client is already running but does not answer.");
  std::cerr << Text.toStdString() << std::endl;
  const TQuitOnSignals QuitOnSignals;
  QMessageBox::critical(nullptr, QGuiApplication::applicationDisplayName(), Text);
  // Ended by the user's stop request rather than given up by this start.
  return QuitOnSignals.Requested() ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  // On a Wayland session a program may not place its own window; the side
  // window needs to, so it runs through XWayland unless the user chose a
  // platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");

  int ExitCode = 0;
  // Outlives the application: its lock is held until the release below is
  // done, so that a start meanwhile waits instead of running beside this one.
  tavrel::TSingleInstance Instance;
  {
    QApplication Application(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavrel Vendrix Client"));
    // The stop signals are taken after the claim: a second start that waits
    // for the running one ends on them at once.
    if (const std::optional<int> HandedOver = HandOverToRunningInstance(Instance)) return *HandedOver;
    // The side window is a tool window and the preview a window of its own:
    // closing the preview must not end the program; the main window's close,
    // the quit request and the stop signals do.
    Application.setQuitOnLastWindowClosed(false);
    TQuitOnSignals QuitOnSignals;
    try {
      if (!Instance.Error().isEmpty())
        tavrel::LogError(0, u"TavrelClient --> cannot make sure that only one instance runs: " +
                                Instance.Error().toStdU16String());
      tavrel::TfrmMain MainForm;
      QObject::connect(&MainForm, &tavrel::TfrmMain::Closed, &Application, &QCoreApplication::quit);
      QObject::connect(&Instance, &tavrel::TSingleInstance::ShowRequested, &MainForm,
                       &tavrel::TfrmMain::miShowClick);
      if (MainForm.FormCreate()) ExitCode = Application.exec();
    } catch (const tavrel::Exception& E) {
      ReportFatal(u"TavrelClient --> " + tavrel::FromUtf8(E.ClassName()) + u": " +
                  tavrel::FromUtf8(E.what()));
      ExitCode = 1;
    } catch (const std::exception& E) {
      ReportFatal(u"TavrelClient --> Exception: " + tavrel::FromUtf8(E.what()));
      ExitCode = 1;
    }
    Instance.StopListening();
  }
  // The main window is gone; now the manager, the settings and the log.
  tavrel::ReleaseProcessWideObjects();
  return ExitCode;
}
