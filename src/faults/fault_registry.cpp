/*
 * Keeps the active faults and, under the same id, the life of each: when it starts and ends, how
 * often it acted and its own random generator. One single-shot timer waits for the nearest start
 * or end; Tick handles what is due and Arm sets the timer again. Add and Remove change both
 * collections together, and signals tell listeners about each step.
 */
#include "faults/fault_registry.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>
#include <limits>

namespace vantor::faults {
namespace {

QString Iso(std::int64_t msSinceEpoch) {
  return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs);
}

}  // namespace

FaultRegistry::FaultRegistry() {
  // Counts milliseconds from a steady clock, so setting the system time does not move a start or
  // an end.
  clock_ = [] {
    static QElapsedTimer t = [] {
      QElapsedTimer e;
      e.start();
      return e;
    }();
    return t.elapsed();
  };
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

// Returns the new id, or 0 without any signal when the registry is full.
int FaultRegistry::Add(Fault fault) {
  if (full()) return 0;
  fault.id = nextId_++;
  faults_.push_back(fault);
  if (!IsPointFault(fault.kind)) ++channelFaults_;
  Life& life = lives_[fault.id];
  life.clockAtAdd = clock_();
  life.wallAtAdd = QDateTime::currentMSecsSinceEpoch();
  life.startsMs = life.clockAtAdd + fault.afterMs;
  // A fault without a delay is marked as started here, so Tick sends no started signal for it.
  life.started = fault.afterMs == 0;
  // A refuse ends after its seconds, as forS would.
  int forMs = fault.forMs;
  // The shorter time wins: seconds 5 with forS 2 ends after 2000 ms, without forS after 5000.
  if (fault.kind == FaultKind::Refuse) forMs = forMs > 0 ? std::min(forMs, fault.seconds * 1000) : fault.seconds * 1000;
  life.endsMs = forMs > 0 ? life.startsMs + forMs : 0;
  life.rng.seed(fault.seed ? *fault.seed : std::random_device{}());
  Q_EMIT added(fault);
  Q_EMIT changed();
  Arm();
  return fault.id;
}

bool FaultRegistry::Remove(int id, const QString& reason) {
  const auto it = std::find_if(faults_.begin(), faults_.end(), [id](const Fault& f) { return f.id == id; });
  if (it == faults_.end()) return false;
  // Copied because the signals below still need the fault after it is erased.
  const Fault gone = *it;
  faults_.erase(it);
  lives_.erase(id);
  if (!IsPointFault(gone.kind)) --channelFaults_;
  Q_EMIT removed(gone, reason);
  Q_EMIT changed();
  return true;
}

void FaultRegistry::Clear() {
  while (!faults_.empty()) Remove(faults_.front().id);
}

const Fault* FaultRegistry::Find(int id) const {
  const auto it = std::find_if(faults_.begin(), faults_.end(), [id](const Fault& f) { return f.id == id; });
  return it == faults_.end() ? nullptr : &*it;
}

// Asks the clock itself, so a late timer does not stretch a fault. The end is exclusive, and a
// fault that used up its times is off even before it is removed.
bool FaultRegistry::On(const Fault& fault) const {
  const auto it = lives_.find(fault.id);
  if (it == lives_.end()) return fault.id == 0;  // a fault never listed: as given
  const Life& l = it->second;
  if (l.over) return false;
  const std::int64_t now = clock_();
  return now >= l.startsMs && (l.endsMs == 0 || now < l.endsMs);
}

bool FaultRegistry::Draw(const Fault& fault) {
  if (fault.probability >= 1) return true;
  const auto it = lives_.find(fault.id);
  if (it == lives_.end()) return false;
  return std::uniform_real_distribution<double>(0, 1)(it->second.rng) < fault.probability;
}

void FaultRegistry::ReportAction(const Fault& fault, const QString& what, const ActedOn& on) {
  const auto it = lives_.find(fault.id);
  if (it != lives_.end()) {
    Life& l = it->second;
    ++l.acted;
    if (fault.times > 0 && l.acted >= fault.times && !l.over) {
      l.over = true;
      const int id = fault.id;
      // Removal waits for the event loop, since `fault` may refer to the list entry and is still
      // used below.
      QTimer::singleShot(0, this, [this, id] { Remove(id, QStringLiteral("done")); });
    }
  }
  Q_EMIT acted(fault, what, on);
}

QJsonObject FaultRegistry::Listing(const Fault& fault) const {
  QJsonObject o = FaultToJson(fault);
  const auto it = lives_.find(fault.id);
  if (it == lives_.end()) return o;
  const Life& l = it->second;
  o["acted"] = l.acted;
  const std::int64_t now = clock_();
  // Adds the steady-clock distance to the wall time of adding.
  if (l.startsMs > now) o["startsAt"] = Iso(l.wallAtAdd + (l.startsMs - l.clockAtAdd));
  if (l.endsMs > 0) o["endsAt"] = Iso(l.wallAtAdd + (l.endsMs - l.clockAtAdd));
  if (fault.times > 0) o["left"] = std::max(0, fault.times - l.acted);
  return o;
}

void FaultRegistry::Tick() {
  const std::int64_t now = clock_();
  std::vector<int> ended;
  std::vector<Fault> begun;
  for (const Fault& f : faults_) {
    Life& l = lives_[f.id];
    // The end is tested first, so a fault whose whole span has passed goes without a started
    // signal.
    if (l.endsMs > 0 && now >= l.endsMs) {
      ended.push_back(f.id);
    } else if (!l.started && now >= l.startsMs) {
      l.started = true;
      begun.push_back(f);
    }
  }
  // Done after the loop, because Remove changes the list being walked.
  for (int id : ended) Remove(id, QStringLiteral("expired"));
  for (const Fault& f : begun) Q_EMIT started(f);
  if (!begun.empty()) Q_EMIT changed();
  Arm();
}

void FaultRegistry::Arm() {
  std::int64_t next = std::numeric_limits<std::int64_t>::max();
  for (const auto& [id, l] : lives_) {
    if (!l.started) next = std::min(next, l.startsMs);
    if (l.endsMs > 0) next = std::min(next, l.endsMs);
  }
  if (next == std::numeric_limits<std::int64_t>::max()) {
    timer_.stop();
    return;
  }
  // A moment already past gives 0, so Tick runs at the next turn of the event loop.
  const std::int64_t wait = std::clamp<std::int64_t>(next - clock_(), 0, std::numeric_limits<int>::max());
  timer_.start(static_cast<int>(wait));
}

}  // namespace vantor::faults
