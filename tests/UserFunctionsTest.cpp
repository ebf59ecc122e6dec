/*
 * Checks the user and host name functions against the system: effective user 0 must be named
 * "root", any other user only non-empty, and the computer name must equal the kernel's host name
 * decoded from UTF-8.
 */
#include "UserFunctions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "TextConv.h"

namespace tavrel {
namespace {

TEST(UserFunctionsTest, LoginNameIsTheEffectiveUser) {
  const std::u16string Name = GetUserName();
  if (::geteuid() == 0) EXPECT_EQ(Name, u"root");
  else EXPECT_FALSE(Name.empty());
}

TEST(UserFunctionsTest, ComputerNameIsTheKernelsHostNameUnchanged) {
  std::ifstream File("/proc/sys/kernel/hostname");
  std::string Expected;
  std::getline(File, Expected);
  ASSERT_FALSE(Expected.empty());
  EXPECT_EQ(GetComputerName(), FromUtf8(Expected));
}

}  // namespace
}  // namespace tavrel
