/*
 * Tests the text, path, name, version and file helpers from TavrelUtils, mostly as tables of cases
 * checked in a loop. The path tests change HOME through THomeOverride, which puts the old value
 * back when each case ends. The argument-zero test starts this same test program again with
 * another argument 0 and an extra environment variable. The variable switches that child into
 * checking the name it sees, and its exit status carries the result back to the parent.
 */
#include "TavrelUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "TextConv.h"

namespace tavrel {
namespace {

// Each output unit is the input unit's low byte XOR 0x6D, and the length is kept: "A" is 0x41, and
// 0x41 ^ 0x6D gives 0x2C.
TEST(CryptTest, ScramblesEachLowByteWithTheKey) {
  struct TCase {
    std::u16string Text;
    std::u16string Expected;
  };
  const TCase Cases[] = {
      {u"", u""},
      {u"A", std::u16string(1, char16_t(0x41 ^ 0x6D))},
      // The key itself becomes a zero code unit; the length stays.
      {u"m", std::u16string(1, char16_t(0))},
      {u"xmx", std::u16string{char16_t(0x78 ^ 0x6D), 0, char16_t(0x78 ^ 0x6D)}},
      // Only the low byte of a wide code unit counts.
      {u"\u20AC", std::u16string(1, char16_t(0xAC ^ 0x6D))},
      {u"\u00FF", std::u16string(1, char16_t(0xFF ^ 0x6D))},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Crypt(Case.Text), Case.Expected) << ToUtf8(Case.Text);
}

// A round trip restores the text only when every unit is below 256. U+0141 loses its high byte and
// comes back as U+0041, and every unit Crypt returns is below 256.
TEST(CryptTest, IsItsOwnInverseBelow256AndKeepsOnlyTheLowByteAbove) {
  const std::u16string Latin = u"Passw\u00F6rd 123 !\u00FFm";
  EXPECT_EQ(Crypt(Crypt(Latin)), Latin);
  EXPECT_EQ(Crypt(Crypt(u"a\u0141b")), std::u16string(u"a\u0041b"));
  for (char16_t Unit : Crypt(u"\uFFFF\u1234")) EXPECT_LT(Unit, 256);
}

// A longer text is cut to Length, and a shorter one is filled with Pad in front or behind. Length
// is a uint8_t, so 255 is the largest: a 300-unit text comes back as 255 units.
TEST(PadStringTest, CutsOrFillsToTheLength) {
  struct TCase {
    std::u16string Text;
    char16_t Pad;
    std::uint8_t Length;
    bool InFront;
    std::u16string Expected;
  };
  const TCase Cases[] = {
      {u"MSG", u' ', 9, false, u"MSG      "},
      {u"123456789", u' ', 9, false, u"123456789"},
      {u"12345678901234", u' ', 12, false, u"123456789012"},
      {u"ab", u'0', 5, true, u"000ab"},
      {u"ab", u'0', 5, false, u"ab000"},
      {u"abcdef", u'0', 3, true, u"abc"},
      {u"abc", u'x', 0, false, u""},
      {u"", u'-', 3, false, u"---"},
      {std::u16string(300, u'a'), u' ', 255, false, std::u16string(255, u'a')},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(PadStringWithChar(Case.Text, Case.Pad, Case.Length, Case.InFront), Case.Expected)
        << ToUtf8(Case.Text) << " to " << int(Case.Length);
  // PadString fills with spaces behind and cuts the same way.
  EXPECT_EQ(PadString(u"MSG", 9), u"MSG      ");
  EXPECT_EQ(PadString(u"1.0.0.0", 12), u"1.0.0.0     ");
  EXPECT_EQ(PadString(u"12345678901234", 12), u"123456789012");
}

// The delimiter is added whole on both sides, even when it has two units or the text is empty.
TEST(EncapStringTest, PutsTheDelimiterOnBothSides) {
  EXPECT_EQ(EncapString(u"", u"|"), u"||");
  EXPECT_EQ(EncapString(u"x y", u"'"), u"'x y'");
  EXPECT_EQ(EncapString(u"v", u"<>"), u"<>v<>");
}

// Sets HOME (or removes it) for one test and puts the old value back.
class THomeOverride {
public:
  // The old value is kept only when HOME was set, and a null AValue removes HOME for the test.
  explicit THomeOverride(const char* AValue) {
    if (const char* Old = std::getenv("HOME")) FOld = Old;
    if (AValue) ::setenv("HOME", AValue, 1);
    else ::unsetenv("HOME");
  }
  ~THomeOverride() {
    if (FOld) ::setenv("HOME", FOld->c_str(), 1);
    else ::unsetenv("HOME");
  }

private:
  // Empty when HOME was unset, so the destructor removes HOME again rather than setting it.
  std::optional<std::string> FOld;
};

// HOME gets exactly one delimiter before "tavrel/", so "/Users/demo" and "/Users/demo/" give the
// same paths. "log/" and "ini/" go below that folder.
TEST(TavrelPathsTest, FollowHomeWithExactlyOneDelimiter) {
  struct TCase {
    const char* Home;
    std::u16string Data, Log, Ini;
  };
  // Without HOME, the user's home folder in the password database.
  const struct passwd* Entry = ::getpwuid(::geteuid());
  // The expectations for an empty or unset HOME cannot be built without this entry.
  ASSERT_NE(Entry, nullptr);
  // Adds the delimiter only if pw_dir lacks it, so the expected path matches either way.
  const std::u16string Own = IncludeTrailingPathDelimiter(FromUtf8(Entry->pw_dir)) + u"tavrel/";
  const TCase Cases[] = {
      {"/Users/demo", u"/Users/demo/tavrel/", u"/Users/demo/tavrel/log/", u"/Users/demo/tavrel/ini/"},
      {"/Users/demo/", u"/Users/demo/tavrel/", u"/Users/demo/tavrel/log/", u"/Users/demo/tavrel/ini/"},
      {"", Own, Own + u"log/", Own + u"ini/"},
      {nullptr, Own, Own + u"log/", Own + u"ini/"},
      {"/home/J\xC3\xBCrgen", u"/home/J\u00FCrgen/tavrel/", u"/home/J\u00FCrgen/tavrel/log/",
       u"/home/J\u00FCrgen/tavrel/ini/"},
  };
  for (const TCase& Case : Cases) {
    // Made inside the loop so that HOME is restored at the end of each case, before the next one
    // sets it.
    THomeOverride Home(Case.Home);
    SCOPED_TRACE(Case.Home ? Case.Home : "(unset)");
    EXPECT_EQ(GetTavrelDataPath(), Case.Data);
    EXPECT_EQ(GetTavrelLogPath(), Case.Log);
    EXPECT_EQ(GetTavrelIniPath(), Case.Ini);
  }
}

// "\xE9" alone is not valid UTF-8, yet the bytes of HOME must come back unchanged through the path
// conversion.
TEST(TavrelPathsTest, HomeIsUsedByteForByte) {
  THomeOverride Home("/home/caf\xE9");
  EXPECT_EQ(PathToBytes(GetTavrelDataPath()), "/home/caf\xE9/tavrel/");
  EXPECT_EQ(PathToBytes(GetTavrelLogPath()), "/home/caf\xE9/tavrel/log/");
  EXPECT_EQ(PathToBytes(GetTavrelIniPath()), "/home/caf\xE9/tavrel/ini/");
}

// Only the last extension is dropped, so "a.b.c" gives "a.b". Dots in folder names don't count, so
// "/opt/x.y/plain" gives "plain".
TEST(ApplicationNameTest, DropsFolderAndLastExtension) {
  struct TCase {
    std::u16string Path, Expected;
  };
  const TCase Cases[] = {
      {u"/Applications/Client.app/Contents/MacOS/TavrelClient", u"TavrelClient"},
      {u"/usr/local/bin/tool.bin", u"tool"},
      {u"a.b.c", u"a.b"},
      {u"/opt/x.y/plain", u"plain"},
      {u"plain", u"plain"},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(ApplicationNameFromPath(Case.Path), Case.Expected);
  // Argument 0 of this run names the test program itself.
  EXPECT_EQ(GetApplicationName(), u"TavrelUtilsTest");
}

// The name comes from the path the program was started by, not from the
// file that runs: this test starts its own program again under another
// argument 0, and the child checks the name it sees.
TEST(ApplicationNameTest, ComesFromArgumentZero) {
  // Only set in the child. A failed check there makes gtest exit nonzero, which the parent sees.
  if (const char* Expected = std::getenv("TAVREL_EXPECTED_APPLICATION_NAME")) {
    EXPECT_EQ(GetApplicationName(), FromUtf8(Expected));
    return;
  }
  struct TCase {
    std::string Argument0, Expected;
  };
  const TCase Cases[] = {
      {"/opt/elsewhere/Started.As.tool", "Started.As"},
      {"renamed", "renamed"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Argument0);
    std::vector<std::string> Environment;
    // The child gets the parent's whole environment plus the expected name.
    for (char** Entry = environ; *Entry != nullptr; ++Entry) Environment.emplace_back(*Entry);
    Environment.push_back("TAVREL_EXPECTED_APPLICATION_NAME=" + Case.Expected);
    std::vector<char*> EnvironmentPointers;
    // These pointers point into Environment's strings, which must stay alive until posix_spawn
    // returns.
    for (std::string& Entry : Environment) EnvironmentPointers.push_back(Entry.data());
    EnvironmentPointers.push_back(nullptr);
    std::string Argument0 = Case.Argument0;
    // Keeps the child to this one test, so it takes the child branch and nothing else.
    std::string Filter = "--gtest_filter=ApplicationNameTest.ComesFromArgumentZero";
    char* Arguments[] = {Argument0.data(), Filter.data(), nullptr};

    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // Sends the child's stdout to /dev/null so its test report doesn't mix with the parent's;
    // stderr is untouched.
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t Child = 0;
    // /proc/self/exe is the running file on Linux, so only argument 0 differs:
    // "/opt/elsewhere/Started.As.tool" should give "Started.As".
    const int Spawned =
        posix_spawn(&Child, "/proc/self/exe", &Actions, nullptr, Arguments, EnvironmentPointers.data());
    posix_spawn_file_actions_destroy(&Actions);
    // Checked only after the actions are destroyed, so a failed spawn still frees them.
    ASSERT_EQ(Spawned, 0);
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0);
  }
}

// The project version comes back whatever the file name, even an empty or missing one.
TEST(VersionTest, IsTheProjectVersionWhateverTheFileName) {
  EXPECT_EQ(GetFileVersionString(u""), FromUtf8(TAVREL_EXPECTED_VERSION));
  EXPECT_EQ(GetFileVersionString(u"/no/such/file"), FromUtf8(TAVREL_EXPECTED_VERSION));
  EXPECT_EQ(GetApplicationVersionString(), FromUtf8(TAVREL_EXPECTED_VERSION));
}

TEST(GetFileSizeTest, MissingAndEmptyFilesBothGiveZero) {
  // mkdtemp overwrites XXXXXX in Template with the name of the folder it made.
  char Template[] = "/tmp/tavrel-utils-XXXXXX";
  ASSERT_NE(::mkdtemp(Template), nullptr);
  const std::string Folder = Template;
  // The temporary stream closes at the end of the statement, leaving a file of zero bytes.
  // Likewise "five" holds its 5 bytes before it is measured.
  std::ofstream(Folder + "/empty").close();
  std::ofstream(Folder + "/five") << "12345";
  EXPECT_EQ(GetFileSize(FromUtf8(Folder + "/missing")), 0);
  // A missing folder on the way gives 0 too, not an error.
  EXPECT_EQ(GetFileSize(FromUtf8(Folder + "/no/such/folder/file")), 0);
  EXPECT_EQ(GetFileSize(FromUtf8(Folder + "/empty")), 0);
  EXPECT_EQ(GetFileSize(FromUtf8(Folder + "/five")), 5);
  std::filesystem::remove_all(Folder);
}

// Every unit up to U+0020 is cut at both ends, control units 0x01 and 0x1F included, while inner
// blanks stay.
TEST(TrimTextTest, RemovesCodeUnitsUpToBlankAtBothEnds) {
  struct TCase {
    std::u16string Text, Expected;
  };
  const TCase Cases[] = {
      {u"", u""},
      {u"   ", u""},
      {u" \t\r\n a b \x01\x1F", u"a b"},
      {u"\u00A0x\u00A0", u"\u00A0x\u00A0"},  // a no-break space is above U+0020
      {u"x", u"x"},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(TrimText(Case.Text), Case.Expected);
}

// Only A–Z and a–z fold. "[" and "{" differ by 0x20 like a case pair but stay different, and é/É
// are not folded. An embedded NUL is compared as a unit, so the full length counts.
TEST(SameTextAsciiTest, FoldsOnlyAsciiLetters) {
  struct TCase {
    std::u16string A, B;
    bool Same;
  };
  const TCase Cases[] = {
      {u"General", u"general", true},
      {u"Logging MaxFileSize", u"LOGGING maxfilesize", true},
      {u"", u"", true},
      {u"abc", u"abcd", false},
      {u"\u00E9", u"\u00C9", false},
      {u"[", u"{", false},  // differ by 0x20 but are not letters
      {u"@", u"`", false},
      {u"", u" ", false},
      {std::u16string(u"a\0b", 3), std::u16string(u"A\0B", 3), true},
      {std::u16string(u"a\0b", 3), std::u16string(u"a\0c", 3), false},
  };
  // Prints both texts so that a failing case can be found.
  for (const TCase& Case : Cases)
    EXPECT_EQ(SameTextAscii(Case.A, Case.B), Case.Same) << ToUtf8(Case.A) << " / " << ToUtf8(Case.B);
}

}  // namespace
}  // namespace tavrel
