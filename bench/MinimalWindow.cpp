// The reference for the idle measurement: a plain Qt window that is shown
// and then left alone, so that what it does while idle is the toolkit's own.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
  QApplication Application(argc, argv);
  QWidget Window;
  Window.resize(470, 800);
  Window.show();
  return Application.exec();
}
