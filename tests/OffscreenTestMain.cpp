#include <QApplication>
#include <gtest/gtest.h>

#include "PrintJobActionManager.h"

// The window tests need one application object for the whole run, and the
// process-wide objects the windows reach are released in their fixed order at
// the end, as the program does.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication Application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int Result = RUN_ALL_TESTS();
  tavrel::ReleaseProcessWideObjects();
  return Result;
}
