/*
 * Whichever comes first after arming, the dispatcher's aboutToBlock or a zero timer, runs the
 * function and disarms the other.
 */
#include "common/turn_end.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include "common/uncaught.h"

namespace vantor {

TurnEnd::TurnEnd(std::function<void()> fn) : fn_(std::move(fn)) {
  fallback_.setSingleShot(true);
  fallback_.setInterval(0);
  connect(&fallback_, &QTimer::timeout, this, [this] { RunNow(); });
  // Null while the thread has no dispatcher; the timer alone then serves.
  if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance(thread()))
    connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, [this] { RunNow(); });
}

void TurnEnd::Arm() {
  if (armed_) return;
  armed_ = true;
  fallback_.start();
}

void TurnEnd::RunNow() {
  if (!armed_) return;
  // Cleared before the call, so that fn_ can arm another run.
  armed_ = false;
  fallback_.stop();
  GuardEvent(fn_);
}

}  // namespace vantor
