#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

class QLocalSocket;
class QSocketNotifier;

namespace tavrel {

// Where the program's instances of one user on one display find each other:
// a name of the user id and the display in the user's private runtime folder,
// without extension. ADisplay is the X display, or the Wayland display where
// there is no X display. Empty when there is no private runtime folder.
QString SingleInstancePath(const QString& ARuntimeFolder, unsigned AUserID, const QString& ADisplay);
// The same for this process: its runtime folder, user and display.
QString SingleInstancePath();

// Keeps the program to one instance per path. The instance holds a lock file
// for as long as the object lives and listens on a local socket beside it; a
// later start asks it through the socket to show its window. The lock goes
// with the process however it ends, so a socket that a killed instance left
// behind is known to be stale and is replaced. A request is served only
// while it is short and quick, and only a few at once, so that no one holds
// the socket; a listener that fails is opened again.
// One thread: the one that claims, which must run an event loop to serve.
class TSingleInstance : public QObject {
  Q_OBJECT
public:
  enum TClaim : std::uint8_t {
    icFirst,       // this is the instance, and it listens for later starts
    icHandedOver,  // the running instance was asked and has shown its window
    icNoAnswer,    // an instance holds the lock but did not answer in time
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
  TClaim Listen();
  // Opens the listening socket; the reason when it cannot.
  QString OpenListener();
  void CloseListener();
  void ReopenListener();
  bool AskToShow(std::chrono::steady_clock::time_point ADeadline);
  TClaim Unguarded(const QString& AError);
  void AcceptConnections();
  void ServeRequest(QLocalSocket* ASocket);

  QString FPath;
  int FLockFd = -1;
  int FListenFd = -1;
  std::unique_ptr<QSocketNotifier> FListener;
  // Parent of the connections being served; there while this is the instance.
  std::unique_ptr<QObject> FRequests;
  QString FError;
};

}  // namespace tavrel
