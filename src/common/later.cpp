/*
 * Puts calls on the event loop through GuardEvent, and folds repeated raises into one queued call.
 */
#include "common/later.h"

#include <QMetaObject>

#include "common/uncaught.h"

namespace vantor {

void Later(QObject* context, std::function<void()> fn) {
  QMetaObject::invokeMethod(
      context, [fn = std::move(fn)] { GuardEvent(fn); }, Qt::QueuedConnection);
}

void LaterOnce::Raise() {
  if (pending_) return;
  pending_ = true;
  Later(context_, [this, alive = alive_] {
    if (!*alive) return;
    // Cleared before the call, so a Raise from inside fn_ queues another delivery.
    pending_ = false;
    fn_();
  });
}

}  // namespace vantor
