// offline: the point shows offline; with "enforce" it refuses authorisation too.
#include "faults/kinds/enforceable_point.h"
#include "faults/kinds/kinds.h"

namespace vantor::faults::kinds {

const Kind& Offline() {
  static const EnforceablePoint kind(FaultKind::Offline, "offline");
  return kind;
}

}  // namespace vantor::faults::kinds
