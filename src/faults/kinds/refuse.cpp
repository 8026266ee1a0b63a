// refuse: new connections are closed as they come, for `seconds` (or a shorter forS);
// those already open are served.
#include <algorithm>

#include "faults/kinds/kinds.h"

namespace vantor::faults::kinds {
namespace {

class RefuseKind final : public Kind {
 public:
  RefuseKind()
      : Kind(FaultKind::Refuse, "refuse", Target::Channel, Limits::Counted,
             {WholeMember("seconds", &Fault::seconds, limits::kFaultRefuseS)}) {}

  std::string Words(const Fault& f) const override {
    return " new connections for " + std::to_string(f.seconds) + " s";
  }

  int LastsMs(const Fault& f) const override {
    return f.forMs > 0 ? std::min(f.forMs, f.seconds * 1000) : f.seconds * 1000;
  }

  bool Refuses(const Fault& f, Link& link) const override {
    if (!link.Draw(f)) return false;
    link.Report(f, "connection from " + link.Who() + " refused");
    return true;
  }
};

}  // namespace

const Kind& Refuse() {
  static const RefuseKind kind;
  return kind;
}

}  // namespace vantor::faults::kinds
