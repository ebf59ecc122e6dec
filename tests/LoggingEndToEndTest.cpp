// The client against the test business server while its logging cannot be
// set up as configured: the connection, its threads and the job list go on,
// and the logging configuration that could not be read stays as it was.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "PrintJobActionManager.h"
#include "TavrelLog.h"
#include "TavrelUtils.h"
#include "TestBusinessServer.h"
#include "TextConv.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binary mode keeps every byte as it is on disk, so the comparison with Broken sees the Latin-1
// byte unchanged.
std::string ReadBytes(const fs::path& APath) {
  std::ifstream File(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// Eight bytes: the value 1 at offset 0 and AID at offset 4, both written by SetInteger; the
// client's request for details is later expected to carry AID at offset 0.
TPayload JobListPayload(std::int32_t AID) {
  TPayload Payload(8);
  SetInteger(Payload, 0, 1);
  SetInteger(Payload, 4, AID);
  return Payload;
}

// Counts overlapping matches, because each search resumes one character past the last hit: "aaa"
// with "aa" gives 2. An empty APart matches at every position from 0 to the text's size, giving
// size + 1.
std::size_t CountOf(const std::string& AText, const std::string& APart) {
  std::size_t N = 0;
  for (std::size_t At = AText.find(APart); At != std::string::npos; At = AText.find(APart, At + 1)) ++N;
  return N;
}

TEST(LoggingEndToEndTest, ABrokenLoggingIniNeitherStopsTheClientNorIsChanged) {
  // mkdtemp replaces the trailing XXXXXX in place, which needs the writable buffer of Template.
  // HOME then points at the fresh folder, and the test expects the ini and log folders under it.
  std::string Template = (fs::temp_directory_path() / "tavrel-logging-XXXXXX").string();
  ASSERT_NE(mkdtemp(Template.data()), nullptr);
  const fs::path Home = Template;
  setenv("HOME", Home.c_str(), 1);
  const fs::path Ini = Home / "tavrel" / "ini" / "logging.ini";
  const std::string Broken = "[general]\nLogging Path=\xE9\n";  // a Latin-1 byte: not UTF-8
  fs::create_directories(Ini.parent_path());
  std::ofstream(Ini, std::ios::binary) << Broken;

  {
    // Settings, Server and Manager live only in this block, so they are destroyed before the log
    // manager is released and before any log file is read.
    TTavrelClientSettings Settings(FromUtf8((Home / "tavrel" / "ini" / "tavrelclient.ini").string()));
    TTestBusinessServer Server(0);
    TPrintJobActionManager Manager(Settings, Server.Port(), [] { return std::chrono::system_clock::now(); });
    Manager.Start();
    // Each step waits for the previous one: key exchange, the client's job list request, the reply
    // naming job 4711. A details request for that job shows that the client went on working with
    // logging broken.
    ASSERT_TRUE(Server.WaitForKeyExchanges(1, 20s));
    ASSERT_TRUE(Server.WaitForCommand(cmdGetPrintJobList, 20s).has_value());
    ASSERT_TRUE(Server.SendMessage(cmdPrintJobList, JobListPayload(4711), 4));
    const auto Details = Server.WaitForCommand(cmdGetPrintJobDetails, 20s);
    ASSERT_TRUE(Details.has_value()) << "the job list was not answered";
    EXPECT_EQ(GetInteger(Details->Payload, 0), 4711);
  }
  // Runs after the block has ended, so the client's objects are gone before the log files are
  // read.
  ReleaseLogManager();

  // The unreadable ini must still hold exactly the bytes written above.
  EXPECT_EQ(ReadBytes(Ini), Broken);
  const fs::path LogFolder = Home / "tavrel" / "log";
  const std::string Name = ToUtf8(GetApplicationName());
  const std::string Reported = ReadBytes(LogFolder / (Name + "_ERROR.log"));
  // Exactly one reported exception from reading the settings, and exactly one success line in the
  // normal log; the log text is printed when a count differs.
  EXPECT_EQ(CountOf(Reported, "| TLogManager.ReadSettings --> Exception: "), 1u) << Reported;
  const std::string Log = ReadBytes(LogFolder / (Name + ".log"));
  EXPECT_EQ(CountOf(Log, "| Connection to BusinessServer 127.0.0.1 is successfully established.\n"), 1u) << Log;
  std::error_code Error;
  // The error_code overload keeps a failed cleanup from throwing out of the test.
  fs::remove_all(Home, Error);
}

}  // namespace
}  // namespace tavrel
