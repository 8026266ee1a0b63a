// error: the point shows an error; with "enforce" it refuses authorisation too.
#include "faults/kinds/enforceable_point.h"
#include "faults/kinds/kinds.h"

namespace vantor::faults::kinds {

const Kind& Error() {
  static const EnforceablePoint kind(FaultKind::Error, "error");
  return kind;
}

}  // namespace vantor::faults::kinds
