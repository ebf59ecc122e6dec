// One instance per user and display: a later start hands over to the running
// instance, waits for one that is starting or ending, and takes over from one
// that was killed. The "other start" runs on its own thread, as it would in
// its own process, while this thread serves.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "SingleInstance.h"

using namespace tavrel;
using namespace std::chrono_literals;

namespace {

// A plain file descriptor, closed when it goes.
class TFd {
public:
  explicit TFd(int AFd = -1) : FFd(AFd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  void Reset() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }

private:
  int FFd;
};

sockaddr_un Address(const QString& APath) {
  sockaddr_un Result{};
  Result.sun_family = AF_UNIX;
  const QByteArray Name = QFile::encodeName(APath);
  std::memcpy(Result.sun_path, Name.constData(), std::min<std::size_t>(Name.size(), sizeof Result.sun_path - 1));
  return Result;
}

int RawListen(const QString& APath) {
  const int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un Addr = Address(APath);
  if (bind(Fd, reinterpret_cast<const sockaddr*>(&Addr), sizeof Addr) != 0 || listen(Fd, 4) != 0) {
    close(Fd);
    return -1;
  }
  return Fd;
}

int RawConnect(const QString& APath) {
  const int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un Addr = Address(APath);
  if (connect(Fd, reinterpret_cast<const sockaddr*>(&Addr), sizeof Addr) != 0) {
    close(Fd);
    return -1;
  }
  return Fd;
}

// Holds the lock as a running instance does.
int RawLock(const QString& APath) {
  const int Fd = open(QFile::encodeName(APath + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (Fd >= 0 && flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    close(Fd);
    return -1;
  }
  return Fd;
}

// A later start's claim, made on its own thread while this one serves.
TSingleInstance::TClaim ClaimElsewhere(const QString& APath, std::chrono::milliseconds ATimeout) {
  std::atomic<bool> Done{false};
  TSingleInstance::TClaim Result = TSingleInstance::icUnguarded;
  std::unique_ptr<QThread> Thread(QThread::create([&] {
    TSingleInstance Later;
    Result = Later.Claim(APath, ATimeout);
    Done = true;
  }));
  Thread->start();
  EXPECT_TRUE(QTest::qWaitFor([&] { return Done.load(); }, 60000)) << "the later start did not end";
  Thread->wait();
  return Result;
}

class SingleInstanceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Folder.isValid());
    Path = Folder.path() + "/TavrelClient-1000-_0";
  }

  QTemporaryDir Folder;
  QString Path;
};

TEST_F(SingleInstanceTest, ALaterStartAsksTheRunningInstanceToShowAndEnds) {
  TSingleInstance Instance;
  int Shown = 0;
  QObject::connect(&Instance, &TSingleInstance::ShowRequested, [&] { ++Shown; });
  ASSERT_EQ(Instance.Claim(Path, 5s), TSingleInstance::icFirst) << Instance.Error().toStdString();

  for (int Start = 1; Start <= 2; ++Start) {
    SCOPED_TRACE(Start);
    EXPECT_EQ(ClaimElsewhere(Path, 20s), TSingleInstance::icHandedOver);
    EXPECT_EQ(Shown, Start);
  }
}

// What a later start finds when it claims the path.
TEST_F(SingleInstanceTest, ALaterStartFollowsWhatItFinds) {
  struct TCase {
    const char* Name;
    // Prepares what the start finds; the result is kept while it claims.
    std::function<std::shared_ptr<void>(const QString&)> Prepare;
    std::chrono::milliseconds Timeout;
    TSingleInstance::TClaim Expected;
  };
  const TCase Cases[] = {
      {"nothing", [](const QString&) { return std::shared_ptr<void>(); }, 5s, TSingleInstance::icFirst},
      {"the lock and socket of a killed instance",
       [](const QString& APath) {
         close(RawListen(APath));
         close(open(QFile::encodeName(APath + ".lock").constData(), O_RDWR | O_CREAT, 0600));
         return std::shared_ptr<void>();
       },
       5s, TSingleInstance::icFirst},
      {"an instance that ended",
       [](const QString& APath) {
         auto Ended = std::make_shared<TSingleInstance>();
         Ended->Claim(APath, 5s);
         Ended.reset();
         return std::shared_ptr<void>();
       },
       5s, TSingleInstance::icFirst},
      {"an instance that holds the lock and never answers",
       [](const QString& APath) { return std::shared_ptr<void>(std::make_shared<TFd>(RawLock(APath))); }, 500ms,
       TSingleInstance::icNoAnswer},
      {"an instance that no longer listens",
       [](const QString& APath) {
         auto Ending = std::make_shared<TSingleInstance>();
         Ending->Claim(APath, 5s);
         Ending->StopListening();
         return std::shared_ptr<void>(Ending);
       },
       500ms, TSingleInstance::icNoAnswer},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    QTemporaryDir CaseFolder;
    const QString CasePath = CaseFolder.path() + "/TavrelClient-1000-_0";
    const std::shared_ptr<void> Found = Case.Prepare(CasePath);
    TSingleInstance Start;
    EXPECT_EQ(Start.Claim(CasePath, Case.Timeout), Case.Expected);
    if (Case.Expected == TSingleInstance::icFirst) {
      int Shown = 0;
      QObject::connect(&Start, &TSingleInstance::ShowRequested, [&] { ++Shown; });
      EXPECT_EQ(ClaimElsewhere(CasePath, 20s), TSingleInstance::icHandedOver) << "the new instance does not serve";
      EXPECT_EQ(Shown, 1);
    }
  }
}

// An instance that is ending has taken the request but closes without an
// answer and then lets the lock go: the later start becomes the instance.
TEST_F(SingleInstanceTest, ALaterStartTakesOverFromAnInstanceThatEnds) {
  TFd Lock(RawLock(Path));
  TFd Listener(RawListen(Path));
  ASSERT_GE(Lock.Get(), 0);
  ASSERT_GE(Listener.Get(), 0);
  std::thread Ending([&] {
    pollfd Wait{Listener.Get(), POLLIN, 0};
    if (poll(&Wait, 1, 20000) == 1) close(accept(Listener.Get(), nullptr, nullptr));
    Listener.Reset();
    unlink(QFile::encodeName(Path).constData());
    Lock.Reset();
  });
  TSingleInstance Start;
  EXPECT_EQ(Start.Claim(Path, 20s), TSingleInstance::icFirst) << Start.Error().toStdString();
  Ending.join();
}

// Anything but the one request is answered by closing the connection.
TEST_F(SingleInstanceTest, OtherRequestsAreDropped) {
  TSingleInstance Instance;
  int Shown = 0;
  QObject::connect(&Instance, &TSingleInstance::ShowRequested, [&] { ++Shown; });
  ASSERT_EQ(Instance.Claim(Path, 5s), TSingleInstance::icFirst);

  const std::string Requests[] = {"hide\n", "show", std::string(200, 'x'), std::string("sh\0w\n", 5)};
  for (const std::string& Request : Requests) {
    SCOPED_TRACE(Request.substr(0, 10));
    TFd Client(RawConnect(Path));
    ASSERT_GE(Client.Get(), 0);
    ASSERT_EQ(write(Client.Get(), Request.data(), Request.size()), static_cast<ssize_t>(Request.size()));
    // "show" without its line end stays a request in the making until the
    // client gives up.
    if (Request.back() != '\n' && Request.size() < 64) shutdown(Client.Get(), SHUT_WR);
    std::string Answer;
    bool Closed = false;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          char Buffer[64];
          const ssize_t Read = recv(Client.Get(), Buffer, sizeof Buffer, MSG_DONTWAIT);
          if (Read > 0) Answer.append(Buffer, static_cast<std::size_t>(Read));
          Closed = Read == 0 || (Read < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
          return Closed;
        },
        20000));
    EXPECT_EQ(Answer, "");
  }
  EXPECT_EQ(Shown, 0);
  EXPECT_EQ(ClaimElsewhere(Path, 20s), TSingleInstance::icHandedOver);
  EXPECT_EQ(Shown, 1);
}

TEST(SingleInstancePathTest, OneNamePerUserAndDisplayInTheRuntimeFolder) {
  const QString Folder = "/run/user/1000";
  const QString Displays[] = {":0", ":1", "localhost:10.0", "wayland-0", ""};
  QStringList Paths;
  for (const QString& Display : Displays) {
    const QString Path = SingleInstancePath(Folder, 1000, Display);
    EXPECT_TRUE(Path.startsWith(Folder + "/TavrelClient-1000-")) << Path.toStdString();
    EXPECT_FALSE(Path.mid(Folder.size() + 1).contains('/')) << Path.toStdString();
    EXPECT_FALSE(Paths.contains(Path)) << Path.toStdString();
    Paths << Path;
  }
  EXPECT_NE(SingleInstancePath(Folder, 1001, ":0"), SingleInstancePath(Folder, 1000, ":0"));
  // A socket's path is limited to 107 bytes.
  EXPECT_LE(SingleInstancePath(Folder, 4294967295u, QString(300, u'/')).size() + 5, 107);
  EXPECT_TRUE(SingleInstancePath("", 1000, ":0").isEmpty());
}

TEST(SingleInstanceUnguardedTest, WithoutAUsableFolderTheProgramRunsUnguarded) {
  for (const QString& Path : {QString(), QString("/nonexistent-folder/TavrelClient-1000-_0")}) {
    SCOPED_TRACE(Path.toStdString());
    TSingleInstance Instance;
    EXPECT_EQ(Instance.Claim(Path, 1s), TSingleInstance::icUnguarded);
    EXPECT_FALSE(Instance.Error().isEmpty());
  }
}

}  // namespace
