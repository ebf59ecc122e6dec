// Floods the log of the HOME it is given through the process-wide log
// manager: "flood <tag> <n>" for n from 0 to count - 1, then the release.
// Started by the logging tests as another process sharing a log folder; with
// "linkless" after the count, its files lie on a file system without hard
// links nor a rename that refuses to replace.
#include <cstdlib>
#include <optional>
#include <string>

#include "LinklessFileDevice.h"
#include "TavrelLog.h"
#include "TextConv.h"

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "linkless")) return 2;
  std::optional<tavrel::test::TLinklessFileDevice> Linkless;
  if (argc == 4) Linkless.emplace();
  const std::u16string Prefix = u"flood " + tavrel::FromUtf8(argv[1]) + u" ";
  const long Count = std::strtol(argv[2], nullptr, 10);
  for (long i = 0; i < Count; ++i) tavrel::LogMessage(Prefix + tavrel::FromUtf8(std::to_string(i)));
  tavrel::ReleaseLogManager();
  return 0;
}
