#pragma once
// Work done once for a whole turn of the event loop.
//
// A turn of the event loop handles what is ready when it looks (every readable socket,
// every timer due, every call handed over with Later); then the loop waits for more. A
// TurnEnd runs its function once the turn in which it was armed is over, before the
// loop next waits: for work that is cheaper done once for all the requests of a turn
// than once for each (the traffic log's one write for every entry of the turn). Armed
// any number of times in a turn, it runs once; it runs through the one error boundary
// (GuardEvent).
//
// The end of a turn is the event dispatcher's aboutToBlock. A loop pumped without
// waiting (QCoreApplication::processEvents() as tests pump it) has no such moment: a
// timer of no interval runs the function then, on the next pass.
#include <QObject>
#include <QTimer>
#include <functional>

namespace vantor {

class TurnEnd final : public QObject {
 public:
  // Lives on the thread whose loop it watches (the one that makes it).
  explicit TurnEnd(std::function<void()> fn);
  TurnEnd(const TurnEnd&) = delete;
  TurnEnd& operator=(const TurnEnd&) = delete;

  void Arm();
  bool armed() const { return armed_; }
  // Runs the function now if it is armed (and disarms it).
  void RunNow();

 private:
  std::function<void()> fn_;
  QTimer fallback_;
  bool armed_ = false;
};

}  // namespace vantor
