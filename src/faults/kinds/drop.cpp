// drop: one reply in `every` is not sent (broadcasts go on).
#include "faults/kinds/kinds.h"

namespace vantor::faults::kinds {
namespace {

class DropKind final : public Kind {
 public:
  DropKind() : Kind(FaultKind::Drop, "drop", Target::Channel, Limits::Aimed, {EveryMember()}) {}

  std::string Words(const Fault& f) const override { return " one reply in " + std::to_string(f.every); }

  bool Shapes(const Fault& f, Transit& t, FramePlan&) const override {
    if (t.broadcast() || !t.Aimed(f) || !t.OneIn(f, f.every) || !t.Draw(f)) return true;
    t.Report(f, "reply to " + t.Who() + " dropped");
    return false;
  }
};

}  // namespace

const Kind& Drop() {
  static const DropKind kind;
  return kind;
}

}  // namespace vantor::faults::kinds
