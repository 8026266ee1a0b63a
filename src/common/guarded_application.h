#pragma once
// The one error boundary of the event loop. Every entry from the loop (a socket
// notification, a timer, a queued call, a signal delivered across the loop, a window's
// input event) reaches its receiver through the application's notify; this application
// type catches whatever escapes there, hands it to the uncaught-error handler (the traffic
// log's "UNCAUGHT EXCEPTION") and goes on with the next event, so no exception ever
// reaches Qt and the POS channels keep being served.
#include <QEvent>
#include <QObject>

#include "common/uncaught.h"

namespace vantor {

template <class Base>
class GuardedApplication : public Base {
 public:
  using Base::Base;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return Base::notify(receiver, event);
    } catch (...) {
      HandleUncaughtException(std::current_exception());
      return false;
    }
  }
};

}  // namespace vantor
