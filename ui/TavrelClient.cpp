#include <QApplication>

#include "MainForm.h"

int main(int argc, char* argv[]) {
  QApplication Application(argc, argv);
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavrel Vendrix Client"));
  tavrel::TfrmMain MainForm;
  if (!MainForm.FormCreate()) return 0;
  QObject::connect(&MainForm, &tavrel::TfrmMain::Closed, &Application, &QCoreApplication::quit);
  return Application.exec();
}
