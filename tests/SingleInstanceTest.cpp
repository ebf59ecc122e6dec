// One instance per user and display: a later start hands over to the running
// instance, waits for one that is starting or ending, and takes over from one
// that was killed. The "other start" runs on its own thread, as it would in
// its own process, while this thread serves.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "SingleInstance.h"

namespace tavrel {

// Names the claims in failure messages.
void PrintTo(TSingleInstance::TClaim AClaim, std::ostream* AOut) {
  const char* const Names[] = {"icFirst", "icHandedOver", "icNoAnswer", "icUnguarded"};
  *AOut << (AClaim < std::size(Names) ? Names[AClaim] : "?");
}

}  // namespace tavrel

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

// Binds from within APath's folder, whose path may be too long for an address.
int RawListen(const QString& APath) {
  const QFileInfo Name(APath);
  const TFd Here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Here.Get() < 0 || chdir(QFile::encodeName(Name.path()).constData()) != 0) return -1;
  int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un Addr = Address(Name.fileName());
  if (bind(Fd, reinterpret_cast<const sockaddr*>(&Addr), sizeof Addr) != 0 || listen(Fd, 4) != 0) {
    close(Fd);
    Fd = -1;
  }
  if (fchdir(Here.Get()) != 0) ADD_FAILURE() << "cannot return to the working folder";
  return Fd;
}

// A folder of about 180 characters under ABase, as a runtime folder may be:
// too long for a socket's address.
QString LongFolder(const QString& ABase) {
  QString Result = ABase;
  while (Result.size() < 180) Result += "/runtime-folder-of-a-long-name";
  EXPECT_TRUE(QDir().mkpath(Result));
  return Result;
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
  for (const bool Long : {false, true}) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + (Long ? ", in a long runtime folder" : ""));
      QTemporaryDir CaseFolder;
      const QString CasePath =
          (Long ? LongFolder(CaseFolder.path()) : CaseFolder.path()) + "/TavrelClient-1000-_0";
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

// Whether the peer has closed AFd, without waiting.
bool PeerClosed(int AFd) {
  char Byte;
  const ssize_t Read = recv(AFd, &Byte, 1, MSG_DONTWAIT);
  return Read == 0 || (Read < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Connections that never complete their request, more of them than are served
// at once, are all closed in time; the instance goes on serving.
TEST_F(SingleInstanceTest, ConnectionsWithoutAWholeRequestAreClosed) {
  TSingleInstance Instance;
  int Shown = 0;
  QObject::connect(&Instance, &TSingleInstance::ShowRequested, [&] { ++Shown; });
  ASSERT_EQ(Instance.Claim(Path, 5s), TSingleInstance::icFirst);

  const std::string Beginnings[] = {"", "sho", "show"};
  std::vector<std::unique_ptr<TFd>> Clients;
  for (int i = 0; i < 40; ++i) {
    Clients.push_back(std::make_unique<TFd>(RawConnect(Path)));
    ASSERT_GE(Clients.back()->Get(), 0) << i;
    const std::string& Beginning = Beginnings[i % 3];
    ASSERT_EQ(write(Clients.back()->Get(), Beginning.data(), Beginning.size()),
              static_cast<ssize_t>(Beginning.size()));
  }
  std::size_t Open = Clients.size();
  const bool AllClosed = QTest::qWaitFor(
      [&] {
        Open = std::count_if(Clients.begin(), Clients.end(), [](const auto& AClient) {
          return !PeerClosed(AClient->Get());
        });
        return Open == 0;
      },
      20000);
  EXPECT_TRUE(AllClosed) << Open << " connections stayed open";
  EXPECT_EQ(Shown, 0);
  EXPECT_EQ(ClaimElsewhere(Path, 20s), TSingleInstance::icHandedOver);
  EXPECT_EQ(Shown, 1);
}

// While it lives, this process can open only ARoom more descriptors.
class TDescriptorRoom {
public:
  explicit TDescriptorRoom(int ARoom) {
    FSet = getrlimit(RLIMIT_NOFILE, &FSaved) == 0;
    if (!FSet) return;
    // A new descriptor takes the lowest free number, and none may reach the limit.
    rlimit Limit = FSaved;
    rlim_t Below = 0;
    for (int Free = 0;; ++Below) {
      if (fcntl(static_cast<int>(Below), F_GETFD) >= 0) continue;
      if (Free++ == ARoom) break;
    }
    Limit.rlim_cur = Below;
    FSet = setrlimit(RLIMIT_NOFILE, &Limit) == 0;
  }
  ~TDescriptorRoom() { Restore(); }
  TDescriptorRoom(const TDescriptorRoom&) = delete;
  TDescriptorRoom& operator=(const TDescriptorRoom&) = delete;

  bool Set() const { return FSet; }
  void Restore() {
    if (FSet) setrlimit(RLIMIT_NOFILE, &FSaved);
    FSet = false;
  }

private:
  rlimit FSaved{};
  bool FSet = false;
};

// The socket's identity: a listener opened anew is another socket.
ino_t SocketInode(const QString& APath) {
  struct stat Status {};
  return stat(QFile::encodeName(APath).constData(), &Status) == 0 ? Status.st_ino : 0;
}

// Only a few requests are served at once, the rest are closed at once: many
// connections cannot use up the process's descriptors, so the listener keeps
// going even with room for just one more than are served.
TEST_F(SingleInstanceTest, OnlyAFewRequestsAreServedAtOnce) {
  TSingleInstance Instance;
  ASSERT_EQ(Instance.Claim(Path, 5s), TSingleInstance::icFirst);
  const ino_t Listener = SocketInode(Path);
  ASSERT_NE(Listener, 0u);
  std::vector<std::unique_ptr<TFd>> Clients;
  for (int i = 0; i < 40; ++i) Clients.push_back(std::make_unique<TFd>(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)));

  TDescriptorRoom Room(17);
  ASSERT_TRUE(Room.Set());
  const sockaddr_un Addr = Address(Path);
  for (const auto& Client : Clients)
    ASSERT_EQ(connect(Client->Get(), reinterpret_cast<const sockaddr*>(&Addr), sizeof Addr), 0) << std::strerror(errno);
  // Those over the number served are closed without waiting for anything.
  std::size_t Closed = 0;
  const bool ExcessClosed = QTest::qWaitFor(
      [&] {
        Closed = std::count_if(Clients.begin(), Clients.end(), [](const auto& AClient) {
          return PeerClosed(AClient->Get());
        });
        return Closed >= 40 - 16;
      },
      20000);
  const ino_t Now = SocketInode(Path);
  Room.Restore();
  EXPECT_TRUE(ExcessClosed) << Closed << " closed";
  EXPECT_EQ(Now, Listener) << "the listener failed";
  EXPECT_EQ(ClaimElsewhere(Path, 20s), TSingleInstance::icHandedOver);
}

// Out of descriptors, the instance cannot take a connection and its listener
// fails; once descriptors are free again, it listens again.
TEST_F(SingleInstanceTest, AFailedListenerIsOpenedAgain) {
  TSingleInstance Instance;
  ASSERT_EQ(Instance.Claim(Path, 5s), TSingleInstance::icFirst);
  TFd Client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(Client.Get(), 0);

  TDescriptorRoom Room(0);
  ASSERT_TRUE(Room.Set());
  const sockaddr_un Addr = Address(Path);
  const int Connected = connect(Client.Get(), reinterpret_cast<const sockaddr*>(&Addr), sizeof Addr);
  // The instance tries to take the connection and fails.
  const bool Closed = Connected == 0 && QTest::qWaitFor([&] { return PeerClosed(Client.Get()); }, 20000);
  Room.Restore();
  ASSERT_EQ(Connected, 0) << std::strerror(errno);
  ASSERT_TRUE(Closed) << "the connection was neither taken nor refused";

  int Shown = 0;
  QObject::connect(&Instance, &TSingleInstance::ShowRequested, [&] { ++Shown; });
  EXPECT_EQ(ClaimElsewhere(Path, 20s), TSingleInstance::icHandedOver);
  EXPECT_EQ(Shown, 1);
}

// Whether a file is at APath.
bool Exists(const QString& APath) {
  struct stat Status {};
  return lstat(QFile::encodeName(APath).constData(), &Status) == 0;
}

// A cleaner of temporary files may remove the instance's files while it runs.
// The instance makes them anew, and a later start finds it again.
TEST(SingleInstanceRemovedFilesTest, ALaterStartIsAnsweredAfterTheFilesWereRemoved) {
  struct TCase {
    const char* Name;
    std::function<void(const QString& AFolder, const QString& APath)> Remove;
    bool LongFolder = false;
  };
  const auto Unlink = [](const QString& AFile) { unlink(QFile::encodeName(AFile).constData()); };
  const TCase Cases[] = {
      {"the socket", [&](const QString&, const QString& APath) { Unlink(APath); }},
      {"the lock file", [&](const QString&, const QString& APath) { Unlink(APath + ".lock"); }},
      {"the socket and the lock file",
       [&](const QString&, const QString& APath) {
         Unlink(APath);
         Unlink(APath + ".lock");
       }},
      {"the folder", [](const QString& AFolder, const QString&) { QDir(AFolder).removeRecursively(); }},
      {"the folder, a long one", [](const QString& AFolder, const QString&) { QDir(AFolder).removeRecursively(); },
       true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    QTemporaryDir Base;
    const QString Folder = Case.LongFolder ? LongFolder(Base.path()) : Base.path();
    const QString Path = Folder + "/TavrelClient-1000-_0";
    TSingleInstance Instance;
    int Shown = 0;
    QObject::connect(&Instance, &TSingleInstance::ShowRequested, [&] { ++Shown; });
    ASSERT_EQ(Instance.Claim(Path, 5s), TSingleInstance::icFirst) << Instance.Error().toStdString();

    Case.Remove(Folder, Path);
    // A start that found neither lock file nor socket would become the
    // instance beside this one, so it comes once the lock file is back; it
    // waits for the socket.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Exists(Path + ".lock"); }, 10000)) << "the lock file is not back";
    EXPECT_EQ(ClaimElsewhere(Path, 10s), TSingleInstance::icHandedOver);
    EXPECT_EQ(Shown, 1);
  }
}

// With its lock file removed, the instance may meet a later start that took
// the path meanwhile and is the instance now. It leaves the path to that one,
// and its end does not remove the other's socket.
TEST_F(SingleInstanceTest, AnInstanceLeavesThePathToOneThatTookItMeanwhile) {
  auto Old = std::make_unique<TSingleInstance>();
  int OldShown = 0;
  QObject::connect(Old.get(), &TSingleInstance::ShowRequested, [&] { ++OldShown; });
  ASSERT_EQ(Old->Claim(Path, 5s), TSingleInstance::icFirst);
  unlink(QFile::encodeName(Path).constData());
  unlink(QFile::encodeName(Path + ".lock").constData());

  // On this thread the old instance cannot look at its files in between.
  TSingleInstance New;
  int NewShown = 0;
  QObject::connect(&New, &TSingleInstance::ShowRequested, [&] { ++NewShown; });
  ASSERT_EQ(New.Claim(Path, 5s), TSingleInstance::icFirst);
  // The new instance would make its socket again if it were taken, so what
  // shows a fault is that the socket is another.
  const ino_t NewSocket = SocketInode(Path);
  ASSERT_NE(NewSocket, 0u);
  // Long enough for the old instance to look at its files more than once.
  QTest::qWait(8000);
  EXPECT_EQ(SocketInode(Path), NewSocket) << "the old instance took the path";
  EXPECT_EQ(ClaimElsewhere(Path, 10s), TSingleInstance::icHandedOver);
  EXPECT_EQ(NewShown, 1);

  Old.reset();
  EXPECT_EQ(SocketInode(Path), NewSocket) << "the old instance's end removed the new one's socket";
  EXPECT_EQ(ClaimElsewhere(Path, 10s), TSingleInstance::icHandedOver);
  EXPECT_EQ(NewShown, 2);
  EXPECT_EQ(OldShown, 0);
}

// Whether a lock is held on the lock file at APath's name; false when there is none.
bool LockHeld(const QString& APath) {
  const TFd Fd(open(QFile::encodeName(APath + ".lock").constData(), O_RDWR | O_CLOEXEC));
  if (Fd.Get() < 0) return false;
  if (flock(Fd.Get(), LOCK_EX | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK;
}

// A cleaner may remove the lock file alone while the socket stays and still
// answers. A later start then finds no lock held and takes a new one; it asks
// the socket before it takes over, hands over, and the instance stays the only
// one, also where that start holds the new lock while the instance looks at
// its files.
TEST_F(SingleInstanceTest, ALaterStartHandsOverWhileTheSocketAnswersWithoutItsLockFile) {
  struct TCase {
    const char* Name;
    // Holds the new lock across the instance's look at its files, as a start
    // does while it waits for a busy instance's answer.
    bool LockHeldMeanwhile;
  };
  const TCase Cases[] = {{"a start at once", false}, {"a start that holds the new lock meanwhile", true}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    QTemporaryDir CaseFolder;
    const QString CasePath = CaseFolder.path() + "/TavrelClient-1000-_0";
    TSingleInstance Instance;
    int Shown = 0;
    QObject::connect(&Instance, &TSingleInstance::ShowRequested, [&] { ++Shown; });
    ASSERT_EQ(Instance.Claim(CasePath, 5s), TSingleInstance::icFirst);
    const ino_t Socket = SocketInode(CasePath);
    unlink(QFile::encodeName(CasePath + ".lock").constData());

    std::unique_ptr<TFd> NewLock;
    if (Case.LockHeldMeanwhile) {
      NewLock = std::make_unique<TFd>(RawLock(CasePath));
      ASSERT_GE(NewLock->Get(), 0);
      // The instance looks at its files every few seconds.
      QTest::qWait(4000);
    }
    EXPECT_EQ(ClaimElsewhere(CasePath, 10s), TSingleInstance::icHandedOver);
    EXPECT_EQ(Shown, 1);
    EXPECT_EQ(SocketInode(CasePath), Socket) << "the socket that answered was replaced";
    NewLock.reset();
    // The instance takes the lock again and serves the next start.
    EXPECT_TRUE(QTest::qWaitFor([&] { return LockHeld(CasePath); }, 10000)) << "the instance left its lock";
    EXPECT_EQ(ClaimElsewhere(CasePath, 10s), TSingleInstance::icHandedOver);
    EXPECT_EQ(Shown, 2);
  }
}

TEST(SingleInstancePathTest, OneNamePerUserAndDisplayInTheRuntimeFolder) {
  const QString Folder = "/run/user/1000";
  const QString Displays[] = {":0", ":1", "localhost:10.0", "wayland-0", "",
                              // Names that differ only past the length a name can keep.
                              QString(60, u'w') + "-0", QString(60, u'w') + "-1"};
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

// Sets an environment variable while it lives, and puts back what was there.
class TEnvironmentVariable {
public:
  TEnvironmentVariable(const char* AName, const std::optional<QByteArray>& AValue)
      : FName(AName), FSaved(qEnvironmentVariableIsSet(AName) ? std::optional(qgetenv(AName)) : std::nullopt) {
    Set(AValue);
  }
  ~TEnvironmentVariable() { Set(FSaved); }
  TEnvironmentVariable(const TEnvironmentVariable&) = delete;
  TEnvironmentVariable& operator=(const TEnvironmentVariable&) = delete;

private:
  void Set(const std::optional<QByteArray>& AValue) {
    if (AValue)
      qputenv(FName, *AValue);
    else
      qunsetenv(FName);
  }
  const char* FName;
  std::optional<QByteArray> FSaved;
};

// This process's path with DISPLAY set to ADisplay.
QString PathForDisplay(const QByteArray& ADisplay) {
  const TEnvironmentVariable Wayland("WAYLAND_DISPLAY", std::nullopt);
  const TEnvironmentVariable Display("DISPLAY", ADisplay);
  return SingleInstancePath();
}

// The instance is one per display, whichever way DISPLAY spells it: the host
// and the display's number count, the screen does not, and no host is the
// same as "unix".
TEST(SingleInstancePathTest, OneNamePerDisplayHowEverItIsSpelled) {
  struct TCase {
    const char* First;
    const char* Second;
    bool Same;
  };
  const TCase Cases[] = {
      {":0", ":0.0", true},
      {":0", "unix:0", true},
      {":0", "unix:0.1", true},
      {":0.0", ":0.1", true},
      {"unix:10", ":10.2", true},
      {"localhost:10.0", "localhost:10", true},
      {"LocalHost:10", "localhost:10.0", true},
      {":0", ":1", false},
      {":1", ":10", false},
      {":10", "localhost:10", false},
      {":0", "otherhost:0", false},
      {"otherhost:0", "anotherhost:0", false},
      // The protocol that may stand before the host.
      {":0", "unix/:0", true},
      {"unix/:0.1", ":0", true},
      {"host:0", "tcp/host:0", true},
      {"tcp/Host:0.1", "host:0", true},
      {"unix/:0", "unix/:1", false},
      {"tcp/host:0", "tcp/otherhost:0", false},
      // Long host names that differ only at their end, and characters that
      // cannot stand in a file's name.
      {"very-long-host-name-of-a-build-machine.example.org:10",
       "very-long-host-name-of-a-build-machine.example.org:11", false},
      {"very-long-host-name-of-a-build-machine.example.org:10",
       "very-long-host-name-of-a-build-machine.example.com:10", false},
      {"::1:0", "__1:0", false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.First) + " and " + Case.Second);
    const QString First = PathForDisplay(Case.First);
    const QString Second = PathForDisplay(Case.Second);
    EXPECT_FALSE(First.isEmpty());
    EXPECT_EQ(First == Second, Case.Same) << First.toStdString() << " and " << Second.toStdString();
  }
  // The usual spelling keeps the name it had.
  const QString Usual = PathForDisplay(":0.0");
  EXPECT_TRUE(Usual.endsWith("/TavrelClient-" + QString::number(geteuid()) + "-_0")) << Usual.toStdString();

  // Values that name no display still give a name of their own in the folder.
  const char* Malformed[] = {"0", ":", ":x", "host:", ":0.", ":0.x", ":0junk", ":+1", ": 1", "a:b:c",
                             ":99999999999999999999"};
  for (const char* Display : Malformed) {
    SCOPED_TRACE(Display);
    const QString Path = PathForDisplay(Display);
    EXPECT_TRUE(Path.startsWith(Usual.left(Usual.lastIndexOf('-') + 1))) << Path.toStdString();
    EXPECT_NE(Path, Usual);
  }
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
