#pragma once
// The customer generator: a soak run of customers who arrive at random (a Poisson
// stream), each at a point of the plan, lift one of its configured nozzles, wait for the
// POS to authorise (or walk off after the plan's patience, hanging up unserved), fuel the
// volume they want at two random rates and hang up. Every customer acts through the
// façade's gestures, as a person would, marked as not made by hand.
//
// Time is simulated and follows the flow speed: at speed 100 an hour of customers passes
// in 36 s. Everything runs on the event loop's timers; nothing waits.
//
// A customer picks the point at random and waits in line there while it is taken, so the
// same seed brings the same customers to the same points, with the same volumes, however
// fast the POS answers. One who waits in line longer than the patience drives on.
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "emulator/emulator.h"
#include "generator/customers.h"
#include "generator/plan.h"

namespace vantor::generator {

struct Counts {
  int customers = 0;        // arrived
  int sales = 0;            // fuellings booked as sales
  int walkOffs = 0;         // hung up unserved: the POS did not authorise in time
  int droveOn = 0;          // left the line before reaching a nozzle
  int salesNotCleared = 0;  // sales of this run the POS has not cleared (yet)
  int findings = 0;         // findings the checks raised during the run
  bool operator==(const Counts&) const = default;
};

// Once the last customer has gone, the POS is given this long (real seconds, its own time,
// at most as long as a customer would wait) to clear the sales before the run ends and
// counts those it has not.
inline constexpr double kClearGraceS = 30;

class Generator final : public QObject {
  Q_OBJECT

 public:
  enum class State { Idle, Running, Finished, Stopped };

  explicit Generator(emulator::Emulator& emulator);
  ~Generator() override;

  // Starts a run: Conflict while one runs or no protocol server does, Invalid (naming the
  // member) for a plan that is wrong or names a point that is not configured.
  emulator::Outcome Start(const Plan& plan);
  emulator::Outcome Start(const QJsonObject& plan);
  // Ends a run now: customers at a nozzle hang up (a fuelling is booked), those in line
  // go. The counts stay until the next start.
  void Stop();

  State state() const { return state_; }
  bool running() const { return state_ == State::Running; }
  const Plan& plan() const { return plan_; }
  // The counts so far (sales not cleared: as the forecourt holds them now).
  Counts counts() const;
  // Simulated seconds since the start.
  double elapsedS() const { return clockS_; }
  // The customers waiting at point fp: in line, and the one at a nozzle waiting for the
  // POS to authorise.
  int Waiting(int fp) const;
  // {"state", "plan", "elapsedS", "counts"}: what the control API shows.
  QJsonObject ToJson() const;

  static const char* StateName(State s);

 Q_SIGNALS:
  // The run ended, by itself or stopped.
  void finished(const vantor::generator::Counts& counts);

 private:
  enum class Phase { WaitingForPos, FirstHalf, SecondHalf };
  struct AtPoint {
    Customer customer;
    Phase phase = Phase::WaitingForPos;
    double sinceS = 0;              // when the phase began
    double liftedWallS = 0;         // when the customer lifted, in real seconds (the POS's time)
    double dueS = 0;                // when to look at the customer again
    std::int64_t lastVolume4 = -1;  // the volume seen last, and when it last grew
    double grewS = 0;
  };

  // Advances the simulated clock by the wall time passed at the present speed.
  double Now();
  // Real seconds since the run began: what the POS does is judged by them, whatever the speed.
  double WallS() const { return static_cast<double>(wall_.nsecsElapsed()) * 1e-9; }
  // Lets arrivals in, serves every point and ends the run when it is over; then sets the
  // timer for the next thing due.
  void Run();
  void Serve(int fp, double now);
  // The customer at fp does what is due; false when the customer has gone.
  bool Act(AtPoint& at, double now);
  // A customer leaving a nozzle lifted hangs up; a sale booked is counted.
  void HangUp(int fp);
  void Booked(int fp, int trans);
  std::optional<int> Nozzle(int fp, double draw) const;
  double NextDue() const;
  void End(State how);
  int NotCleared() const;

  emulator::Emulator& emu_;
  Plan plan_;
  State state_ = State::Idle;
  std::optional<CustomerStream> stream_;
  Customer next_;
  std::map<int, std::deque<Customer>> lines_;
  std::map<int, AtPoint> at_;
  std::map<int, double> retryS_;             // a lift refused: when the line tries again
  std::vector<std::pair<int, int>> booked_;  // (fp, trans) of the sales of this run
  Counts counts_;
  double clockS_ = 0;
  double clearUntilS_ = -1;  // the end's grace (real seconds), once every customer has gone
  QElapsedTimer wall_;
  qint64 wallNs_ = 0;
  QTimer timer_;
  bool inRun_ = false;
};

}  // namespace vantor::generator
