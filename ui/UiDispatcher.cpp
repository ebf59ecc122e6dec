#include "UiDispatcher.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <sys/eventfd.h>
#include <unistd.h>

#include "Exception.h"

namespace tavrel {

TUiDispatcher::TUiDispatcher(QObject* AReceiver) : FReceiver(AReceiver) {
  FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FWakeFd < 0) throw Exception(std::string("eventfd failed: ") + std::strerror(errno));
  FWakeNotifier = new QSocketNotifier(FWakeFd, QSocketNotifier::Read, AReceiver);
  QObject::connect(FWakeNotifier, &QSocketNotifier::activated, [this] { RunPosted(); });
}

TUiDispatcher::~TUiDispatcher() {
  if (FWakeFd >= 0) close(FWakeFd);
}

void TUiDispatcher::Call(const std::function<void()>& AHandler) {
  std::scoped_lock Lock(FLock);
  if (FReceiver) AHandler();
}

void TUiDispatcher::Post(std::function<void()> AWork) {
  std::scoped_lock Lock(FLock);
  if (!FReceiver) return;
  FWork.push_back(std::move(AWork));
  const std::uint64_t One = 1;
  // The counter only wakes the receiver; it cannot overflow in practice and a
  // failed write leaves the work queued for the next wake-up.
  [[maybe_unused]] const ssize_t Written = write(FWakeFd, &One, sizeof One);
}

void TUiDispatcher::RunPosted() {
  std::uint64_t Count = 0;
  [[maybe_unused]] const ssize_t Read = read(FWakeFd, &Count, sizeof Count);
  for (;;) {
    std::function<void()> Work;
    {
      std::scoped_lock Lock(FLock);
      if (!FReceiver || FWork.empty()) return;
      Work = std::move(FWork.front());
      FWork.pop_front();
    }
    // Run without the lock, so that workers never wait for the window's work.
    Work();
  }
}

void TUiDispatcher::Detach() {
  std::scoped_lock Lock(FLock);
  FReceiver = nullptr;
  FWork.clear();
  // The receiver frees the notifier with its children; from now on it is silent.
  if (FWakeNotifier) {
    FWakeNotifier->setEnabled(false);
    QObject::disconnect(FWakeNotifier, nullptr, nullptr, nullptr);
    FWakeNotifier = nullptr;
  }
}

}  // namespace tavrel
