#include "faults/fault_registry.h"

#include <QTimer>
#include <algorithm>

namespace vantor::faults {

int FaultRegistry::Add(Fault fault) {
  if (full()) return 0;
  fault.id = nextId_++;
  faults_.push_back(fault);
  if (!IsPointFault(fault.kind)) ++channelFaults_;
  if (fault.kind == FaultKind::Refuse) {
    const int id = fault.id;
    QTimer::singleShot(fault.seconds * 1000, this, [this, id] { Remove(id, QStringLiteral("expired")); });
  }
  Q_EMIT added(fault);
  Q_EMIT changed();
  return fault.id;
}

bool FaultRegistry::Remove(int id, const QString& reason) {
  const auto it = std::find_if(faults_.begin(), faults_.end(), [id](const Fault& f) { return f.id == id; });
  if (it == faults_.end()) return false;
  const Fault gone = *it;
  faults_.erase(it);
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

}  // namespace vantor::faults
