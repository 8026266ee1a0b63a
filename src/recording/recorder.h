#pragma once
// Recording by doing: while it records, every gesture made by hand through the façade
// (lift, flow, hang-up, dispense, faults switched on and off) becomes a step of a
// scenario, the pauses between them `wait` steps (rounded to 100 ms), and what the POS
// did in answer `expect` steps: the states it brought a point to (Starting after a lift
// it authorised, PreAuthorized, paused, Idle again after a deauthorisation) and the sales
// it cleared. Replaying the YAML text checks that a POS behaves the same: the scenario
// waits for a POS and starts from a clean forecourt, and a sale the pumps made by
// themselves (the flow timer reaching a preset) or a dispense made is expected with its
// volume and amount, so the replay checks them too (one ended by a hang-up by hand has
// whatever volume the timing gave it).
//
// Gestures a program makes (the customer generator, a scenario) are not recorded, nor what
// the POS does at a point where a program acts, nor what only the pump does by itself
// (Fuelling once fuel flows, Unavailable when a preset is reached).
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/later.h"
#include "emulator/emulator.h"

namespace vantor::recording {

// Milliseconds on a clock that only goes forward.
using Clock = std::function<std::int64_t()>;

// The shortest time an expectation allows, and how much longer than the POS took.
inline constexpr std::int64_t kMinWithinMs = 5000;

class Recorder final : public QObject {
  Q_OBJECT

 public:
  // `clock`: empty for the steady clock of the system.
  explicit Recorder(emulator::Emulator& emulator, Clock clock = {});
  ~Recorder() override;

  // Starts a new recording (Conflict when one runs). `name` is the scenario's name;
  // empty: "Recorded session" with the date and time.
  emulator::Outcome Start(const QString& name = {});
  // Ends the recording; its YAML text (empty when none was running).
  std::string Stop();
  bool recording() const { return on_; }
  // Steps recorded so far (waits included).
  int stepCount() const;
  // The scenario as recorded so far.
  std::string Yaml() const;

 Q_SIGNALS:
  void recordingChanged(bool on);

 private:
  struct Event {
    std::int64_t atMs = 0;
    std::string text;     // the step, in YAML flow style
    bool expect = false;  // an expectation: no wait before it, a time limit instead
  };
  void OnGesture(const emulator::Gesture& g);
  void OnFaultRemoved(const faults::Fault& f, const QString& reason);
  // A watched point's state changed since last seen: what the POS did is recorded.
  void Look(int fp);
  // Looks at the points changed since the last look; with leaveGestures, not at those
  // whose gesture is still to be told.
  void LookAtDirty(bool leaveGestures);
  void Touch(int fp);
  std::uint8_t StateOf(int fp) const;
  // Uncleared sales of fp are remembered; those the POS has cleared since are returned.
  std::vector<int> ClearedSales(int fp);
  std::string Volume(std::int64_t volume4) const;
  std::string Amount(std::int64_t money8) const;

  emulator::Emulator& emu_;
  Clock clock_;
  bool on_ = false;
  std::uint64_t firstGesture_ = 0;  // the seq of the first gesture this recording takes
  QString name_;
  std::vector<Event> events_;
  std::map<int, std::uint8_t> lastState_;   // per point watched
  std::map<int, std::set<int>> openSales_;  // per point watched: sales not cleared
  std::set<int> dirty_;                     // points changed, looked at soon
  std::set<int> automatic_;                 // points where a program made a gesture
  std::set<std::pair<int, int>> byHand_;    // sales (point, number) a hang-up by hand booked
  LaterOnce look_{this, [this] { LookAtDirty(true); }};
};

}  // namespace vantor::recording
