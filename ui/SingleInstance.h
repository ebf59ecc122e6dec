#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

#include <sys/types.h>

class QLocalSocket;
class QSocketNotifier;
class QTimer;

namespace tavrel {

// Where the program's instances of one user on one display find each other:
// a name of the user id and the display in the user's private runtime folder,
// without extension. ADisplay is the X display as host and number (":0"), or
// the Wayland display where there is no X display. Empty when there is no
// private runtime folder.
QString SingleInstancePath(const QString& ARuntimeFolder, unsigned AUserID, const QString& ADisplay);
// The same for this process: its runtime folder, user and display, the X
// display however DISPLAY spells it.
QString SingleInstancePath();

// Keeps the program to one instance per path. The instance holds a lock file
// for as long as the object lives and listens on a local socket beside it; a
// later start asks it through the socket to show its window. The lock goes
// with the process however it ends, so a socket that a killed instance left
// behind is known to be stale and is replaced; a start that finds the lock
// free still asks the socket first, which answers where a cleaner removed
// only the lock file of an instance that runs. A path too long for a
// socket's address is reached through its folder. A request is served only
// while it is short and quick, and only a few at once, so that no one holds
// the socket; a listener that fails is opened again. A cleaner of temporary
// files may remove the socket, the lock file or their folder while the
// instance runs: it looks every few seconds and makes them again, unless a
// later start found no lock file and became the instance meanwhile; then it
// leaves the path to that one.
// One thread: the one that claims, which must run an event loop to serve.
class TSingleInstance : public QObject {
  Q_OBJECT
public:
  enum TClaim : std::uint8_t {
    icFirst,       // this is the instance, and it listens for later starts
    icHandedOver,  // the running instance was asked and has shown its window
    icNoAnswer,    // an instance holds the lock or the socket but did not answer in time
    icUnguarded,   // neither lock nor socket could be had (see Error); run unguarded
  };

  TSingleInstance();
  ~TSingleInstance() override;

  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // Becomes the instance for APath, or asks the running one to show its
  // window. Waits up to ATimeout for an instance that is still starting or
  // ending, and for the running one's answer. Called once.
  TClaim Claim(const QString& APath, std::chrono::milliseconds ATimeout);
  // Stops serving later starts; the lock stays until the object goes. To be
  // called while the application object still exists.
  void StopListening();
  // Why the last claim gave icUnguarded.
  const QString& Error() const { return FError; }

signals:
  // A later start asks for the window.
  void ShowRequested();

private:
  // A file's identity, which tells the instance's own file from one made
  // anew under its name. Inode 0: no file.
  struct TFileId {
    dev_t Device = 0;
    ino_t Inode = 0;
    bool operator==(const TFileId&) const = default;
  };
  // The name by which the socket at a path is bound or reached. An address
  // holds at most 107 bytes; a longer path is reached through a descriptor
  // open on its folder, which stays open while this lives.
  class TSocketName {
  public:
    explicit TSocketName(const QString& APath);
    ~TSocketName();
    TSocketName(const TSocketName&) = delete;
    TSocketName& operator=(const TSocketName&) = delete;
    // Empty where the folder cannot be opened; errno tells why.
    const QByteArray& Name() const { return FName; }

  private:
    int FFolderFd = -1;
    QByteArray FName;
  };
  enum TLockState : std::uint8_t {
    lsHeld,   // this instance holds the lock at the lock file's name
    lsTaken,  // another instance holds it there now
    lsFailed, // the lock file cannot be had now
  };

  static int OpenLockFile(const QByteArray& AName);
  static TFileId FileIdOf(int AFd);
  // The file under the name, not followed where it is a link.
  static TFileId FileIdAt(const QByteArray& AName);
  // Whether the name still holds the file AId.
  static bool Holds(const QByteArray& AName, const TFileId& AId);
  QByteArray LockName() const;
  TClaim Listen();
  // Opens the listening socket; the reason when it cannot.
  QString OpenListener();
  void CloseListener();
  void ReopenListener();
  void ReopenListenerLater();
  void StartKeepingFiles();
  void KeepFiles();
  TLockState KeepLock();
  bool MakeFolder() const;
  void LeavePath();
  bool AskToShow(std::chrono::steady_clock::time_point ADeadline);
  TClaim Unguarded(const QString& AError);
  // Lets the lock go, as a claim does that does not become the instance.
  TClaim LetGo(TClaim AClaim);
  void AcceptConnections();
  void ServeRequest(QLocalSocket* ASocket);

  QString FPath;
  int FLockFd = -1;
  TFileId FLockId;
  int FListenFd = -1;
  TFileId FSocketId;
  std::unique_ptr<QTimer> FFileCheck;
  std::unique_ptr<QSocketNotifier> FListener;
  // Parent of the connections being served; there while this is the instance.
  std::unique_ptr<QObject> FRequests;
  QString FError;
};

}  // namespace tavrel
