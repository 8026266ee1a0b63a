#include "faults/fault_registry.h"

#include <QDateTime>
#include <algorithm>

#include "faults/kind.h"

namespace vantor::faults {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

QString Iso(std::int64_t msSinceEpoch) {
  return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs);
}

// The wall time of a moment on the clock, from the wall time and clock of the fault's
// addition (rounded up: a time listed is never before the moment).
std::int64_t WallMs(std::int64_t wallAtAdd, nanoseconds clockAtAdd, nanoseconds at) {
  return wallAtAdd + std::chrono::ceil<milliseconds>(at - clockAtAdd).count();
}

}  // namespace

FaultRegistry::FaultRegistry() : clock_(SteadyClock()) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

int FaultRegistry::Add(Fault fault) {
  if (full()) return 0;
  fault.id = nextId_++;
  faults_.push_back(fault);
  if (!IsPointFault(fault.kind)) ++channelFaults_;
  Life& life = lives_[fault.id];
  life.clockAtAdd = clock_();
  life.wallAtAdd = QDateTime::currentMSecsSinceEpoch();
  life.starts = life.clockAtAdd + milliseconds(fault.afterMs);
  life.started = fault.afterMs == 0;
  // How long it lasts is its kind's to say (forS, or a refuse's seconds).
  const int forMs = KindOf(fault.kind).LastsMs(fault);
  life.ends = forMs > 0 ? life.starts + milliseconds(forMs) : nanoseconds(0);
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

bool FaultRegistry::On(const Fault& fault) const {
  const auto it = lives_.find(fault.id);
  if (it == lives_.end()) return fault.id == 0;  // a fault never listed: as given
  const Life& l = it->second;
  if (l.over) return false;
  const nanoseconds now = clock_();
  return now >= l.starts && (l.ends == nanoseconds(0) || now < l.ends);
}

bool FaultRegistry::Draw(const Fault& fault) {
  if (fault.probability >= 1) return true;
  const auto it = lives_.find(fault.id);
  if (it == lives_.end()) return false;
  return std::uniform_real_distribution<double>(0, 1)(it->second.rng) < fault.probability;
}

bool FaultRegistry::OneIn(const Fault& fault, int every) {
  const auto it = lives_.find(fault.id);
  if (it == lives_.end()) return every <= 1;
  return ++it->second.counted % every == 0;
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
  if (l.starts > clock_()) o["startsAt"] = Iso(WallMs(l.wallAtAdd, l.clockAtAdd, l.starts));
  if (l.ends > nanoseconds(0)) o["endsAt"] = Iso(WallMs(l.wallAtAdd, l.clockAtAdd, l.ends));
  if (fault.times > 0) o["left"] = std::max(0, fault.times - l.acted);
  return o;
}

void FaultRegistry::Tick() {
  // A timer may wake this early: what is not due yet waits for the next one Arm sets.
  const nanoseconds now = clock_();
  std::vector<int> ended;
  std::vector<Fault> begun;
  for (const Fault& f : faults_) {
    Life& l = lives_[f.id];
    if (l.ends > nanoseconds(0) && now >= l.ends) {
      ended.push_back(f.id);
    } else if (!l.started && now >= l.starts) {
      l.started = true;
      begun.push_back(f);
    }
  }
  for (int id : ended) Remove(id, QStringLiteral("expired"));
  for (const Fault& f : begun) Q_EMIT started(f);
  if (!begun.empty()) Q_EMIT changed();
  Arm();
  Q_EMIT ticked();
}

void FaultRegistry::Arm() {
  nanoseconds next = nanoseconds::max();
  for (const auto& [id, l] : lives_) {
    if (!l.started) next = std::min(next, l.starts);
    if (l.ends > nanoseconds(0)) next = std::min(next, l.ends);
  }
  if (next == nanoseconds::max()) {
    timer_.stop();
    return;
  }
  timer_.start(TimerMs(next - clock_()));
}

}  // namespace vantor::faults
