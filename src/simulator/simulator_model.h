#pragma once
// The simulated dispensers. For each fuelling point the model keeps the data of the
// current (or last) fuelling and the authorisation limits, moves the point through its
// state machine (forecourt/point_states.h) at each gesture (lift a nozzle, let fuel flow,
// hang up) and each authorisation the server hands it, and books the sale at the end of
// a fuelling. It also holds the view state of every point (what a
// window shows: displays, which nozzles hang in their holster, the stop control, the
// flow-rate control), so that any front end only has to draw it. No widget here; the
// arithmetic of a fuelling is in fuelling.h.
#include <QObject>
#include <QTimer>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "config/config_model.h"
#include "forecourt/as_controller.h"
#include "forecourt/callbacks.h"
#include "forecourt/fp_record.h"
#include "forecourt/point_states.h"
#include "simulator/fuelling.h"
#include "simulator/fuelling_file.h"
#include "common/limits.h"

namespace vantor::forecourt {
class Forecourt;
}

namespace vantor::simulator {

inline constexpr int kPoints = limits::kPoint.Max();  // fuelling points a window shows
inline constexpr int kFlowIntervalMs = 200;
inline constexpr double kMinSpeed = limits::kSpeed.min;  // flow speed: the timer steps every 200 / F ms
inline constexpr double kMaxSpeed = limits::kSpeed.max;

// The fuelling of one point: grade, volume and unit price as four-decimal fixed-point
// numbers (counts of 1/10000 unit), and the nozzle.
struct TPumpSim {
  std::uint8_t gradeid = 0;
  std::int64_t volume = 0;
  std::int64_t unitPrice = 0;
  std::uint8_t nozzle = 0;
};

// A sale booked at the end of a fuelling: its number and its figures as stored (volume
// and amount as integers with the configured decimals, the unit price as configured).
struct BookedSale {
  int fp = 0;
  std::uint16_t trans = 0;
  std::int32_t volume = 0;
  std::int32_t money = 0;
  std::int32_t price = 0;
};

// What a front end shows of one fuelling point.
struct PointView {
  bool panelVisible = false;
  std::array<std::string, 5> gradeLabels;  // per nozzle; empty when no nozzle
  std::array<bool, 5> hoseVisible{};       // the nozzle exists on this point
  std::array<bool, 5> nozzleInHolster{};   // the nozzle hangs (visible) in its holster
  bool dropTargetVisible = true;           // no nozzle lifted
  bool stopVisible = false;                // a nozzle is lifted
  bool flowRateVisible = false;
  int flowRate = 0;                               // 0..10
  std::string volumeText, amountText, priceText;  // the three displays
  std::uint8_t shownState = 0;                    // main state the displays are coloured by
};

// Faults a tester has put on a point: offline (substate offLine held set), error
// (isInErrorState held set), stuck and halted (no fuel flows while the point is Fuelling:
// a stuck pump, or one that is really offline or in error), and a price off by a delta
// (the fuelling runs and is booked at the configured price plus the delta).
struct PointFaults {
  bool offline = false;
  bool error = false;
  bool stuck = false;
  bool halted = false;
  int priceDeltaMilli = 0;  // thousandths of a price unit
  bool any() const { return offline || error || stuck || halted || priceDeltaMilli != 0; }
  bool operator==(const PointFaults&) const = default;
};

class SimulatorModel : public QObject {
  Q_OBJECT

 public:
  // config: the layout (read at every step). The server is set by the owner.
  explicit SimulatorModel(config::ConfigModel& config);
  ~SimulatorModel() override;

  // The forecourt the pumps stand on: the current protocol server's (null while there is
  // none). Set by the owner at every creation of a server.
  void SetForecourt(forecourt::Forecourt* forecourt) { forecourt_ = forecourt; }
  forecourt::Forecourt* forecourt() const { return forecourt_; }

  // The routines the protocol server calls (authorise, deauthorise, stop, fuelling data,
  // prices, cleared); the owner adds the log callbacks.
  forecourt::ServerCallbacks Callbacks();

  // Gestures. Each does nothing while there is no forecourt.
  // Lifts nozzle n of point fp when the point is idle, authorised or unavailable; returns
  // whether it did (a window then starts dragging the nozzle).
  bool LiftNozzle(int fp, int n);
  // The lift by dropping the nozzle on its point's drop target, in any state.
  void DropNozzle(int fp, int n);
  // Whether a nozzle of point nozzleFp may be dropped on the drop target of point fp.
  static bool CanDrop(int fp, int nozzleFp) { return fp == nozzleFp && fp >= 1 && fp <= kPoints; }
  // Ends the fuelling and hangs the nozzle up; a fuelling that dispensed fuel is booked,
  // and the sale returned.
  std::optional<BookedSale> HangUp(int fp);
  // Hangs up every lifted nozzle before the server is replaced: with `book`, as the stop
  // control does (a sale in progress is booked); without, the points only come to rest
  // (their data files are about to be deleted). Either way no nozzle stays lifted with a
  // flow rate over a server that starts its points idle.
  void HangUpAll(bool book);
  // Forgets the point's fuelling: nozzles back, no volume, no limits, flow rate 0 (for a
  // forecourt brought back to a clean state).
  void ClearPoint(int fp);

  // Fuel never lost: while fuel flows, what each point has dispensed and not booked is
  // saved in "fuellings" (kFuellingsFileName) at least once a second, atomically and
  // without waiting for the disk; a booking marks its point first and clears it once the
  // sale is stored. A file that cannot be written is a storage problem of the forecourt,
  // tried again at the next save.
  //
  // Writes the file now (when it would change).
  void SaveFuellingsNow();
  // At start, once the forecourt is there: every point the file shows with fuel flowing
  // is booked as the stop control would have booked it (a point marked as being booked
  // whose sale is already stored is not booked again); then the file is cleared. Returns
  // the sales booked.
  std::vector<BookedSale> BookInterruptedFuellings();
  // The mouse released on a hose: puts the nozzles back when the point is idle or
  // authorised; returns false otherwise (a window beeps).
  bool ReleaseOnHose(int fp);
  void SetFlowRate(int fp, int rate);
  // Runs flow steps of point fp at the full rate at once, without waiting for the timer,
  // with `limits` acting as an authorised preset would (slow-down zone and hang-up), until
  // the fuelling ends, by those limits or earlier by the point's own. Stops without
  // ending it when the point does not take part in a step (paused, or authorised for
  // another grade). Returns whether the fuelling was ended, and the sale it booked.
  struct DispenseEnd {
    bool ended = false;
    std::optional<BookedSale> sale;
  };
  DispenseEnd Dispense(int fp, FlowLimits limits);

  // One flow step for every point (every 200 / speed ms while the timer runs).
  void Timer1Timer();
  // The flow speed F (1..100): the timer runs F times as fast. False (and no change) for
  // a value outside that range.
  bool SetSpeed(double speed);
  double Speed() const { return speed_; }
  void StartTimer() { timer_.start(); }
  void StopTimer() { timer_.stop(); }
  bool TimerActive() const { return timer_.isActive(); }

  // Shows the state of fp, then has the server store and broadcast it.
  void NotifyFp(int fp);
  // Refreshes the display colour (and shows the flow-rate control in fpsStarting).
  void ShowFpState(int fp);
  // Refreshes the three display texts.
  void ShowFuelling(int fp);
  // Shows configured points and their nozzles and labels, clears their limits, and
  // marks unconfigured points fpsUnconfigured.
  void ApplyLayout();

  // Where the controller's own way is asked for instead of vantor's.
  void SetAsController(const forecourt::AsController& rules) { asController_ = rules; }

  // Callbacks.
  void DoAuthorize(std::uint8_t line, std::uint8_t preset, std::uint16_t value, std::uint8_t grid);
  void DoDeauthorize(std::uint8_t line);
  // A POS cleared the point's sale: shows the state the server gave the point and has it
  // broadcast.
  void DoCleared(std::uint8_t line);
  void DoStop(std::uint8_t line);
  void DoFuellingData(std::uint8_t line, std::int32_t& volume, std::int32_t& money);
  bool DoCheckPrices();

  // Model state, indexed by fuelling-point number (index 0 unused; points 21..32 exist
  // so that callbacks for them never reach outside).
  std::array<TPumpSim, forecourt::kFpCount + 1> PumpSim{};
  std::array<double, forecourt::kFpCount + 1> PresetVolume{};
  std::array<double, forecourt::kFpCount + 1> PresetMoney{};
  // The configuration slot a prepay is restricted to (0: any grade).
  std::array<std::uint8_t, forecourt::kFpCount + 1> PresetGrade{};

  const PointView& View(int fp) const { return views_[static_cast<std::size_t>(fp)]; }

  // Puts faults on point fp or takes them off. A substate bit that a fault holds is set
  // (or, when the fault ends, cleared) and the status broadcast; while held, every
  // status the model sends carries it.
  void SetPointFaults(int fp, PointFaults faults);
  const PointFaults& pointFaults(int fp) const { return pointFaults_[static_cast<std::size_t>(fp)]; }
  // A new forecourt has loaded its points: the held bits are set on it again and
  // broadcast. The forecourt never saves the bits a fault holds.
  void ReassertPointFaults();

 Q_SIGNALS:
  // The view state of a point changed.
  void pointChanged(int fp);

 private:
  static bool ValidPoint(int fp) { return fp >= 1 && fp <= kPoints; }
  PointView& view(int fp) { return views_[static_cast<std::size_t>(fp)]; }
  std::uint8_t State(int fp) const;
  // Record set-up, displays, view and state change of a lift (PointEvent::Lift or Drop).
  void Lift(int fp, int n, forecourt::PointEvent event);
  void PutNozzlesBack(int fp);
  // The view of a point with no nozzle lifted: drop target shown, stop control hidden,
  // nozzles in their holsters, flow-rate control at 0 and hidden.
  void ComeToRest(int fp);
  std::uint8_t LineGrade(int fp, int n) const;
  // One flow step of point fp at the given rate. `tookPart`: false when the point takes no
  // part (no nozzle lifted, paused, stuck, authorised for another grade); `sale`: what a
  // step that ended the fuelling booked.
  struct StepOutcome {
    bool tookPart = false;
    bool ended = false;
    std::optional<BookedSale> sale;
  };
  StepOutcome FlowStep(int fp, int rate, FlowLimits extra);
  std::int64_t GradePrice4(int gradeid) const;

  // The running fuellings as the file holds them; `booking` marks that point as being
  // booked as sale `bookingAs`.
  SavedFuellings Running(int booking, std::uint16_t bookingAs) const;
  // Writes the file; false (and a storage problem) when it cannot be written.
  bool WriteFuellings(const SavedFuellings& points);
  // Fuel flowed, or a fuelling ended: the file is due.
  void FuellingsChanged();
  // Whether the sale a point was being booked as is in the store already.
  bool AlreadyBooked(int fp, const SavedFuelling& f) const;

  // Sets the bits the point's faults hold.
  void HoldFaultBits(int fp);
  // The substate bits the point's faults hold.
  std::uint8_t FaultBits(int fp) const;

  config::ConfigModel& config_;
  forecourt::Forecourt* forecourt_ = nullptr;
  std::array<PointFaults, kPoints + 1> pointFaults_{};
  bool anyPointFault_ = false;
  std::array<PointView, kPoints + 1> views_{};
  QTimer timer_;
  double speed_ = 1;
  forecourt::AsController asController_;
  // Points whose fuelling has dispensed fuel that is not booked yet.
  std::array<bool, kPoints + 1> unbooked_{};
  QTimer saveFuellings_;
  bool fuellingsDue_ = false;
  bool fileHoldsFuellings_ = true;  // until written empty, the file may hold some
};

// The display colour (RGB) of a main state.
std::uint32_t StateColour(std::uint8_t state);

}  // namespace vantor::simulator
