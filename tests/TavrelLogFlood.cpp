// Floods the log of the HOME it is given through the process-wide log
// manager: "flood <tag> <n>" for n from 0 to count - 1, then the release.
// Started by the logging tests as another process sharing a log folder.
#include <cstdlib>
#include <string>

#include "TavrelLog.h"
#include "TextConv.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::u16string Prefix = u"flood " + tavrel::FromUtf8(argv[1]) + u" ";
  const long Count = std::strtol(argv[2], nullptr, 10);
  for (long i = 0; i < Count; ++i) tavrel::LogMessage(Prefix + tavrel::FromUtf8(std::to_string(i)));
  tavrel::ReleaseLogManager();
  return 0;
}
