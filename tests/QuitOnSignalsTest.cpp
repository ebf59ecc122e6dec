// The stop signals reach the event loop through a pipe; the signal handler
// leaves the code it interrupted as it found it.
#include <gtest/gtest.h>

#include <QTest>

#include <cerrno>
#include <csignal>
#include <string>

#include <unistd.h>

#include "QuitOnSignals.h"

using namespace tavrel;

namespace {

// The handler interrupts code between a failed call and its look at errno.
// Its write fails too once the pipe is full, because the event loop has not
// read it meanwhile; the interrupted code still finds its own errno.
TEST(QuitOnSignalsTest, TheHandlerLeavesErrnoAsItWas) {
  // A pipe holds 16 pages unless it is made larger.
  const long Signals = 2 * 16 * sysconf(_SC_PAGESIZE);
  for (const int Signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(Signal == SIGTERM ? "SIGTERM" : "SIGINT");
    const TQuitOnSignals QuitOnSignals;
    long Changed = 0;
    for (long i = 0; i < Signals; ++i) {
      errno = EILSEQ;
      ASSERT_EQ(raise(Signal), 0);
      if (errno != EILSEQ) ++Changed;
    }
    EXPECT_EQ(Changed, 0) << "of " << Signals << " signals";
    EXPECT_TRUE(QTest::qWaitFor([&] { return QuitOnSignals.Requested(); }, 20000)) << "the request was not heard";
  }
}

}  // namespace
