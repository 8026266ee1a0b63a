#pragma once
// How late the event loop runs: a timer asks to be woken every kLagTickMs and notes how
// much later than that it was. Everything the program does runs on this one loop, so a
// late tick is a POS reply, a broadcast or an API answer that waited as long. The worst
// lateness of the last minute is kept, per second, for the metrics.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <array>
#include <cstdint>

namespace vantor::api {

inline constexpr int kLagTickMs = 100;
inline constexpr int kLagWindowS = 60;

// The worst value seen in each of the last kLagWindowS seconds. Pure bookkeeping: the
// caller says what time it is.
class LagWindow {
 public:
  void Record(std::int64_t nowMs, std::int64_t lagMs);
  // The worst lag recorded in the kLagWindowS seconds up to nowMs.
  std::int64_t Worst(std::int64_t nowMs) const;

 private:
  struct Second {
    std::int64_t second = -1;
    std::int64_t worstMs = 0;
  };
  std::array<Second, kLagWindowS> seconds_{};
};

class LoopLag final : public QObject {
  Q_OBJECT

 public:
  explicit LoopLag(QObject* parent = nullptr);
  // The worst lateness of the last minute, in milliseconds.
  std::int64_t WorstLastMinuteMs() const { return window_.Worst(clock_.elapsed()); }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  std::int64_t due_ = 0;
  LagWindow window_;
};

}  // namespace vantor::api
