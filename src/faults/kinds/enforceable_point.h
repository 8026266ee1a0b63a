#pragma once
// What the offline and error faults share: a point the simulator shows offline or in
// error, which, with "enforce", also refuses every authorisation of it with the rejection
// reply (and the simulator halts it: no fuel flows).
#include "faults/kind.h"

namespace vantor::faults::kinds {

class EnforceablePoint : public Kind {
 public:
  EnforceablePoint(FaultKind kind, std::string_view name);

  std::string Words(const Fault& fault) const override;
  bool WatchesChannels(const Fault& fault) const override;
  bool ActsToward(const Fault& fault, Toward toward) const override;
  std::optional<TData> Answers(const Fault& fault, Transit& transit) const override;
};

}  // namespace vantor::faults::kinds
