#include "faults/fault_clock.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/uncaught.h"

namespace vantor::faults {

using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kLongestTimerMs = 86'400'000;

}  // namespace

Clock SteadyClock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  };
}

int TimerMs(std::chrono::nanoseconds left) {
  if (left <= 0ns) return 0;
  return static_cast<int>(std::min(std::chrono::ceil<std::chrono::milliseconds>(left).count(), kLongestTimerMs));
}

ClockWait::ClockWait(QObject* owner, Clock clock, std::chrono::nanoseconds deadline, std::chrono::milliseconds poll,
                     Steps steps)
    : QObject(owner), clock_(std::move(clock)), deadline_(deadline), poll_(poll), steps_(std::move(steps)) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { GuardEvent([this] { Look(); }); });
}

ClockWait* ClockWait::Start(QObject* owner, QObject* watched, Clock clock, std::chrono::nanoseconds deadline,
                            std::chrono::milliseconds poll, Steps steps) {
  auto* wait = new ClockWait(owner, std::move(clock), deadline, poll, std::move(steps));
  if (watched) connect(watched, &QObject::destroyed, wait, [wait] { wait->End(); });
  wait->timer_.start(0);
  return wait;
}

void ClockWait::Look() {
  if (over_) return;
  const bool ready = steps_.ready && steps_.ready();
  const std::chrono::nanoseconds left = deadline_ - clock_();
  if (!ready && left > 0ns) {
    const int wait = TimerMs(left);
    timer_.start(steps_.ready ? std::min(wait, static_cast<int>(poll_.count())) : wait);
    return;
  }
  End();
  const auto done = std::move(steps_.done);
  if (done) done(ready);
}

void ClockWait::End() {
  over_ = true;
  timer_.stop();
  deleteLater();
}

}  // namespace vantor::faults
