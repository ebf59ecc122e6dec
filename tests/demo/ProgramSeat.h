#pragma once

#include <memory>
#include <string>

#include "ClientProcess.h"

namespace tavrel {

// What one end-to-end test process of the real program has to itself, so
// that such processes run side by side: an X server (Xvfb) on a display
// number that the server picks itself among the free ones (-displayfd), and
// the loopback address that goes with that number, where the test's business
// server listens on the program's fixed port.
class TProgramSeat {
public:
  // Starts the X server (1280 x 800, 24 bits) and points DISPLAY at it.
  // Raises std::runtime_error saying why when it cannot be started.
  TProgramSeat();
  // Ends the X server.
  ~TProgramSeat();

  TProgramSeat(const TProgramSeat&) = delete;
  TProgramSeat& operator=(const TProgramSeat&) = delete;

  // ":N"
  const std::string& Display() const { return FDisplay; }
  // 127.0.0.2 and on: the display number plus 2, so no seat takes 127.0.0.1,
  // where the ordinary servers of a machine listen.
  const std::string& ServerAddress() const { return FServerAddress; }

private:
  std::unique_ptr<TClientProcess> FXServer;
  std::string FDisplay;
  std::string FServerAddress;
};

// The process's seat, made at the first call (which raises where it cannot
// be made) and kept until the process ends.
const TProgramSeat& ProgramSeat();

}  // namespace tavrel
