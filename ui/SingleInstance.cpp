#include "SingleInstance.h"

#include <QByteArray>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavrel {

namespace {

// The whole conversation: one line each way.
constexpr char cShowRequest[] = "show\n";
constexpr char cShownAnswer[] = "shown\n";
constexpr qint64 cMaxLine = 64;
// Keeps the socket's path within what the system allows for one.
constexpr qsizetype cMaxDisplayLength = 40;

int MillisecondsUntil(std::chrono::steady_clock::time_point ADeadline) {
  const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
      ADeadline - std::chrono::steady_clock::now());
  return static_cast<int>(
      std::clamp<std::chrono::milliseconds::rep>(Left.count(), 1, std::numeric_limits<int>::max()));
}

}  // namespace

QString SingleInstancePath(const QString& ARuntimeFolder, unsigned AUserID, const QString& ADisplay) {
  if (ARuntimeFolder.isEmpty()) return {};
  QString Display = ADisplay.left(cMaxDisplayLength);
  for (QChar& Char : Display) {
    const char16_t C = Char.unicode();
    const bool Plain = (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') ||
                       C == u'.' || C == u'-';
    if (!Plain) Char = u'_';
  }
  return ARuntimeFolder + QStringLiteral("/TavrelClient-") + QString::number(AUserID) + u'-' + Display;
}

QString SingleInstancePath() {
  // The runtime folder is private to the user (Qt creates a fallback with
  // mode 0700 where the session provides none), so no other user can take
  // the names or talk to the instance.
  QString Display = qEnvironmentVariable("DISPLAY");
  if (Display.isEmpty()) Display = qEnvironmentVariable("WAYLAND_DISPLAY");
  return SingleInstancePath(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
                            static_cast<unsigned>(geteuid()), Display);
}

TSingleInstance::TSingleInstance() = default;

TSingleInstance::~TSingleInstance() {
  StopListening();
  if (FLockFd >= 0) close(FLockFd);
}

TSingleInstance::TClaim TSingleInstance::Claim(const QString& APath, std::chrono::milliseconds ATimeout) {
  FPath = APath;
  if (FPath.isEmpty()) return Unguarded(QStringLiteral("no private runtime folder"));
  FLockFd = open(QFile::encodeName(FPath + QStringLiteral(".lock")).constData(),
                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (FLockFd < 0) return Unguarded(QString::fromLocal8Bit(std::strerror(errno)));
  const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    if (flock(FLockFd, LOCK_EX | LOCK_NB) == 0) return Listen();
    if (errno != EWOULDBLOCK && errno != EINTR) return Unguarded(QString::fromLocal8Bit(std::strerror(errno)));
    // The holder may still be starting (not listening yet) or ending (not
    // listening any more, the lock free soon): try both until the deadline.
    if (AskToShow(Deadline)) {
      close(FLockFd);
      FLockFd = -1;
      return icHandedOver;
    }
    if (std::chrono::steady_clock::now() >= Deadline) {
      close(FLockFd);
      FLockFd = -1;
      return icNoAnswer;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TSingleInstance::TClaim TSingleInstance::Listen() {
  // Holding the lock proves that no instance serves the path: a socket there
  // was left behind by one that was killed.
  QLocalServer::removeServer(FPath);
  FServer = std::make_unique<QLocalServer>();
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  if (!FServer->listen(FPath)) {
    const QString Error = FServer->errorString();
    FServer.reset();
    // A lock without a socket would only keep later starts waiting in vain.
    close(FLockFd);
    FLockFd = -1;
    return Unguarded(Error);
  }
  connect(FServer.get(), &QLocalServer::newConnection, this, &TSingleInstance::AcceptConnections);
  return icFirst;
}

bool TSingleInstance::AskToShow(std::chrono::steady_clock::time_point ADeadline) {
  QLocalSocket Socket;
  Socket.connectToServer(FPath);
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
  FServer.reset();
}

void TSingleInstance::AcceptConnections() {
  while (QLocalSocket* Socket = FServer->nextPendingConnection()) {
    connect(Socket, &QLocalSocket::disconnected, Socket, &QObject::deleteLater);
    connect(Socket, &QLocalSocket::readyRead, this, [this, Socket] { ServeRequest(Socket); });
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
