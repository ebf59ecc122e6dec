// The socket's name for bind and connect, whatever the length of its path.
#include "SingleInstance.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrel {

TSingleInstance::TSocketName::TSocketName(const QString& APath) {
  const QByteArray Path = QFile::encodeName(APath);
  if (static_cast<std::size_t>(Path.size()) < sizeof(sockaddr_un::sun_path)) {
    FName = Path;
    return;
  }
  // A runtime folder may have a long path. The descriptor's entry in /proc
  // leads to the folder itself, so the socket is still made and found there.
  const QFileInfo File(APath);
  FFolderFd = open(QFile::encodeName(File.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (FFolderFd < 0) return;
  const QByteArray Name =
      "/proc/self/fd/" + QByteArray::number(FFolderFd) + '/' + QFile::encodeName(File.fileName());
  if (static_cast<std::size_t>(Name.size()) >= sizeof(sockaddr_un::sun_path)) {
    errno = ENAMETOOLONG;
    return;
  }
  FName = Name;
}

TSingleInstance::TSocketName::~TSocketName() {
  if (FFolderFd >= 0) close(FFolderFd);
}

}  // namespace tavrel
