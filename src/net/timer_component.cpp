/*
 * Runs MonitorTick periodically while monitoring is active and CanMonitor allows it.
 */
#include "common/uncaught.h"
#include "net/simple_tcp.h"

namespace vantor::net {

TTimerComponent::TTimerComponent(QObject* owner) : QObject(owner) {
  QObject::connect(&FMonitorTimer, &QTimer::timeout, this, [this] { GuardEvent([this] { MonitorTick(); }); });
}

TTimerComponent::~TTimerComponent() {
  // Set before the stop, so that a later UpdateTimer cannot start the timer again.
  FDestroying = true;
  FMonitorTimer.stop();
}

void TTimerComponent::SetMonitorActive(bool value) {
  FMonitorActive = value;
  UpdateTimer();
}

void TTimerComponent::UpdateTimer() {
  // Stopped unconditionally, so a failed condition below leaves it off.
  FMonitorTimer.stop();
  if (!FDestroying && FMonitorActive && CanMonitor()) FMonitorTimer.start(FMonitorInterval);
}

}  // namespace vantor::net
