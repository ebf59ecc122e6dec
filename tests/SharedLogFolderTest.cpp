// Several clients of one user share a HOME (the program runs once per
// display): they all rotate the same log file into one history folder, which
// may lie on another file system, fill up or be read-only, or lie on a file
// system without hard links nor a rename that refuses to replace. Each line
// is in exactly one file, whole, in the order of its process, or told as
// dropped by the queue; no file is left half made, and where the rotation
// works no file grows much past its limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LogTestFiles.h"
#include "PrivateMount.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

enum class THistoryFolder { SameFileSystem, OtherFileSystem, Full, ReadOnly };

struct TCase {
  const char* Name;
  THistoryFolder History;
  bool Linkless;  // the processes' files lie on a file system without links
  int Processes;
  long Lines;  // per process
  int MaxFileSize;
  const char* Reason;  // the error text of a rotation that fails, or nullptr where none may
};

std::ostream& operator<<(std::ostream& AOut, const TCase& ACase) { return AOut << ACase.Name; }

const TCase cCases[] = {
    {"TwoProcessesSameFileSystem", THistoryFolder::SameFileSystem, false, 2, 30000, 20000, nullptr},
    {"TwoProcessesOtherFileSystem", THistoryFolder::OtherFileSystem, false, 2, 30000, 20000, nullptr},
    {"TwoProcessesHistoryFull", THistoryFolder::Full, false, 2, 30000, 20000, "No space left on device"},
    {"OneProcessHistoryFull", THistoryFolder::Full, false, 1, 3000, 30000, "No space left on device"},
    {"TwoProcessesHistoryReadOnly", THistoryFolder::ReadOnly, false, 2, 3000, 20000, "Read-only file system"},
    {"OneProcessWithoutLinks", THistoryFolder::SameFileSystem, true, 1, 30000, 20000, nullptr},
    {"TwoProcessesWithoutLinks", THistoryFolder::SameFileSystem, true, 2, 30000, 20000, nullptr},
};

class SharedLogFolderTest : public ::testing::TestWithParam<TCase> {};

// Whether AText has the form APattern, in which '9' stands for any digit and
// '?' for any character.
bool Fits(std::string_view AText, std::string_view APattern) {
  if (AText.size() != APattern.size()) return false;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    const bool Digit = AText[i] >= '0' && AText[i] <= '9';
    if (APattern[i] == '9' ? !Digit : APattern[i] != '?' && APattern[i] != AText[i]) return false;
  }
  return true;
}

// The digits of AText after APrefix up to ASuffix, or nothing when AText is
// not of that form.
std::optional<unsigned long long> NumberBetween(std::string_view AText, std::string_view APrefix,
                                                std::string_view ASuffix) {
  if (AText.size() <= APrefix.size() + ASuffix.size() || AText.substr(0, APrefix.size()) != APrefix ||
      AText.substr(AText.size() - ASuffix.size()) != ASuffix)
    return std::nullopt;
  const std::string_view Digits = AText.substr(APrefix.size(), AText.size() - APrefix.size() - ASuffix.size());
  if (Digits.size() > 18 || !Fits(Digits, std::string(Digits.size(), '9'))) return std::nullopt;
  return std::stoull(std::string(Digits));
}

// Starts the flood processes on the HOME set now and waits for them.
void Flood(int AProcesses, long ALines, bool ALinkless) {
  std::vector<pid_t> Pids;
  for (int i = 0; i < AProcesses; ++i) {
    std::string Program = TAVREL_LOG_FLOOD, Tag(1, static_cast<char>('a' + i)), Count = std::to_string(ALines);
    std::string Linkless = "linkless";
    char* Argv[] = {Program.data(), Tag.data(), Count.data(), ALinkless ? Linkless.data() : nullptr, nullptr};
    pid_t Pid = -1;
    ASSERT_EQ(::posix_spawn(&Pid, Program.c_str(), nullptr, nullptr, Argv, environ), 0);
    Pids.push_back(Pid);
  }
  for (const pid_t Pid : Pids) {
    int Status = -1;
    const auto End = std::chrono::steady_clock::now() + 120s;
    bool Ended = false;
    while (!(Ended = ::waitpid(Pid, &Status, WNOHANG) == Pid) && std::chrono::steady_clock::now() < End)
      std::this_thread::sleep_for(10ms);
    if (!Ended) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, &Status, 0);
    }
    ASSERT_TRUE(Ended);
    ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
  }
}

TEST_P(SharedLogFolderTest, EveryLineOnceWholeAndInOrderAndNoFileHalfMade) {
  const TCase& Case = GetParam();
  TTempHome Home;
  Home.WriteIni("[general]\nLogging MaxFileSize=" + std::to_string(Case.MaxFileSize) + "\n");
  const std::string LogFolder = Home.LogFolder(), His = LogFolder + "his/";
  std::filesystem::create_directories(His);

  std::optional<TPrivateMount> Mount;
  if (Case.History != THistoryFolder::SameFileSystem) {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "NOT RUN: this case mounts a file system of its own at the history folder, "
                      "which needs root (as in CI)";
    }
    const bool Small = Case.History != THistoryFolder::OtherFileSystem;
    Mount.emplace(His, Small ? "size=64k" : "size=64m",
                  Case.History == THistoryFolder::ReadOnly ? static_cast<unsigned long>(MS_RDONLY) : 0UL);
    ASSERT_EQ(Mount->Problem(), "") << "the history folder's own file system cannot be mounted";
  }
  Flood(Case.Processes, Case.Lines, Case.Linkless);
  if (HasFatalFailure()) return;

  // Nothing but the log file, the error file and the history folder: no
  // temporary file.
  const std::string LogFile = LogFolder + "TavrelLogFlood.log", ErrorFile = LogFolder + "TavrelLogFlood_ERROR.log";
  for (const auto& Entry : std::filesystem::directory_iterator(LogFolder)) {
    const std::string Path = Entry.path().string();
    EXPECT_TRUE(Path == LogFile || Path == ErrorFile || Path + "/" == His) << Path;
  }
  std::vector<std::string> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(His)) {
    const std::string Name = Entry.path().filename();
    EXPECT_TRUE(Fits(Name, "TavrelLogFlood_9999-99-99 99_99_99.log") ||
                Fits(Name, "TavrelLogFlood_9999-99-99 99_99_99_999999.log"))
        << Name;
    Files.push_back(Entry.path());
  }
  // The history names sort in the order of the rotations; the log file comes last.
  std::sort(Files.begin(), Files.end());
  if (Case.History == THistoryFolder::SameFileSystem || Case.History == THistoryFolder::OtherFileSystem) {
    EXPECT_GE(Files.size(), 20u);
  }
  const std::size_t Rotated = Files.size();
  Files.push_back(LogFile);

  std::map<std::string, std::vector<long>> Seen;
  std::uint64_t Dropped = 0;
  std::size_t Marks = 0;  // start and stop lines, which the queue may drop as well
  for (std::size_t i = 0; i < Files.size(); ++i) {
    const std::string& File = Files[i];
    const std::string Content = ReadFile(File);
    // Whole: its header first and once, each line ended; a history file is a
    // log file that had passed the limit.
    EXPECT_EQ(Content.rfind("Log file created ", 0), 0u) << File;
    EXPECT_EQ(CountOf(Content, "Log file created "), 1u) << File;
    EXPECT_TRUE(!Content.empty() && Content.back() == '\n') << File;
    if (i < Rotated) {
      EXPECT_GT(Content.size(), static_cast<std::size_t>(Case.MaxFileSize)) << File;
    }
    // Each process looks at the size before it adds up to a limit of lines,
    // so that a file shared by two may pass its limit by about another.
    if (Case.Reason == nullptr) {
      EXPECT_LE(Content.size(), 2u * static_cast<std::size_t>(Case.MaxFileSize) + 200) << File;
    }
    for (const std::string& Line : LinesStartingWith(Content, "")) {
      if (Line.empty() || Line.rfind("Log file created ", 0) == 0) continue;
      // Time stamp, version, thread and level, then the message.
      constexpr std::string_view Message = "9999-99-99 99:99:99.999|????????????|000000|MSG      | ";
      constexpr std::string_view Error = "9999-99-99 99:99:99.999|????????????|000000|ERR 00000| ";
      const std::string_view Head = std::string_view(Line).substr(0, Message.size());
      if (!Fits(Head, Message) && !Fits(Head, Error)) {
        ADD_FAILURE() << "not a whole line in " << File << ": " << Line;
        continue;
      }
      const std::string_view Text = std::string_view(Line).substr(Message.size());
      // "flood", the process's letter and the line's number.
      const bool Flood = Text.size() > 8 && Text.substr(0, 6) == "flood " && Text[7] == ' ';
      if (const auto N = Flood ? NumberBetween(Text, Text.substr(0, 8), "") : std::nullopt) {
        Seen[std::string(1, Text[6])].push_back(static_cast<long>(*N));
      } else if (const auto Count = NumberBetween(Text, "The log queue was full: ", " log lines were dropped.")) {
        Dropped += *Count;
      } else if (Text.substr(0, 8) == "STARTED " || Text.substr(0, 8) == "STOPPED ") {
        ++Marks;
      } else {
        ADD_FAILURE() << "not a whole line in " << File << ": " << Line;
      }
    }
  }
  std::size_t Written = 0;
  for (const auto& [Tag, N] : Seen) {
    const auto Out = std::adjacent_find(N.begin(), N.end(), [](long A, long B) { return A >= B; });
    EXPECT_EQ(Out, N.end()) << Tag << ": " << *Out << " before " << *(Out + 1);
    Written += N.size();
  }
  EXPECT_EQ(Written + Marks + Dropped, static_cast<std::size_t>(Case.Processes) * (Case.Lines + 2))
      << Written << " written, " << Marks << " start and stop lines, " << Dropped << " dropped";

  // A rotation that fails says why in the error file, once for each process
  // that meets it, as it is not tried again before the log file has grown by
  // another limit.
  if (Case.Reason == nullptr) {
    EXPECT_FALSE(std::filesystem::exists(ErrorFile));
  } else {
    const std::string Errors = ReadFile(ErrorFile);
    const std::vector<std::string> Lines = LinesStartingWith(Errors, "2");
    EXPECT_GE(Lines.size(), 1u) << Errors;
    EXPECT_LE(Lines.size(), static_cast<std::size_t>(Case.Processes)) << Errors;
    for (const std::string& Line : Lines) {
      EXPECT_NE(Line.find("|ERR 00000| TLogManager.WriteLineToLogFile --> Cannot move the log file \"" + LogFile +
                          "\" into the history folder \"" + His + "\": " + Case.Reason),
                std::string::npos)
          << Line;
    }
    EXPECT_EQ(CountOf(Errors, "\n"), Lines.size() + 1) << Errors;  // and its header
  }
}

INSTANTIATE_TEST_SUITE_P(HistoryFolders, SharedLogFolderTest, ::testing::ValuesIn(cCases),
                         [](const ::testing::TestParamInfo<TCase>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace tavrel::test
