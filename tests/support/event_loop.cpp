/*
 * Turns the Qt event loop on the calling thread so that what is handled there moves on while a
 * test waits.
 */
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace vantor::test {

// pred may be called many times and must bear that. With timeoutMs 0 it is looked at, the loop
// turns, and it is looked at once more.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!pred()) {
    if (deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return pred();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // processEvents by itself can leave deleteLater deletions pending, so they are sent
    // explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::usleep(200);
  }
  return true;
}

void PumpFor(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::usleep(200);
  }
}

void RunLater() {
  // A call handed over may hand over more (a watcher's own watchers): a few rounds.
  for (int i = 0; i < 4; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

}  // namespace vantor::test
