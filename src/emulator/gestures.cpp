// The gestures of the emulator and their rules, written once for every front: a refusal
// says why and changes nothing; only then is the pump model called.
#include <algorithm>
#include <string>

#include "common/limits.h"
#include "emulator/emulator.h"
#include "faults/kind.h"
#include "protocol/protocol_server.h"

namespace vantor::emulator {
namespace {

using namespace forecourt;

// Only the first "%d" is replaced, and a format without one comes back as it is.
std::string Text(const char* format, long long n) {
  std::string out(format);
  const auto at = out.find("%d");
  if (at != std::string::npos) out.replace(at, 2, std::to_string(n));
  return out;
}

Gesture Of(Gesture::Kind kind, int fp) {
  Gesture g;
  g.kind = kind;
  g.fp = fp;
  return g;
}

}  // namespace

// The number is given at once but the signal goes later, so gesturesDone_ can be ahead of what the
// watchers have heard. The flag byHand is settled here too, because automatic_ may have changed by
// the time the signal goes.
void Emulator::Told(Gesture g) {
  g.byHand = automatic_ == 0;
  g.seq = ++gesturesDone_;
  // Told once the handling in progress is over (common/later.h); until then the point's
  // own changes are the gesture's.
  const std::size_t slot = static_cast<std::size_t>(std::clamp(g.fp, 0, simulator::kPoints));
  // A count and not a flag, since a second gesture of the same point may be done before the first
  // is told.
  ++beingTold_[slot];
  Later(this, [this, g, slot] {
    // The count goes down before the signal, so a watcher that looks at the point from its handler
    // no longer finds this gesture waiting.
    --beingTold_[slot];
    Q_EMIT gestureDone(g);
  });
}

// The range is tested first because fp indexes MuxLines, whose points count from 1.
bool Emulator::Configured(int fp) const {
  return fp >= 1 && fp <= config::kLineCount && config_.MuxLines[static_cast<std::size_t>(fp)].GetActive();
}

// The order of the refusals matters: the point and the nozzle are checked before they index the
// configuration, and the server before its forecourt is asked.
Outcome Emulator::Lift(int fp, int nozzle) {
  if (proxying()) return ProxyRefusal("a lift");
  if (!Configured(fp)) return Outcome::NotFound(Text("fuelling point %d is not configured", fp));
  if (!limits::Takes(limits::kNozzle, nozzle)) return Outcome::Invalid(limits::Refusal("nozzle", limits::kNozzle));
  if (config_.MuxLines[static_cast<std::size_t>(fp)].nozzle[static_cast<std::size_t>(nozzle)] == 0)
    return Outcome::Invalid(Text("the point has no nozzle %d", nozzle));
  if (!server_) return Outcome::Conflict("the protocol server is not running");
  if (!server_->forecourt().Takes(fp, forecourt::PointEvent::Lift))
    return Outcome::Conflict(
        std::string("a nozzle can be lifted only while the point is Idle, PreAuthorized or Unavailable; it is ") +
        StateName(server_->forecourt().GetFpState(fp)));
  // The holster array counts from 0, so nozzle 1 is at index 0, while the configuration's nozzle
  // table above is indexed by the nozzle number itself.
  if (!sim_.View(fp).nozzleInHolster[static_cast<std::size_t>(nozzle - 1)])
    return Outcome::Conflict(Text("nozzle %d is not in its holster", nozzle));
  sim_.LiftNozzle(fp, nozzle);
  Gesture g = Of(Gesture::Kind::Lift, fp);
  g.nozzle = nozzle;
  Told(g);
  return Outcome::Done();
}

Outcome Emulator::Drop(int fp, int nozzleFp, int nozzle) {
  if (proxying()) return ProxyRefusal("a lift");
  if (!simulator::SimulatorModel::CanDrop(fp, nozzleFp))
    return Outcome::Invalid("a nozzle lands only on the drop target of its own point");
  if (!server_) return Outcome::Conflict("the protocol server is not running");
  sim_.DropNozzle(fp, nozzle);
  // A drop is told as a Lift, so watchers see one kind of gesture whichever way the nozzle came
  // off.
  Gesture g = Of(Gesture::Kind::Lift, fp);
  g.nozzle = nozzle;
  Told(g);
  return Outcome::Done();
}

Outcome Emulator::ReleaseOnHose(int fp) {
  if (proxying()) return ProxyRefusal("a nozzle put back");
  // The model applies the rule itself and answers false when the state forbids it. Nothing is told
  // to the watchers here.
  if (!sim_.ReleaseOnHose(fp))
    return Outcome::Conflict("the nozzles go back only while the point is Idle or PreAuthorized");
  return Outcome::Done();
}

Outcome Emulator::Flow(int fp, int rate) {
  if (proxying()) return ProxyRefusal("a change of the flow");
  if (!Configured(fp)) return Outcome::NotFound(Text("fuelling point %d is not configured", fp));
  if (!limits::Takes(limits::kFlowRate, rate)) return Outcome::Invalid(limits::Refusal("rate", limits::kFlowRate));
  // The state is read ahead for the text of the refusal, with 0 when there is no server to ask.
  const std::uint8_t s = server_ ? server_->forecourt().GetFpState(fp) : 0;
  if (!server_ || !server_->forecourt().Takes(fp, forecourt::PointEvent::Dispense) || !sim_.View(fp).stopVisible)
    return Outcome::Conflict(
        std::string("fuel flows only while the point is Starting or Fuelling with a nozzle lifted; it is ") +
        StateName(s));
  sim_.SetFlowRate(fp, rate);
  Gesture g = Of(Gesture::Kind::Flow, fp);
  g.rate = rate;
  Told(g);
  return Outcome::Done();
}

Outcome Emulator::HangUp(int fp) {
  if (proxying()) return ProxyRefusal("a hang-up");
  if (!Configured(fp)) return Outcome::NotFound(Text("fuelling point %d is not configured", fp));
  if (!server_) return Outcome::Conflict("the protocol server is not running");
  if (!sim_.View(fp).stopVisible) return Outcome::Conflict("no nozzle of the point is lifted");
  Gesture g = Of(Gesture::Kind::HangUp, fp);
  // The sale is taken straight from the model's answer, and the outcome is Done whatever that
  // answer holds.
  g.sale = sim_.HangUp(fp);
  Told(g);
  return Outcome::Done();
}

// Volumes are in 1/10000 units and so are prices, so amounts, their product, carry 8 decimals. An
// amount of 10.00 is 1000000000; at a price of 1.5000 (15000) it buys 66666, that is 6.6666 units.
Emulator::Dispensed Emulator::Dispense(int fp, simulator::FlowLimits target) {
  if (proxying()) return {ProxyRefusal("dispensing"), {}};
  if (!Configured(fp)) return {Outcome::NotFound(Text("fuelling point %d is not configured", fp)), {}};
  if (target.volume4 <= 0 && target.money8 <= 0) return {Outcome::Invalid("give a volume or an amount above 0"), {}};
  const std::uint8_t s = server_ ? server_->forecourt().GetFpState(fp) : 0;
  if (!server_ || !server_->forecourt().Takes(fp, forecourt::PointEvent::Dispense) || !sim_.View(fp).stopVisible)
    return {Outcome::Conflict(std::string("fuel can be dispensed only while the point is Starting or Fuelling with "
                                          "a nozzle lifted; it is ") +
                              StateName(s)),
            {}};
  const simulator::TPumpSim& pump = sim_.PumpSim[static_cast<std::size_t>(fp)];
  // The most this fuelling can hold: past it, its volume or its amount would not fit a
  // sale's figures (and would be stored and sent wrong).
  const int dl = std::min<int>(config_.dpLittres, config::kMaxDecimals);
  const int dm = std::min<int>(config_.dpMoney, config::kMaxDecimals);
  // The higher of the pump's price and the configured price of its grade is used, because a higher
  // price lets less volume fit under the largest amount. The grade is checked before it is looked
  // up, and one out of range counts as price 0.
  const std::int64_t price4 = std::max<std::int64_t>(
      pump.unitPrice, pump.gradeid >= 1 && pump.gradeid <= config::kGradeCount ? config_.PriceCur(pump.gradeid) : 0);
  const std::int64_t most = simulator::MaxFuellingVolume4(dl, dm, price4);
  // The largest figure is counted in the sale's own last decimal and is raised to 4 decimals for
  // the text: with 2 decimals, a figure of 1234 becomes 123400, that is 12.3400.
  const auto tooMuch = [&] {
    return Outcome::Invalid(
        "a sale holds at most " +
        config::FormatWith(config_.LittresFormat, simulator::kMaxSaleFigure * simulator::Pow10(4 - dl)) +
        " volume units and an amount of at most " +
        config::FormatWith(config_.MoneyFormat, simulator::kMaxSaleFigure * simulator::Pow10(4 - dm)) +
        ": this fuelling can take at most " + config::FormatWith(config_.LittresFormat, most) + " volume units");
  };
  // An amount takes precedence: when both figures are given, only the amount is checked here,
  // though the model receives the whole target.
  if (target.money8 > 0) {
    // This also protects the divisions below: price4 is at least unitPrice, so neither divisor can
    // be 0.
    if (pump.unitPrice <= 0)
      return {Outcome::Conflict("the lifted nozzle's grade has no price, so no amount can be reached"), {}};
    // The volume that amount buys, in 1/10000 units.
    if (target.money8 / pump.unitPrice > simulator::kMaxDispenseVolume4)
      return {Outcome::Invalid("that amount buys more than " +
                               limits::Figure(limits::kDispenseVolume, limits::kDispenseVolume.max) + " volume units"),
              {}};
    const std::int64_t mostMoney8 = simulator::kMaxSaleFigure * simulator::Pow10(8 - dm);
    if (target.money8 > mostMoney8 || target.money8 / price4 > most) return {tooMuch(), {}};
    // The product is formed in the Wide type before it is compared. With 2.0000 units at 1.5000
    // already flowed, a target of 3.00 is refused, since equality leaves nothing to dispense.
    if (simulator::Wide(pump.volume) * pump.unitPrice >= target.money8)
      return {Outcome::Conflict("this fuelling has already reached that amount"), {}};
  } else {
    if (target.volume4 > most) return {tooMuch(), {}};
    if (pump.volume >= target.volume4) return {Outcome::Conflict("this fuelling has already reached that volume"), {}};
  }
  // The checks above do not cover each reason for fuel not to flow, so the model's answer decides,
  // and a gesture is told only if the fuelling ended.
  const simulator::SimulatorModel::DispenseEnd end = sim_.Dispense(fp, target);
  if (!end.ended)
    return {Outcome::Conflict("the point does not flow: it is paused or authorised for another grade"), {}};
  Gesture g = Of(Gesture::Kind::Dispense, fp);
  g.target = target;
  g.sale = end.sale;
  Told(g);
  return {Outcome::Done(), end.sale};
}

Outcome Emulator::SetSpeed(double speed) {
  if (!sim_.SetSpeed(speed)) return Outcome::Invalid(limits::Refusal("speed", limits::kSpeed));
  return Outcome::Done();
}

// While proxying, only faults of a fuelling point are refused; the other kinds are still taken.
// Each refusal carries the id 0.
Emulator::FaultAdded Emulator::AddFault(const faults::Fault& fault) {
  if (proxying() && faults::IsPointFault(fault.kind))
    return {ProxyRefusal("a fault of a fuelling point (" + std::string(faults::KindOf(fault.kind).name()) + ")"), 0};
  if (faults::IsPointFault(fault.kind) && !Configured(fault.fp))
    return {Outcome::Invalid(Text("fp: fuelling point %d is not configured", fault.fp)), 0};
  if (faults_.full())
    return {Outcome::Conflict(
                Text("%d faults are active, as many as there may be; end one first", faults::kMaxActiveFaults)),
            0};
  // The id exists only after Add, so it is put in a copy, and the watchers get the fault with its
  // id.
  faults::Fault added = fault;
  added.id = faults_.Add(fault);
  Gesture g = Of(Gesture::Kind::AddFault, added.fp);
  g.fault = added;
  Told(g);
  return {Outcome::Done(), added.id};
}

// The sales go first: if the store cannot be cleared, no point has been touched yet. After that
// nothing stops the work halfway, and a failure to save the states is reported only at the end.
Outcome Emulator::ClearForecourt(Numbering numbering) {
  if (proxying()) return ProxyRefusal("clearing the forecourt");
  if (!server_) return Outcome::Conflict("the protocol server is not running");
  forecourt::Forecourt& fc = server_->forecourt();
  try {
    fc.store().Clear(numbering == Numbering::Fresh);
  } catch (const std::exception& e) {
    return Failed(std::string("the stored sales cannot be cleared: ") + e.what());
  }
  // The sales are gone: nothing more is said of them.
  bench_.ForecourtCleared();
  std::vector<int> changed;
  for (int fp = 1; fp <= simulator::kPoints; ++fp) {
    if (!Configured(fp)) continue;
    // Read before the model's point is cleared, as clearing may put the nozzle back.
    const bool lifted = sim_.View(fp).stopVisible;
    sim_.ClearPoint(fp);
    // The call stands first in the condition so that it runs for each configured point; after
    // `lifted ||` it would be skipped for the points with a nozzle lifted.
    if (fc.ClearPoint(fp) || lifted) changed.push_back(fp);
  }
  sim_.SaveFuellingsNow();
  std::string unsaved;
  try {
    fc.SaveFpStates();
  } catch (const std::exception& e) {
    // The failure is kept and not returned here, so that the changed points are still notified and
    // the storage is still retried.
    unsaved = std::string("the cleared points cannot be saved: ") + e.what();
  }
  // Notices wait until all the points are cleared and the save has been tried, so whoever hears of
  // one point does not find another half done.
  for (int fp : changed) sim_.NotifyFp(fp);
  fc.RetryStorage();  // what waited to be written went with the sales
  if (!unsaved.empty()) return Failed(unsaved);
  return Outcome::Done();
}

std::vector<forecourt::StoredSale> Emulator::RecentSales(int fp, int last) const {
  if (!server_) return {};
  return server_->forecourt().RecentSales(fp, last);
}

}  // namespace vantor::emulator
