// The program: the application, its one window, the event loop, and at the
// end the release of the process-wide objects in their fixed order. It runs
// once per user and display; a second start shows the running one's window.
#include <QApplication>
#include <QMessageBox>

#include <chrono>
#include <exception>
#include <iostream>
#include <optional>

#include "Exception.h"
#include "MainForm.h"
#include "PrintJobActionManager.h"
#include "QuitOnSignals.h"
#include "SingleInstance.h"
#include "TavrelLog.h"
#include "TextConv.h"

namespace {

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
  const tavrel::TQuitOnSignals QuitOnSignals;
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
    tavrel::TQuitOnSignals QuitOnSignals;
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
