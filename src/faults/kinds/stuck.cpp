// stuck: the point's state no longer changes (the simulator carries it out).
#include "faults/kinds/kinds.h"

namespace vantor::faults::kinds {

const Kind& Stuck() {
  static const Kind kind(FaultKind::Stuck, "stuck", Target::Point, Limits::Timed);
  return kind;
}

}  // namespace vantor::faults::kinds
