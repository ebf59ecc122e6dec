#include "SingleInstance.h"

#include <QByteArray>
#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrel {

namespace {

// The whole conversation: one line each way.
constexpr char cShowRequest[] = "show\n";
constexpr char cShownAnswer[] = "shown\n";
constexpr qint64 cMaxLine = 64;
// A later start sends its line as soon as it is connected and is answered at
// once. A connection still open after cRequestTime, or one over the number
// served at once, is closed, so that idle connections cannot hold the socket
// nor use up the process's descriptors.
constexpr std::chrono::milliseconds cRequestTime{2000};
constexpr std::size_t cMaxRequests = 16;

QString ErrorText(int AError) { return QString::fromLocal8Bit(std::strerror(AError)); }

int MillisecondsUntil(std::chrono::steady_clock::time_point ADeadline) {
  const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
      ADeadline - std::chrono::steady_clock::now());
  return static_cast<int>(
      std::clamp<std::chrono::milliseconds::rep>(Left.count(), 1, std::numeric_limits<int>::max()));
}

}  // namespace

TSingleInstance::TSingleInstance() = default;

TSingleInstance::~TSingleInstance() {
  StopListening();
  if (FLockFd >= 0) close(FLockFd);
}

TSingleInstance::TClaim TSingleInstance::Claim(const QString& APath, std::chrono::milliseconds ATimeout) {
  FPath = APath;
  if (FPath.isEmpty()) return Unguarded(QStringLiteral("no private runtime folder"));
  FLockFd = OpenLockFile(LockName());
  if (FLockFd < 0) return Unguarded(ErrorText(errno));
  const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    const bool Locked = flock(FLockFd, LOCK_EX | LOCK_NB) == 0;
    if (!Locked && errno != EWOULDBLOCK && errno != EINTR) return Unguarded(ErrorText(errno));
    // Without the lock, the holder may still be starting (not listening yet)
    // or ending (not listening any more, the lock free soon): try both until
    // the deadline. With it, the lock file may be one made anew after a
    // cleaner removed the running instance's, whose socket still answers.
    if (AskToShow(Deadline)) return LetGo(icHandedOver);
    const bool Late = std::chrono::steady_clock::now() >= Deadline;
    if (Locked) return Late ? LetGo(icNoAnswer) : Listen();
    if (Late) return LetGo(icNoAnswer);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TSingleInstance::TClaim TSingleInstance::LetGo(TClaim AClaim) {
  close(FLockFd);
  FLockFd = -1;
  return AClaim;
}

int TSingleInstance::OpenLockFile(const QByteArray& AName) {
  return open(AName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

QByteArray TSingleInstance::LockName() const { return QFile::encodeName(FPath + QStringLiteral(".lock")); }

TSingleInstance::TClaim TSingleInstance::Listen() {
  FLockId = FileIdOf(FLockFd);
  // One notifier serves every listener this instance opens.
  FListener = std::make_unique<QSocketNotifier>(QSocketNotifier::Read);
  connect(FListener.get(), &QSocketNotifier::activated, this, &TSingleInstance::AcceptConnections);
  if (const QString Error = OpenListener(); !Error.isEmpty()) {
    FListener.reset();
    // A lock without a socket would only keep later starts waiting in vain.
    return LetGo(Unguarded(Error));
  }
  FRequests = std::make_unique<QObject>();
  StartKeepingFiles();
  return icFirst;
}

QString TSingleInstance::OpenListener() {
  const QByteArray Name = QFile::encodeName(FPath);
  const TSocketName Bound(FPath);
  if (Bound.Name().isEmpty()) return ErrorText(errno);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  std::memcpy(Address.sun_path, Bound.Name().constData(), static_cast<std::size_t>(Bound.Name().size()));
  // Holding the lock, with no answer at the socket, proves that no instance
  // serves the path: a socket there was left behind by one that was killed,
  // or by this one's failed listener. Where a cleaner removed the lock file,
  // ReopenListener takes it anew first.
  unlink(Name.constData());
  const int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (Fd < 0) return ErrorText(errno);
  // Only the user may ask; the runtime folder is the user's alone as well.
  if (bind(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0 ||
      chmod(Name.constData(), S_IRUSR | S_IWUSR) != 0 || listen(Fd, SOMAXCONN) != 0) {
    const int Error = errno;
    close(Fd);
    unlink(Name.constData());
    return ErrorText(Error);
  }
  FListenFd = Fd;
  // A socket's descriptor does not tell the file it is bound to; its name does.
  FSocketId = FileIdAt(Name);
  FListener->setSocket(Fd);
  FListener->setEnabled(true);
  return {};
}

void TSingleInstance::CloseListener() {
  if (FListenFd < 0) return;
  FListener->setEnabled(false);
  close(FListenFd);
  FListenFd = -1;
  // The name may hold another instance's socket by now (see LeavePath).
  const QByteArray Name = QFile::encodeName(FPath);
  if (Holds(Name, FSocketId)) unlink(Name.constData());
}

bool TSingleInstance::AskToShow(std::chrono::steady_clock::time_point ADeadline) {
  const TSocketName Reached(FPath);
  if (Reached.Name().isEmpty()) return false;
  QLocalSocket Socket;
  Socket.connectToServer(QFile::decodeName(Reached.Name()));
  if (!Socket.waitForConnected(MillisecondsUntil(ADeadline))) return false;
  Socket.write(cShowRequest);
  Socket.flush();
  while (!Socket.canReadLine()) {
    if (std::chrono::steady_clock::now() >= ADeadline || !Socket.waitForReadyRead(MillisecondsUntil(ADeadline)))
      return false;
  }
  return Socket.readLine(cMaxLine + 1) == cShownAnswer;
}

TSingleInstance::TClaim TSingleInstance::Unguarded(const QString& AError) {
  FError = AError;
  return icUnguarded;
}

void TSingleInstance::StopListening() {
  CloseListener();
  FFileCheck.reset();
  FListener.reset();
  FRequests.reset();
}

void TSingleInstance::AcceptConnections() {
  for (;;) {
    const int Fd = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (Fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // Mostly the descriptors are used up. Later starts must still find this
      // instance, so the listener is opened again as soon as it can be; they
      // wait meanwhile.
      CloseListener();
      ReopenListenerLater();
      return;
    }
    if (FRequests->children().size() >= static_cast<qsizetype>(cMaxRequests)) {
      close(Fd);
      continue;
    }
    auto Taken = std::make_unique<QLocalSocket>();
    if (!Taken->setSocketDescriptor(Fd)) {
      close(Fd);
      continue;
    }
    QLocalSocket* Socket = Taken.release();
    Socket->setParent(FRequests.get());
    connect(Socket, &QLocalSocket::disconnected, Socket, &QObject::deleteLater);
    connect(Socket, &QLocalSocket::readyRead, this, [this, Socket] { ServeRequest(Socket); });
    QTimer::singleShot(cRequestTime, Socket, [Socket] {
      Socket->abort();
      Socket->deleteLater();
    });
  }
}

void TSingleInstance::ServeRequest(QLocalSocket* ASocket) {
  if (!ASocket->canReadLine()) {
    // A request is one short line; anything longer is not one.
    if (ASocket->bytesAvailable() > cMaxLine) ASocket->abort();
    return;
  }
  if (ASocket->readLine(cMaxLine + 1) == cShowRequest) {
    emit ShowRequested();
    ASocket->write(cShownAnswer);
  }
  ASocket->disconnectFromServer();
}

}  // namespace tavrel
