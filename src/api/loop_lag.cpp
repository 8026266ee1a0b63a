/*
 * Measures the event loop's lateness with a repeating timer and keeps the worst value of each
 * second in a ring of slots that the metrics read.
 */
#include "api/loop_lag.h"

#include <algorithm>

namespace vantor::api {

void LagWindow::Record(std::int64_t nowMs, std::int64_t lagMs) {
  const std::int64_t second = nowMs / 1000;
  // Second 75 falls in slot 15, where second 15 was; a differing second clears the slot first.
  Second& s = seconds_[static_cast<std::size_t>(second % kLagWindowS)];
  if (s.second != second) s = Second{second, 0};
  s.worstMs = std::max(s.worstMs, lagMs);
}

std::int64_t LagWindow::Worst(std::int64_t nowMs) const {
  const std::int64_t second = nowMs / 1000;
  std::int64_t worst = 0;
  // Slots not written lately still hold old seconds, so age is checked here.
  for (const Second& s : seconds_)
    if (s.second >= 0 && s.second > second - kLagWindowS && s.second <= second) worst = std::max(worst, s.worstMs);
  return worst;
}

LoopLag::LoopLag(QObject* parent) : QObject(parent) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kLagTickMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    const std::int64_t now = clock_.elapsed();
    window_.Record(now, std::max<std::int64_t>(0, now - due_));
    // Counted from now, so one delay is not charged to later ticks too.
    due_ = now + kLagTickMs;
  });
  clock_.start();
  due_ = kLagTickMs;
  timer_.start();
}

}  // namespace vantor::api
