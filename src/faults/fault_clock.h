#pragma once
// Fault time. Every wait of a fault (a delay, the gaps of a split or a bandwidth, afterS
// and forS, a refuse's seconds, an orderly close's wait for the POS) is measured on one
// monotonic clock in nanoseconds, the registry's, which tests may replace. Qt's timers only
// wake the code: they count whole milliseconds and may fire early (a coarse one by up to
// 5 %), so whatever a timer wakes looks at the clock, and when its time has not come it
// waits again for what is left. No wait is shorter than asked.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace vantor::faults {

using Clock = std::function<std::chrono::nanoseconds()>;

// The steady clock.
Clock SteadyClock();

// A timer interval for what is left of a wait: whole milliseconds rounded up (0 when
// nothing is left), at most a day; a longer wait is woken once a day to look again.
int TimerMs(std::chrono::nanoseconds left);

// A wait on the clock that ends when `ready` holds (looked at every `poll`, and whenever
// Look is called) or once `deadline` has passed, whichever comes first; then `done` is
// called with whether it was ready, once, and the wait frees itself. Without `ready` it
// waits for the deadline only. It lives as a child of `owner` and ends, without `done`,
// when `watched` (the connection it waits on) is destroyed.
class ClockWait final : public QObject {
  Q_OBJECT

 public:
  struct Steps {
    std::function<bool()> ready;  // may be empty
    std::function<void(bool ready)> done;
  };
  // Starts a wait; its first look comes from the event loop.
  static ClockWait* Start(QObject* owner, QObject* watched, Clock clock, std::chrono::nanoseconds deadline,
                          std::chrono::milliseconds poll, Steps steps);
  // Looks at the clock (and `ready`) now.
  void Look();

 private:
  ClockWait(QObject* owner, Clock clock, std::chrono::nanoseconds deadline, std::chrono::milliseconds poll,
            Steps steps);
  void End();

  Clock clock_;
  std::chrono::nanoseconds deadline_;
  std::chrono::milliseconds poll_;
  Steps steps_;
  QTimer timer_;
  bool over_ = false;
};

}  // namespace vantor::faults
