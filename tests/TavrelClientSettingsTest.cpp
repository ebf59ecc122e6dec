/*
 * Tests the client settings ini store against real files in a temporary home folder: first-start
 * defaults, save order and kept keys, value forms, letter case, comments, UTF-16 round trips,
 * scrambled password storage, and failures from an unwritable folder, a full disk, an unreadable
 * or read-only file and a broken home. Each test points HOME at a fresh directory, so the
 * process-wide instance from GTavrelClientSettings resolves its file there. TearDown releases that
 * instance, so the next test builds it again from its own home. Tests either construct
 * TTavrelClientSettings on an explicit path or use the global accessor. They check what was
 * written by reading it back with a second instance or as raw bytes.
 */
#include "TavrelClientSettings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "BrokenHome.h"
#include "Exception.h"
#include "FailingFileDevice.h"
#include "TextConv.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// The UTF-8 byte order mark, expected at the head of every file the settings write in UTF-8.
const std::string cBom = "\xEF\xBB\xBF";

// A missing file yields an empty string, because the stream fails before any byte is read.
std::string ReadBytes(const fs::path& APath) {
  std::ifstream File(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& APath, const std::string& ABytes) {
  // Creating the parents lets a test write an ini before the settings ever made its folders; this
  // throws if a path component is an ordinary file.
  fs::create_directories(APath.parent_path());
  // Truncating makes a second write in the same test replace the content rather than append to it.
  std::ofstream File(APath, std::ios::binary | std::ios::trunc);
  File << ABytes;
}

// Sets or clears the file's immutable attribute, which stops writes also for
// a user whom file permissions do not stop; false where it is unsupported.
bool SetImmutable(const fs::path& APath, bool AValue) {
  // The flags ioctls need only an open descriptor, so a read-only open works even after write
  // permission has been removed.
  const int Fd = open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  int Flags = 0;
  // The current flags are read first so that only the immutable bit changes; this fails where the
  // file system lacks the attribute or the process may not change it.
  bool Done = ioctl(Fd, FS_IOC_GETFLAGS, &Flags) == 0;
  if (Done) {
    Flags = AValue ? (Flags | FS_IMMUTABLE_FL) : (Flags & ~FS_IMMUTABLE_FL);
    Done = ioctl(Fd, FS_IOC_SETFLAGS, &Flags) == 0;
  }
  close(Fd);
  return Done;
}

// Every test gets a home folder of its own (tests of this program run in
// parallel processes), and the process-wide settings are released after it.
class SettingsTest : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing six X characters in place, so the buffer must be writable;
    // data() on a non-const string gives that.
    std::string Template = (fs::temp_directory_path() / "tavrel-settings-XXXXXX").string();
    ASSERT_NE(mkdtemp(Template.data()), nullptr);
    FHome = Template;
    // The old value is kept so TearDown can put it back; setenv with a last argument of 1
    // overwrites any existing value.
    if (const char* Old = std::getenv("HOME")) FOldHome = Old;
    setenv("HOME", FHome.c_str(), 1);
  }
  void TearDown() override {
    // Released first so the global instance, built from this test's HOME, does not carry over into
    // the next test, whose HOME differs.
    ReleaseTavrelClientSettings();
    // The immutable bit must be cleared before remove_all, which could not delete the file
    // otherwise.
    if (FImmutable) SetImmutable(IniFile(), false);
    if (FOldHome) setenv("HOME", FOldHome->c_str(), 1);
    std::error_code Error;
    // Tests may strip rights from the home, so the owner's rights are added back before removal;
    // the error_code overloads keep a failed cleanup from throwing.
    fs::permissions(FHome, fs::perms::owner_all, fs::perm_options::add, Error);
    fs::remove_all(FHome, Error);
  }

  // The path where the global accessor is expected to keep its file:
  // HOME/tavrel/ini/tavrelclient.ini.
  fs::path IniFile() const { return FHome / "tavrel" / "ini" / "tavrelclient.ini"; }
  // The constructor takes a UTF-16 name, so the native path is converted with FromUtf8.
  std::u16string IniFileName() const { return FromUtf8(IniFile().string()); }

  fs::path FHome;
  std::optional<std::string> FOldHome;
  bool FImmutable = false;
};

TEST_F(SettingsTest, FirstStartWritesTheElevenLinesAndHoldsTheDefaults) {
  // Asserts a bare home, so the test covers creation from nothing.
  ASSERT_FALSE(fs::exists(FHome / "tavrel"));
  TTavrelClientSettings& Settings = GTavrelClientSettings();
  // Merely obtaining the settings writes the file: the byte order mark, [connection] with its key
  // and a blank line (3 lines), then [general] with six keys and a blank line (8 lines). Keys
  // without a value are still written, with nothing after the equals sign.
  EXPECT_EQ(ReadBytes(IniFile()), cBom +
                                      "[connection]\n"
                                      "server address=127.0.0.1\n"
                                      "\n"
                                      "[general]\n"
                                      "allow user to store tag details=0\n"
                                      "details popup timeout (ms)=3000\n"
                                      "language=\n"
                                      "keep user details=0\n"
                                      "tag data=\n"
                                      "tag password=\n"
                                      "\n");
  EXPECT_EQ(Settings.ServerAddress(), u"127.0.0.1");
  EXPECT_EQ(Settings.DetailsPopupTimeout(), 3000);
  EXPECT_FALSE(Settings.AllowDetailsStorage());
  EXPECT_FALSE(Settings.KeepUserDetails());
  EXPECT_EQ(Settings.Language(), u"");
  EXPECT_EQ(Settings.TagData(), u"");
  EXPECT_EQ(Settings.TagPassword(), u"");
  // A second call returns the same instance instead of building a new one.
  EXPECT_EQ(&GTavrelClientSettings(), &Settings);
}

TEST_F(SettingsTest, SaveWritesTheUserGroupThenTheGlobalGroupAndKeepsOtherKeys) {
  // The file has no byte order mark and holds an unknown key. Saving must keep that key in place
  // and add the mark.
  WriteBytes(IniFile(), "[general]\nother=kept\n");
  TTavrelClientSettings Settings(IniFileName());
  Settings.SetServerAddress(u"server.example");
  Settings.SetLanguage(u"de");
  Settings.SetKeepUserDetails(true);
  Settings.SetAllowDetailsStorage(true);
  // A negative timeout is stored exactly as given, with no clamping.
  Settings.SetDetailsPopupTimeout(-5);
  Settings.SetTagData(u"tag");
  Settings.SaveSettings();
  // The existing [general] is written first, with the kept key ahead of the written ones.
  // [connection] follows it, and the tag password, never set, is written empty.
  EXPECT_EQ(ReadBytes(IniFile()), cBom +
                                      "[general]\n"
                                      "other=kept\n"
                                      "allow user to store tag details=1\n"
                                      "details popup timeout (ms)=-5\n"
                                      "language=de\n"
                                      "keep user details=1\n"
                                      "tag data=tag\n"
                                      "tag password=\n"
                                      "\n"
                                      "[connection]\n"
                                      "server address=server.example\n"
                                      "\n");

  // A fresh instance reads each value back, proving that the written text parses to what was set.
  const TTavrelClientSettings Again(IniFileName());
  EXPECT_EQ(Again.ServerAddress(), u"server.example");
  EXPECT_EQ(Again.Language(), u"de");
  EXPECT_TRUE(Again.KeepUserDetails());
  EXPECT_TRUE(Again.AllowDetailsStorage());
  EXPECT_EQ(Again.DetailsPopupTimeout(), -5);
  EXPECT_EQ(Again.TagData(), u"tag");
}

TEST_F(SettingsTest, DestroyingWritesNothing) {
  {
    TTavrelClientSettings Settings(IniFileName());
    // Setters change memory only; without SaveSettings nothing is written when the object is
    // destroyed, so a new reader still sees the default.
    Settings.SetServerAddress(u"unsaved");
  }
  EXPECT_EQ(TTavrelClientSettings(IniFileName()).ServerAddress(), u"127.0.0.1");
}

struct TValueCase {
  const char* Name;
  const char* Line;  // in section [general] unless it names its own
  // 3000 is the default timeout, so this value marks a rejected entry.
  std::int32_t Timeout;
  bool AllowStorage;
};

// Lets gtest print the case name instead of a byte dump when a case fails.
void PrintTo(const TValueCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

class SettingsValueTest : public SettingsTest, public testing::WithParamInterface<TValueCase> {};

TEST_P(SettingsValueTest, ReadsTheValueForm) {
  // Each case writes a one-line [general] section, so only the named key differs from the
  // defaults.
  WriteBytes(IniFile(), std::string("[general]\n") + GetParam().Line + "\n");
  const TTavrelClientSettings Settings(IniFileName());
  EXPECT_EQ(Settings.DetailsPopupTimeout(), GetParam().Timeout);
  EXPECT_EQ(Settings.AllowDetailsStorage(), GetParam().AllowStorage);
}

// Hex is accepted with a 0x or $ prefix (1F4 is 500), and surrounding blanks are trimmed. A word,
// or 2147483648 (one past the int32 maximum), falls back to 3000. For the boolean, 2 reads as true
// but the word "true" as false.
INSTANTIATE_TEST_SUITE_P(
    Forms, SettingsValueTest,
    testing::Values(TValueCase{"HexWithPrefix0x", "details popup timeout (ms)=0x1F4", 500, false},
                    TValueCase{"HexWithDollar", "details popup timeout (ms)=$1F4", 500, false},
                    TValueCase{"BlanksAround", "details popup timeout (ms)=   750   ", 750, false},
                    TValueCase{"Word", "details popup timeout (ms)=ten", 3000, false},
                    TValueCase{"AboveInt32", "details popup timeout (ms)=2147483648", 3000, false},
                    TValueCase{"BooleanTwo", "allow user to store tag details=2", 3000, true},
                    TValueCase{"BooleanWordTrue", "allow user to store tag details=true", 3000, false}),
    [](const testing::TestParamInfo<TValueCase>& AInfo) { return std::string(AInfo.param.Name); });

// An existing key with an empty value stays empty rather than taking the default, and reading
// keeps the line in the file.
TEST_F(SettingsTest, PresentEmptyServerAddressStaysEmpty) {
  WriteBytes(IniFile(), "[connection]\nserver address=\n");
  const TTavrelClientSettings Settings(IniFileName());
  EXPECT_EQ(Settings.ServerAddress(), u"");
  // The search starts with a newline, so it matches the whole key and not the tail of another
  // line.
  EXPECT_NE(ReadBytes(IniFile()).find("\nserver address=\n"), std::string::npos);
}

TEST_F(SettingsTest, LetterCaseOfSectionAndKeyIsIgnoredAndTheHeaderKeepsIt) {
  // The section and key match regardless of letter case. On save the header keeps its stored
  // spelling, while the key is rewritten in lower case with no second section added.
  WriteBytes(IniFile(), "[General]\nKeep User Details=1\n");
  TTavrelClientSettings Settings(IniFileName());
  EXPECT_TRUE(Settings.KeepUserDetails());
  Settings.SaveSettings();
  const std::string Content = ReadBytes(IniFile());
  EXPECT_NE(Content.find("[General]\nkeep user details=1\n"), std::string::npos) << Content;
  EXPECT_EQ(Content.find("Keep User Details"), std::string::npos) << Content;
  EXPECT_EQ(Content.find("[general]"), std::string::npos) << Content;
}

TEST_F(SettingsTest, CommentsDisappearAtTheFirstReading) {
  // Comment lines start with a semicolon, both before any section and inside one.
  WriteBytes(IniFile(), ";a note\n[connection]\n; another note\nserver address=10.0.0.1\n");
  const TTavrelClientSettings Settings(IniFileName());
  EXPECT_EQ(Settings.ServerAddress(), u"10.0.0.1");
  // Constructing rewrites the file, and that rewrite drops the comments, so no "note" remains.
  EXPECT_EQ(ReadBytes(IniFile()).find("note"), std::string::npos);
}

// A file that starts with the UTF-16 little-endian byte order mark is read as UTF-16 and saved
// back in the same encoding.
TEST_F(SettingsTest, Utf16FileIsReadAndWrittenBackInUtf16) {
  const std::u16string Text = u"[connection]\nserver address=h\u00F6st\n";
  std::string Bytes = "\xFF\xFE";
  // Each code unit is written low byte first; every character here fits in one unit.
  for (char16_t Unit : Text) {
    Bytes += static_cast<char>(Unit & 0xFF);
    Bytes += static_cast<char>(Unit >> 8);
  }
  WriteBytes(IniFile(), Bytes);
  TTavrelClientSettings Settings(IniFileName());
  EXPECT_EQ(Settings.ServerAddress(), u"h\u00F6st");
  Settings.SetServerAddress(u"\u00FCber");
  Settings.SaveSettings();

  const std::string Written = ReadBytes(IniFile());
  ASSERT_GE(Written.size(), 2u);
  EXPECT_EQ(Written.substr(0, 2), "\xFF\xFE");
  std::u16string Decoded;
  // Pairs are decoded back into code units from after the two-byte mark; an odd final byte would
  // be ignored.
  for (std::size_t Index = 2; Index + 1 < Written.size(); Index += 2)
    Decoded += static_cast<char16_t>(static_cast<unsigned char>(Written[Index]) |
                                     (static_cast<unsigned char>(Written[Index + 1]) << 8));
  EXPECT_NE(Decoded.find(u"server address=\u00FCber\n"), std::u16string::npos);
  EXPECT_EQ(TTavrelClientSettings(IniFileName()).ServerAddress(), u"\u00FCber");
}

struct TPasswordCase {
  const char* Name;
  // The plain text that is set, or that is expected after reading.
  std::u16string Password;
  // The text expected, or planted, after "tag password=" in the file.
  const char* Stored;
};

void PrintTo(const TPasswordCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

class SettingsPasswordWriteTest : public SettingsTest, public testing::WithParamInterface<TPasswordCase> {};

// Saving only the user settings is enough to write the password.
TEST_P(SettingsPasswordWriteTest, StoresScrambledBase64AndReadsItBack) {
  TTavrelClientSettings Settings(IniFileName());
  Settings.SetTagPassword(GetParam().Password);
  Settings.SaveUserSettings();
  EXPECT_NE(ReadBytes(IniFile()).find(std::string("\ntag password=") + GetParam().Stored + "\n"), std::string::npos);
  EXPECT_EQ(TTavrelClientSettings(IniFileName()).TagPassword(), GetParam().Password);
}

// By length, one character becomes two Base64 characters plus two pads, two characters need one
// pad, and three fill a group of four. "secret" fills two groups, and é takes one byte, as ASCII
// letters do.
INSTANTIATE_TEST_SUITE_P(Passwords, SettingsPasswordWriteTest,
                         testing::Values(TPasswordCase{"Empty", u"", ""},
                                         TPasswordCase{"OneByteGroup", u"a", "DA=="},
                                         TPasswordCase{"TwoByteGroup", u"ab", "DA8="},
                                         TPasswordCase{"FullGroup", u"abc", "DA8O"},
                                         TPasswordCase{"TwoGroups", u"secret", "HggOHwgZ"},
                                         TPasswordCase{"Latin1", u"\u00E9t\u00E9", "hBmE"}),
                         [](const testing::TestParamInfo<TPasswordCase>& AInfo) {
                           return std::string(AInfo.param.Name);
                         });

class SettingsPasswordReadTest : public SettingsTest, public testing::WithParamInterface<TPasswordCase> {};

// Reading never throws. Complete groups of four are decoded and leftover characters short of a
// group are ignored. Any invalid group, even after a good one, empties the whole password.
TEST_P(SettingsPasswordReadTest, DecodesCompleteGroupsAndNeverFails) {
  WriteBytes(IniFile(), std::string("[general]\ntag password=") + GetParam().Stored + "\n");
  std::optional<TTavrelClientSettings> Settings;
  ASSERT_NO_THROW(Settings.emplace(IniFileName()));
  EXPECT_EQ(Settings->TagPassword(), GetParam().Password);
}

INSTANTIATE_TEST_SUITE_P(StoredValues, SettingsPasswordReadTest,
                         testing::Values(TPasswordCase{"FiveCharactersUseTheFirstFour", u"abc", "DA8OH"},
                                         TPasswordCase{"ThreeCharactersAreIgnored", u"", "DA8"},
                                         TPasswordCase{"ThirdPadGivesOneByte", u"a", "DA=="},
                                         TPasswordCase{"CharacterOutsideAlphabet", u"", "DA*O"},
                                         TPasswordCase{"PadInFirstPlaces", u"", "=A8O"},
                                         TPasswordCase{"InvalidSecondGroup", u"", "DA8OH!gZ"}),
                         [](const testing::TestParamInfo<TPasswordCase>& AInfo) {
                           return std::string(AInfo.param.Name);
                         });

// After construction the tavrel folder is replaced by a file, so creating the ini folder must
// fail. SaveSettings swallows that failure and leaves the file untouched.
TEST_F(SettingsTest, SaveIsSilentWhenTheIniFolderCannotBeCreated) {
  TTavrelClientSettings Settings(IniFileName());
  fs::remove_all(FHome / "tavrel");
  WriteBytes(FHome / "tavrel", "not a folder");  // a file where the folder must go
  Settings.SetServerAddress(u"lost");
  EXPECT_NO_THROW(Settings.SaveSettings());
  EXPECT_EQ(ReadBytes(FHome / "tavrel"), "not a folder");
}

TEST_F(SettingsTest, TheFileLiesInTheHomeFolderByteForByte) {
  // The home contains byte 0xE9, which is not valid UTF-8. The file must appear at that exact byte
  // path, not at a re-encoded one.
  const fs::path Home = FHome / "caf\xE9";
  setenv("HOME", Home.c_str(), 1);
  // The global instance is first built here, after HOME was changed, so it uses the new home.
  GTavrelClientSettings().SetServerAddress(u"saved.example");
  GTavrelClientSettings().SaveSettings();
  EXPECT_NE(ReadBytes(Home / "tavrel" / "ini" / "tavrelclient.ini").find("server address=saved.example\n"),
            std::string::npos);
}

TEST_F(SettingsTest, ASaveOnAFullDiskLeavesTheFileWhole) {
  const std::string Old = cBom + "[connection]\nserver address=b\xC3\xBCro.example\n\n";
  WriteBytes(IniFile(), Old);
  TTavrelClientSettings Settings(IniFileName());
  // The expected content is taken after construction, because constructing may already rewrite the
  // file.
  const std::string Read = ReadBytes(IniFile());
  Settings.SetServerAddress(u"new.example");
  {
    // Scoped so the failing disk lasts only for this save; its limit is half the length of the
    // file as read. The save must throw and leave the earlier content whole.
    test::TFailingFileDevice Disk(Read.size() / 2);
    EXPECT_THROW(Settings.SaveSettings(), Exception);
  }
  EXPECT_EQ(ReadBytes(IniFile()), Read);
  EXPECT_EQ(TTavrelClientSettings(IniFileName()).ServerAddress(), u"b\u00FCro.example");
}

TEST_F(SettingsTest, UnreadableFileMakesCreationFailUntilItIsMended) {
  // 0xC3 starts a two-byte UTF-8 sequence, but 0x28 cannot continue it, so the file cannot be
  // decoded.
  const std::string Invalid = "[connection]\nserver address=\xC3\x28\n";
  WriteBytes(IniFile(), Invalid);
  // The accessor throws again on the second call instead of caching the failure, and the file
  // stays as it was; once mended, the next call succeeds.
  EXPECT_THROW(GTavrelClientSettings(), Exception);
  EXPECT_THROW(GTavrelClientSettings(), Exception);
  EXPECT_EQ(ReadBytes(IniFile()), Invalid);
  WriteBytes(IniFile(), "[connection]\nserver address=mended\n");
  EXPECT_EQ(GTavrelClientSettings().ServerAddress(), u"mended");
}

TEST_F(SettingsTest, ReadOnlyFileMakesTheSettingsUnavailable) {
  WriteBytes(IniFile(), "[connection]\nserver address=ro\n");
  // Removes every write bit. For a user who may write anyway, the test falls back to the immutable
  // attribute, or skips when that is unavailable too.
  fs::permissions(IniFile(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  if (access(IniFile().c_str(), W_OK) == 0) {
    FImmutable = SetImmutable(IniFile(), true);
    if (!FImmutable) GTEST_SKIP() << "neither permissions nor attributes stop this user's writes here";
  }
  EXPECT_THROW(GTavrelClientSettings(), Exception);
  EXPECT_THROW(GTavrelClientSettings(), Exception);
  EXPECT_EQ(ReadBytes(IniFile()), "[connection]\nserver address=ro\n");
  // The flag stays set if clearing failed, so TearDown tries again.
  if (FImmutable) FImmutable = !SetImmutable(IniFile(), false);
  fs::permissions(IniFile(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(GTavrelClientSettings().ServerAddress(), u"ro");
}

class SettingsBrokenHomeTest : public SettingsTest, public testing::WithParamInterface<test::TBrokenHomeCase> {};

// The settings are unavailable where the ini folder cannot be made, and the
// error says why it cannot, not that the file is missing.
TEST_P(SettingsBrokenHomeTest, TheErrorNamesWhatStopsTheIniFolder) {
  // Some breakages cannot be produced on every system or for every user; those cases are skipped
  // and report why.
  if (const char* NotHere = test::NotPossibleHere(GetParam().Break)) GTEST_SKIP() << "NOT RUN: " << NotHere;
  // Kept alive through the try block; an empty Problem means the breakage was set up.
  const test::TBrokenHome Broken(FHome.string(), GetParam().Break);
  ASSERT_EQ(Broken.Problem(), "");
  try {
    GTavrelClientSettings();
    ADD_FAILURE() << "the settings were made";
  } catch (const Exception& E) {
    const std::string Message = E.what();
    EXPECT_TRUE(test::NamesTheReason(Message, GetParam())) << Message;
    // The message must quote a path that starts with the tavrel folder under this home.
    EXPECT_NE(Message.find("\"" + FHome.string() + "/tavrel"), std::string::npos) << Message;
  }
}

// Each case name becomes the test name.
INSTANTIATE_TEST_SUITE_P(Homes, SettingsBrokenHomeTest, testing::ValuesIn(test::cBrokenHomes),
                         [](const testing::TestParamInfo<test::TBrokenHomeCase>& AInfo) {
                           return std::string(AInfo.param.Name);
                         });

}  // namespace
}  // namespace tavrel
