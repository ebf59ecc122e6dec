#pragma once

// Files for the logging tests: a private HOME per test and small readers of
// the files the log manager writes.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrel::test {

inline std::string ReadFile(const std::string& APath) {
  std::ifstream File(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), {});
}

// Occurrences of APart in AText.
inline std::size_t CountOf(const std::string& AText, const std::string& APart) {
  std::size_t N = 0;
  for (std::size_t At = AText.find(APart); At != std::string::npos; At = AText.find(APart, At + 1)) ++N;
  return N;
}

inline void WriteFile(const std::string& APath, const std::string& ABytes) {
  std::ofstream(APath, std::ios::binary) << ABytes;
}

// The lines of AText that begin with APrefix, in order.
inline std::vector<std::string> LinesStartingWith(const std::string& AText, const std::string& APrefix) {
  std::vector<std::string> Result;
  std::size_t Start = 0;
  for (std::size_t End; (End = AText.find('\n', Start)) != std::string::npos; Start = End + 1)
    if (AText.compare(Start, APrefix.size(), APrefix) == 0) Result.push_back(AText.substr(Start, End - Start));
  return Result;
}

// Lets a reader that waits in its opening of the pipe APath go on, to read
// its end: a writer comes and goes.
inline void ReleasePipeReader(const std::string& APath) {
  const int Writer = ::open(APath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (Writer >= 0) ::close(Writer);
}

// A private HOME for one test, removed afterwards; ASubFolder, when given,
// is the last part of its name (bytes, not necessarily UTF-8).
class TTempHome {
public:
  explicit TTempHome(const char* ASubFolder = nullptr) {
    char Template[] = "/tmp/tavrel-log-XXXXXX";
    if (::mkdtemp(Template) == nullptr) throw std::runtime_error("mkdtemp failed");
    FRoot = Template;
    FFolder = ASubFolder ? FRoot + "/" + ASubFolder : FRoot;
    std::filesystem::create_directories(FFolder);
    if (const char* Old = std::getenv("HOME")) FOld = Old;
    ::setenv("HOME", FFolder.c_str(), 1);
  }
  ~TTempHome() {
    if (FOld) ::setenv("HOME", FOld->c_str(), 1);
    std::filesystem::remove_all(FRoot);
  }
  TTempHome(const TTempHome&) = delete;
  TTempHome& operator=(const TTempHome&) = delete;

  const std::string& Folder() const { return FFolder; }
  std::string IniFile() const { return FFolder + "/tavrel/ini/logging.ini"; }
  std::string LogFolder() const { return FFolder + "/tavrel/log/"; }
  void WriteIni(const std::string& AContent) const {
    std::filesystem::create_directories(FFolder + "/tavrel/ini");
    WriteFile(IniFile(), AContent);
  }

private:
  std::string FRoot;
  std::string FFolder;
  std::optional<std::string> FOld;
};

}  // namespace tavrel::test
