/*
 * Exercises TTavrelIniFile, which loads the whole file when it is constructed, answers reads and
 * writes from memory with section and key names matched without regard to case, and writes
 * everything back on destruction or on Save. The write-back normalises the text: LF line ends, one
 * blank line after each section, no comments, no blank lines, and nothing before the first
 * section. It writes UTF-8 with a byte-order mark, unless the file was UTF-16, which keeps its own
 * byte order. Opening refuses invalid encodings, files that are not regular and files over 4 MiB,
 * and leaves them unchanged. A failed write-back must leave the old file whole with nothing beside
 * it, and must keep permissions and links.
 */
#include "TavrelIniFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <iterator>
#include <string>

#include "Exception.h"
#include "FailingFileDevice.h"
#include "LogTestFiles.h"
#include "TextConv.h"

namespace tavrel {
namespace {

// The UTF-8 byte-order mark that begins each UTF-8 write-back.
const std::string cBom = "\xEF\xBB\xBF";

class TavrelIniFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, giving each test a fresh folder of its own.
    char Template[] = "/tmp/tavrel-ini-XXXXXX";
    ASSERT_NE(::mkdtemp(Template), nullptr);
    FFolder = Template;
    FPath = FFolder + "/test.ini";
  }
  // remove_all also takes away the pipes, links and subfolders that tests make inside the folder.
  void TearDown() override { std::filesystem::remove_all(FFolder); }

  // Binary mode, so the bytes land exactly as given, with no newline translation.
  void WriteFile(const std::string& ABytes) { std::ofstream(FPath, std::ios::binary) << ABytes; }
  std::string ReadFile() const {
    std::ifstream File(FPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(File), {});
  }
  // The class takes UTF-16 paths, so the UTF-8 path is converted.
  std::u16string Path() const { return FromUtf8(FPath); }

  std::string FFolder;
  std::string FPath;
};

TEST_F(TavrelIniFileTest, MissingFileGetsTheDefaultsOfTheReadersPattern) {
  {
    TTavrelIniFile Ini(Path());
    // The readers' pattern is to write the default only when the key is absent and then read it.
    // On a missing file every key is absent.
    if (!Ini.ValueExists(u"general", u"Count")) Ini.WriteInteger(u"general", u"Count", 42);
    EXPECT_EQ(Ini.ReadInteger(u"general", u"Count", 42), 42);
    if (!Ini.ValueExists(u"debug", u"On")) Ini.WriteBool(u"debug", u"On", false);
    EXPECT_FALSE(Ini.ReadBool(u"debug", u"On", false));
    if (!Ini.ValueExists(u"general", u"Name")) Ini.WriteString(u"general", u"Name", u"");
    EXPECT_EQ(Ini.ReadString(u"general", u"Name", u"x"), u"");
  }
  // Sections appear in the order of their first write and keys in the order they were written,
  // each section followed by one blank line. The empty string is kept as "Name=".
  EXPECT_EQ(ReadFile(), cBom + "[general]\nCount=42\nName=\n\n[debug]\nOn=0\n\n");
}

TEST_F(TavrelIniFileTest, KeepsKeyLinesAndDropsCommentsEmptyLinesAndPreamble) {
  // Mixes CRLF and lone CR line ends, a key before any section, comments, a blank line and a line
  // without '='.
  WriteFile("before=1\r\n; note\r\n[a]\r\n  k = v w  \r\n\r\n;another\r\nplain line\r\n[b]\rx=1\r");
  {
    TTavrelIniFile Ini(Path());
    // Spaces around the key and the value are trimmed, while the inner space is kept.
    EXPECT_EQ(Ini.ReadString(u"a", u"k", u"-"), u"v w");
    EXPECT_FALSE(Ini.ValueExists(u"a", u"before"));
    // The line without '=' is no key, yet the write-back keeps it as a line in [a].
    EXPECT_FALSE(Ini.ValueExists(u"a", u"plain line"));
    EXPECT_EQ(Ini.ReadInteger(u"b", u"x", 0), 1);
  }
  // The preamble, the ";" comments and the blank line are gone. The lone CR ends a line, since [b]
  // and x=1 come apart.
  EXPECT_EQ(ReadFile(), cBom + "[a]\nk=v w\nplain line\n\n[b]\nx=1\n\n");
}

TEST_F(TavrelIniFileTest, NamesMatchWithoutLetterCaseAndTheWriterSpellsTheKey) {
  WriteFile("[General]\nLogging Enabled=1\n");
  {
    TTavrelIniFile Ini(Path());
    // Lower-case names find "General" and "Logging Enabled".
    EXPECT_TRUE(Ini.ValueExists(u"general", u"logging enabled"));
    EXPECT_TRUE(Ini.ReadBool(u"general", u"logging enabled", false));
    Ini.WriteBool(u"general", u"logging enabled", false);
  }
  // The section keeps its stored spelling, while the key line takes the spelling passed to
  // WriteBool.
  EXPECT_EQ(ReadFile(), cBom + "[General]\nlogging enabled=0\n\n");
}

TEST_F(TavrelIniFileTest, NewKeysGoToTheEndOfTheirSectionAndExistingOnesStayInPlace) {
  WriteFile("[one]\na=1\nb=2\n[two]\nc=3\n");
  {
    TTavrelIniFile Ini(Path());
    // "z" is new, so it goes after "b". "A" matches "a", so it replaces that line in place and
    // takes the new spelling. "three" is a new section, so it goes to the end.
    Ini.WriteString(u"one", u"z", u"new");
    Ini.WriteInteger(u"one", u"A", -7);
    Ini.WriteString(u"three", u"d", u"4");
  }
  EXPECT_EQ(ReadFile(), cBom + "[one]\nA=-7\nb=2\nz=new\n\n[two]\nc=3\n\n[three]\nd=4\n\n");
}

TEST_F(TavrelIniFileTest, IntegerAndBooleanValueForms) {
  struct TCase {
    const char* Value;
    std::int32_t Integer;  // read with the default 99
    bool Boolean;          // read with the default true
  };
  // Decimal values may carry a sign. Hex takes a 0x, 0X or $ prefix and is read as a 32-bit
  // pattern, so 0xFFFFFFFF gives -1 and $80000000 gives INT32_MIN. Anything that does not fit in
  // 32 bits, or has extra characters, gives the default 99. ReadBool returns false here only for
  // "0"; since its default is true, the other rows do not tell a parsed true from the default.
  const TCase Cases[] = {
      {"500", 500, true},
      {"0x1F4", 500, true},
      {"$1F4", 500, true},
      {"0X1f4", 500, true},
      {"0xFFFFFFFF", -1, true},
      {"$80000000", INT32_MIN, true},
      {"0x100000000", 99, true},
      {"-12", -12, true},
      {"+12", 12, true},
      {"2147483647", INT32_MAX, true},
      {"-2147483648", INT32_MIN, true},
      {"2147483648", 99, true},
      {"0", 0, false},
      {"2", 2, true},
      {"ten", 99, true},
      {"10MB", 99, true},
      {"true", 99, true},
      {"", 99, true},
      {"-", 99, true},
      {"$", 99, true},
      {"0x", 99, true},
      {"1 2", 99, true},
  };
  std::string Content = "[v]\n";
  // One key per case in [v], named k0, k1 and so on.
  for (std::size_t i = 0; i < std::size(Cases); ++i)
    Content += "k" + std::to_string(i) + "=" + Cases[i].Value + "\n";
  WriteFile(Content);
  TTavrelIniFile Ini(Path());
  for (std::size_t i = 0; i < std::size(Cases); ++i) {
    const std::u16string Key = FromUtf8("k" + std::to_string(i));
    EXPECT_EQ(Ini.ReadInteger(u"v", Key, 99), Cases[i].Integer) << Cases[i].Value;
    EXPECT_EQ(Ini.ReadBool(u"v", Key, true), Cases[i].Boolean) << Cases[i].Value;
  }
  // A missing key gives the default, false here.
  EXPECT_FALSE(Ini.ReadBool(u"v", u"missing", false));
  // Index size - 5 is the row with the empty value. An existing empty value reads as "", not as
  // the default.
  EXPECT_EQ(Ini.ReadString(u"v", FromUtf8("k" + std::to_string(std::size(Cases) - 5)), u"default"), u"");
}

TEST_F(TavrelIniFileTest, Utf16FilesAreWrittenBackInTheirOwnEncoding) {
  struct TCase {
    bool BigEndian;
  };
  for (const TCase& Case : {TCase{false}, TCase{true}}) {
    SCOPED_TRACE(Case.BigEndian ? "big-endian" : "little-endian");
    // Builds the file bytes: the mark for the byte order, then each UTF-16 unit as two bytes in
    // that order. For example '[' (0x005B) becomes 5B 00 in little-endian or 00 5B in big-endian.
    auto Encode = [&](const std::u16string& AText) {
      std::string Bytes = Case.BigEndian ? "\xFE\xFF" : "\xFF\xFE";
      for (char16_t Unit : AText) {
        const char High = static_cast<char>(Unit >> 8), Low = static_cast<char>(Unit & 0xFF);
        Bytes += Case.BigEndian ? High : Low;
        Bytes += Case.BigEndian ? Low : High;
      }
      return Bytes;
    };
    // Non-ASCII text in both the section and the value, including a character outside Latin-1,
    // with CRLF line ends.
    WriteFile(Encode(u"[s\u00E4]\r\nk=v\u00E9\u20AC\r\n"));
    {
      TTavrelIniFile Ini(Path());
      EXPECT_EQ(Ini.ReadString(u"s\u00E4", u"k", u""), u"v\u00E9\u20AC");
      Ini.WriteInteger(u"s\u00E4", u"n", 1);
    }
    // The file is written back in the same byte order with its mark, with LF line ends and the new
    // key after k.
    EXPECT_EQ(ReadFile(), Encode(u"[s\u00E4]\nk=v\u00E9\u20AC\nn=1\n\n"));
  }
}

TEST_F(TavrelIniFileTest, Utf8WithoutMarkGetsTheMarkOnWriteBack) {
  // UTF-8 without a mark is accepted, and the write-back adds the mark.
  WriteFile("[s]\nk=\xC3\xA9\n");
  {
    TTavrelIniFile Ini(Path());
    EXPECT_EQ(Ini.ReadString(u"s", u"k", u""), u"\u00E9");
  }
  EXPECT_EQ(ReadFile(), cBom + "[s]\nk=\xC3\xA9\n\n");
}

TEST_F(TavrelIniFileTest, UnreadableOrInvalidFileFailsTheOpeningAndStaysUnchanged) {
  // Each row is invalid in its own encoding; the comments name the fault.
  const std::string Cases[] = {
      "[s]\nk=\xC3\n",              // truncated sequence
      "[s]\nk=\xC0\xAF\n",          // overlong form
      "[s]\nk=\xED\xA0\x80\n",      // an encoded surrogate
      cBom + "[s]\nk=\xFF\n",       // not UTF-8 despite the mark
      std::string("\xFF\xFE[\0", 5),  // UTF-16 with an odd byte count
      std::string("\xFF\xFE[\0s\0]\0\n\0k\0=\0\x00\xD8\n\0", 18),  // a lone high surrogate
      std::string("\xFE\xFF\0[\0s\0]\0\n\0k\0=\xDC\x00\xD8\x3D", 18),  // low before high
  };
  for (const std::string& Bytes : Cases) {
    WriteFile(Bytes);
    // The constructor itself throws, so no object exists to write back, and the file must stay
    // byte for byte as it was.
    EXPECT_THROW(TTavrelIniFile Ini(Path()), Exception);
    EXPECT_EQ(ReadFile(), Bytes);
  }
  std::filesystem::remove(FPath);
  std::filesystem::create_directory(FPath);  // a folder cannot be read as a file
  EXPECT_THROW(TTavrelIniFile Ini(Path()), Exception);
}

// What is no regular file, or far too large to be a settings file, is
// refused at once with the reason, and left as it stands: nothing waits for
// a pipe's writer, nothing reads a device without end.
TEST_F(TavrelIniFileTest, NoRegularFileAndAnOversizedOneAreRefusedAtOnce) {
  // Three kinds of path that are not regular files, and one regular file that is too large.
  enum class TKind { Pipe, PipeWithSilentWriter, LinkToDevZero, Oversized };
  struct TCase {
    const char* Name;
    TKind Kind;
    const char* Verb;
    const char* Reason;
  };
  const TCase Cases[] = {
      {"a pipe nobody writes", TKind::Pipe, "Cannot open", "not a regular file"},
      {"a pipe whose writer writes nothing", TKind::PipeWithSilentWriter, "Cannot open", "not a regular file"},
      {"a link to /dev/zero", TKind::LinkToDevZero, "Cannot open", "not a regular file"},
      {"a file of more than 4 MiB", TKind::Oversized, "Cannot read", "File too large"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::filesystem::remove(FPath);
    int Writer = -1;
    switch (Case.Kind) {
      case TKind::Pipe: ASSERT_EQ(::mkfifo(FPath.c_str(), 0600), 0); break;
      case TKind::PipeWithSilentWriter:
        ASSERT_EQ(::mkfifo(FPath.c_str(), 0600), 0);
        // Opened read-write, the pipe has both a reader and a writer, so this open does not block.
        // Reading it would then wait for data that never comes.
        Writer = ::open(FPath.c_str(), O_RDWR | O_CLOEXEC);  // a reader and a writer: open waits for none
        ASSERT_GE(Writer, 0);
        break;
      case TKind::LinkToDevZero: std::filesystem::create_symlink("/dev/zero", FPath); break;
      // The 8 bytes of "[s]\nk=1\n" plus 4 MiB - 7 newlines make 4 MiB + 1 bytes, one byte over
      // the limit.
      case TKind::Oversized: WriteFile("[s]\nk=1\n" + std::string((4u << 20) - 7u, '\n')); break;
    }
    // The type and size are recorded before the opening, so the test can check afterwards that
    // nothing was replaced or rewritten.
    const auto Kind = std::filesystem::symlink_status(FPath).type();
    const auto Size = std::filesystem::is_regular_file(FPath) ? std::filesystem::file_size(FPath) : 0;
    // Opens on another thread, so an opening that blocks is caught by the deadline below instead
    // of holding the test.
    auto Opening = std::async(std::launch::async, [&]() -> std::string {
      try {
        TTavrelIniFile Ini(Path());
        return "opened";
      } catch (const Exception& E) {
        return E.what();
      }
    });
    // The deadline only keeps an opening that waits from holding the test;
    // a writer that comes and goes lets it end.
    if (Opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the opening waits";
      if (Writer >= 0) ::close(Writer);
      Writer = -1;
      test::ReleasePipeReader(FPath);
    }
    // The message joins the verb, the quoted path and the reason, e.g. Cannot open "<path>": not a
    // regular file.
    EXPECT_EQ(Opening.get(), std::string(Case.Verb) + " \"" + FPath + "\": " + Case.Reason);
    if (Writer >= 0) ::close(Writer);
    // symlink_status checks a link as a link, without following it to /dev/zero.
    EXPECT_EQ(std::filesystem::symlink_status(FPath).type(), Kind);
    if (Size > 0) {
      EXPECT_EQ(std::filesystem::file_size(FPath), Size);
    }
  }
}

TEST_F(TavrelIniFileTest, SaveReportsAFailedWriteBackAndKeepsTheValues) {
  // The folder does not exist, so there is no file to read and Save has nowhere to write.
  TTavrelIniFile Ini(FromUtf8(FFolder + "/missing-folder/test.ini"));
  Ini.WriteInteger(u"s", u"k", 5);
  // Save throws, but the values in memory stay.
  EXPECT_THROW(Ini.Save(), Exception);
  EXPECT_EQ(Ini.ReadInteger(u"s", u"k", 0), 5);
}

TEST_F(TavrelIniFileTest, AFailedWriteBackLeavesTheOldFileWholeAndNothingBesideIt) {
  const std::string Old = cBom + "[s]\nname=J\xC3\xBCrgen\n\n";
  struct TCase {
    const char* Name;
    std::size_t Capacity;  // bytes the disk takes before it is full
    bool FailSync;
  };
  const TCase Cases[] = {
      {"full at once", 0, false},
      {"full inside a UTF-8 sequence", Old.size() - 5, false},
      {"flush to disk fails", 1 << 20, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteFile(Old);
    {
      TTavrelIniFile Ini(Path());
      Ini.WriteString(u"s", u"name", u"Zo\u00EB");
      // Ini is declared before Disk, so Disk is destroyed first at the closing brace. Save fails
      // under the failing device, and the release then writes back on a normal disk.
      test::TFailingFileDevice Disk(Case.Capacity, Case.FailSync);
      EXPECT_THROW(Ini.Save(), Exception);
    }
    EXPECT_EQ(ReadFile(), cBom + "[s]\nname=Zo\xC3\xAB\n\n");  // the release wrote it once the disk had room
    // This time the device outlives the Ini, so the release's write-back fails too. That failure
    // must not escape the destructor, and the old content must stay whole.
    test::TFailingFileDevice Disk(Case.Capacity, Case.FailSync);
    WriteFile(Old);
    { TTavrelIniFile Ini(Path()); }
    EXPECT_EQ(ReadFile(), Old);
    std::size_t Entries = 0;
    // Only test.ini may remain, so no half-written file is left beside it.
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator(FFolder)) ++Entries;
    EXPECT_EQ(Entries, 1u);
  }
}

TEST_F(TavrelIniFileTest, WriteBackKeepsThePermissionsAndALinkStaysALink) {
  WriteFile("[s]\nk=1\n");
  ::chmod(FPath.c_str(), 0640);
  // The write-back must keep this mode, which is checked below against the bits 07777.
  const std::string Link = FFolder + "/link.ini";
  std::filesystem::create_symlink(FPath, Link);
  {
    // Opened through the link, the write-back must reach the target and leave the link a link, not
    // replace it with a regular file.
    TTavrelIniFile Ini(FromUtf8(Link));
    Ini.WriteInteger(u"s", u"k", 2);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(Link));
  EXPECT_EQ(ReadFile(), cBom + "[s]\nk=2\n\n");
  struct stat Info {};
  ASSERT_EQ(::stat(FPath.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 07777, 0640u);
}

TEST_F(TavrelIniFileTest, WriteBackHappensOnReleaseEvenWithoutChanges) {
  // Only constructing and destroying the object rewrites the file in the normalised form, without
  // the comment and with LF line ends.
  WriteFile("[s]\r\nk=1\r\n; gone\r\n");
  { TTavrelIniFile Ini(Path()); }
  EXPECT_EQ(ReadFile(), cBom + "[s]\nk=1\n\n");
}

}  // namespace
}  // namespace tavrel
