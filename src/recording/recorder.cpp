#include "recording/recorder.h"

#include <QDateTime>
#include <QJsonDocument>
#include <chrono>
#include <string_view>

#include "common/fixed_point.h"
#include "forecourt/fp_record.h"
#include "protocol/protocol_server.h"

namespace vantor::recording {
namespace {

using namespace forecourt;

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Num(std::int64_t n) { return std::to_string(n); }

std::int64_t Pow10(int n) {
  std::int64_t v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

// Whether the POS brought the point from `before` to `now`: the pump itself makes it
// Calling (a lift), Fuelling (fuel flows) and Unavailable (a fuelling ends).
bool MadeByPos(std::uint8_t before, std::uint8_t now) {
  switch (now) {
    case fpsPreAuthorized:
    case fpsStartingPaused:
    case fpsFuellingPaused:
    case fpsIdle:
    case fpsClosed: return true;
    case fpsStarting: return before == fpsCalling || before == fpsStartingPaused;
    case fpsFuelling: return before == fpsFuellingPaused;
    default: return false;
  }
}

// A YAML double-quoted text.
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

Recorder::Recorder(emulator::Emulator& emulator, Clock clock)
    : emu_(emulator), clock_(clock ? std::move(clock) : Clock(SteadyMs)) {
  connect(&emu_, &emulator::Emulator::gestureDone, this, [this](const emulator::Gesture& g) { OnGesture(g); });
  connect(&emu_.faults(), &faults::FaultRegistry::removed, this,
          [this](const faults::Fault& f, const QString& reason) { OnFaultRemoved(f, reason); });
  // A change is looked at once the event that made it is over, so that the state a
  // gesture brings about is taken as the gesture's, not the POS's.
  connect(&emu_.sim(), &simulator::SimulatorModel::pointChanged, this, [this](int fp) {
    if (!on_ || !lastState_.count(fp)) return;
    dirty_.insert(fp);
    look_.Raise();
  });
}

Recorder::~Recorder() = default;

emulator::Outcome Recorder::Start(const QString& name) {
  if (on_) return emulator::Outcome::Conflict("a recording is running; stop it first");
  name_ = name.isEmpty() ? "Recorded session " + QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm") : name;
  events_.clear();
  lastState_.clear();
  openSales_.clear();
  dirty_.clear();
  automatic_.clear();
  byHand_.clear();
  on_ = true;
  firstGesture_ = emu_.gesturesDone() + 1;
  // Every configured point is watched from the start, so that what the POS does before
  // the first gesture at a point (a prepay's authorisation) is recorded too.
  for (int fp = 1; fp <= simulator::kPoints; ++fp)
    if (emu_.Configured(fp)) Touch(fp);
  Q_EMIT recordingChanged(true);
  return emulator::Outcome::Done();
}

std::string Recorder::Stop() {
  if (!on_) return {};
  // What the POS did up to now counts.
  LookAtDirty(false);
  std::string yaml = Yaml();
  on_ = false;
  Q_EMIT recordingChanged(false);
  return yaml;
}

std::uint8_t Recorder::StateOf(int fp) const { return emu_.server() ? emu_.server()->forecourt().GetFpState(fp) : 0; }

void Recorder::Touch(int fp) {
  if (fp < 1 || fp > simulator::kPoints || automatic_.count(fp)) return;
  lastState_[fp] = StateOf(fp);
  ClearedSales(fp);  // the sales uncleared now are remembered
}

std::vector<int> Recorder::ClearedSales(int fp) {
  std::set<int>& open = openSales_[fp];
  std::vector<int> cleared;
  std::set<int> stillOpen;
  for (const forecourt::StoredSale& s : emu_.RecentSales(fp, 4))
    if (std::string_view(s.state) != "cleared") stillOpen.insert(s.trans);
  for (int trans : open)
    if (!stillOpen.count(trans)) cleared.push_back(trans);
  open = std::move(stillOpen);
  return cleared;
}

void Recorder::LookAtDirty(bool leaveGestures) {
  for (int fp : std::set<int>(dirty_)) {
    // A point whose gesture is still to be told keeps its change for that gesture.
    if (leaveGestures && emu_.GestureBeingTold(fp)) continue;
    dirty_.erase(fp);
    Look(fp);
  }
}

void Recorder::Look(int fp) {
  const auto last = lastState_.find(fp);
  if (!on_ || last == lastState_.end()) return;
  const std::uint8_t now = StateOf(fp);
  if (now == last->second) return;
  const std::uint8_t before = last->second;
  last->second = now;
  const std::int64_t at = clock_();
  const std::vector<int> cleared = ClearedSales(fp);
  for (int trans : cleared) {
    // What the pumps booked by themselves, or a dispense, comes out the same on a replay:
    // its figures are expected too.
    std::string figures;
    if (!byHand_.count({fp, trans}))
      for (const forecourt::StoredSale& s : emu_.RecentSales(fp, 8))
        if (s.trans == trans) {
          const config::ConfigModel& c = emu_.config();
          figures = ", volume: " + Quoted(Volume(s.record.Volume * Pow10(4 - c.dpLittres))) +
                    ", amount: " + Quoted(Amount(s.record.money * Pow10(8 - c.dpMoney)));
        }
    events_.push_back({at, "{sale: {fp: " + Num(fp) + figures + ", state: cleared}", true});
  }
  // A point Idle again because its sale was cleared says nothing more.
  if (MadeByPos(before, now) && !(now == fpsIdle && !cleared.empty()))
    events_.push_back({at, "{point: {fp: " + Num(fp) + ", state: " + StateName(now) + "}", true});
}

void Recorder::OnGesture(const emulator::Gesture& g) {
  // Gestures are told once their handling is over: one done before the start is not ours.
  if (!on_ || g.seq < firstGesture_) return;
  if (!g.byHand) {
    // A point where a program acts (the customer generator) is left to it: what the POS
    // does there answers the program, not the person recording.
    if (g.fp >= 1 && g.fp <= simulator::kPoints && automatic_.insert(g.fp).second) {
      lastState_.erase(g.fp);
      openSales_.erase(g.fp);
    }
    return;
  }
  using Kind = emulator::Gesture::Kind;
  const std::string fp = Num(g.fp);
  std::string step;
  switch (g.kind) {
    case Kind::Lift: step = "lift: {fp: " + fp + ", nozzle: " + Num(g.nozzle) + "}"; break;
    case Kind::Flow: step = "flow: {fp: " + fp + ", rate: " + Num(g.rate) + "}"; break;
    case Kind::HangUp: step = "hangup: {fp: " + fp + "}"; break;
    case Kind::Dispense:
      step = "dispense: {fp: " + fp + ", " +
             (g.target.volume4 > 0 ? "volume: " + Quoted(Volume(g.target.volume4))
                                   : "amount: " + Quoted(Amount(g.target.money8))) +
             "}";
      break;
    case Kind::AddFault: {
      QJsonObject fault = faults::FaultToJson(g.fault);
      fault.remove("id");
      // Named, so that its removal can name it; a JSON object is YAML in flow style.
      fault.insert("as", QString::fromStdString("fault" + Num(g.fault.id)));
      step = "fault: " + QJsonDocument(fault).toJson(QJsonDocument::Compact).toStdString();
      break;
    }
  }
  // What the POS did at other points before this gesture is recorded before it. A change
  // of this point not yet looked at is taken as the gesture's own (the pump changes it
  // while the gesture runs, before the gesture is told).
  for (int p : std::set<int>(dirty_))
    if (p != g.fp) Look(p);
  dirty_.erase(g.fp);
  events_.push_back({clock_(), step, false});
  if (g.kind == Kind::HangUp && g.sale) byHand_.insert({g.fp, g.sale->trans});
  Touch(g.fp);
}

void Recorder::OnFaultRemoved(const faults::Fault& f, const QString& reason) {
  // Removed by hand (not expired, not acted once and gone).
  if (!on_ || reason != QLatin1String("removed")) return;
  const std::string name = "fault" + Num(f.id);
  for (const Event& e : events_)
    if (!e.expect && e.text.starts_with("fault: ") && e.text.find("\"as\":\"" + name + "\"") != std::string::npos) {
      events_.push_back({clock_(), "removeFault: " + name, false});
      return;
    }
  // Switched on before the recording began: a replay does not have it.
}

int Recorder::stepCount() const {
  const std::string y = Yaml();
  int n = 0;
  for (std::size_t at = y.find("\n  - "); at != std::string::npos; at = y.find("\n  - ", at + 1)) ++n;
  // The POS waited for and the clean start are the scenario's, not recorded.
  return n - 2;
}

std::string Recorder::Yaml() const {
  // A replay waits for a POS and starts from a clean forecourt, as the recording did not
  // need to.
  std::string out =
      "# Recorded by doing: the gestures made by hand, the pauses between them, and what the POS did in answer.\n"
      "version: 1\nname: " +
      Quoted(name_.toStdString()) +
      "\nbefore:\n  - expect: {clients: {channel: 0, min: 1}, withinMs: 60000}\nsteps:\n  - reset: {}\n";
  if (events_.empty()) return out;
  std::int64_t previous = events_.front().atMs;
  for (const Event& e : events_) {
    const std::int64_t gap = e.atMs - previous;
    previous = e.atMs;
    if (e.expect) {
      // Twice what the POS took, in whole seconds, and never under the floor.
      const std::int64_t within = std::max(kMinWithinMs, (2 * gap + 999) / 1000 * 1000);
      out += "  - expect: " + e.text + ", withinMs: " + Num(within) + "}\n";
      continue;
    }
    const std::int64_t wait = (gap + 50) / 100 * 100;
    if (wait > 0) out += "  - wait: " + Num(wait) + "\n";
    out += "  - " + e.text + "\n";
  }
  return out;
}

std::string Recorder::Volume(std::int64_t volume4) const {
  return FormatFixed4(volume4, std::min<int>(emu_.config().dpLittres, config::kMaxDecimals));
}

std::string Recorder::Amount(std::int64_t money8) const {
  return FormatFixed4(money8 / 10000, std::min<int>(emu_.config().dpMoney, config::kMaxDecimals));
}

}  // namespace vantor::recording
