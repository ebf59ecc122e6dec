// The file layer's ways of making and naming files without replacing
// another, where the file system lacks some of them or has no room left for
// a name.
#include "FileDevice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "LinklessFileDevice.h"
#include "LogTestFiles.h"

namespace tavrel::test {
namespace {

class FileDeviceTest : public ::testing::Test {
protected:
  void SetUp() override {
    char Template[] = "/tmp/tavrel-files-XXXXXX";
    ASSERT_NE(::mkdtemp(Template), nullptr);
    FFolder = Template;
  }
  void TearDown() override { std::filesystem::remove_all(FFolder); }

  std::string FFolder;
};

// A folder that has no room for another name, as a process without
// privileges meets it: a link gives ENOSPC, and the link straight from a
// handle, which the system allows to privileged processes only, ENOENT.
class TNoRoomForNamesDevice : public TFileDevice {
public:
  TNoRoomForNamesDevice() { SetFileDevice(this); }
  ~TNoRoomForNamesDevice() override { SetFileDevice(nullptr); }
  TNoRoomForNamesDevice(const TNoRoomForNamesDevice&) = delete;
  TNoRoomForNamesDevice& operator=(const TNoRoomForNamesDevice&) = delete;

  int Link(int, const char*, int, const char*, int AFlags) override {
    errno = (AFlags & AT_EMPTY_PATH) != 0 ? ENOENT : ENOSPC;
    return -1;
  }
};

TEST_F(FileDeviceTest, ANamelessFileThatCannotBeNamedReportsWhyNotAMissingName) {
  // The fault shows only where the folder makes files without a name.
  const int Probe = ::open(FFolder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(Probe, 0) << "the test folder's file system makes no file without a name: " << std::strerror(errno);
  ::close(Probe);

  const std::string Source = FFolder + "/source", Made = FFolder + "/made", Copy = FFolder + "/copy";
  WriteFile(Source, "lines\n");
  const int Handle = ::open(Source.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(Handle, 0);
  {
    TNoRoomForNamesDevice Device;
    EXPECT_EQ(std::strerror(CreateFileNoReplace(Made, "header\n")), std::string(std::strerror(ENOSPC)));
    EXPECT_EQ(std::strerror(CopyToNewFile(Handle, Copy)), std::string(std::strerror(ENOSPC)));
  }
  ::close(Handle);
  EXPECT_FALSE(std::filesystem::exists(Made));
  EXPECT_FALSE(std::filesystem::exists(Copy));
  EXPECT_EQ(ReadFile(Source), "lines\n");
}

TEST_F(FileDeviceTest, WithoutLinksAFileIsMovedOnlyUnderTheCallersLockAndNeverOverAnother) {
  struct TCase {
    const char* Name;
    bool Locked;     // MoveFileNoReplaceLocked, else MoveFileNoReplace
    bool Taken;      // a file stands at the target's name
    int Expected;    // errno, or 0
  };
  const TCase Cases[] = {
      {"locked, free", true, false, 0},
      {"locked, taken", true, true, EEXIST},
      {"unlocked, free", false, false, EPERM},
  };
  TLinklessFileDevice Device;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string From = FFolder + "/from", To = FFolder + "/to";
    std::filesystem::remove(To);
    WriteFile(From, "moved\n");
    if (Case.Taken) WriteFile(To, "other\n");
    const int Error = Case.Locked ? MoveFileNoReplaceLocked(From, To) : MoveFileNoReplace(From, To);
    EXPECT_EQ(std::string(std::strerror(Error)), std::strerror(Case.Expected));
    const bool Moved = Case.Expected == 0;
    EXPECT_EQ(std::filesystem::exists(From), !Moved);
    if (!Moved) {
      EXPECT_EQ(ReadFile(From), "moved\n");
    }
    EXPECT_EQ(ReadFile(To), Moved ? "moved\n" : Case.Taken ? "other\n" : "");
    EXPECT_EQ(std::filesystem::exists(To), Moved || Case.Taken);
  }
}

}  // namespace
}  // namespace tavrel::test
