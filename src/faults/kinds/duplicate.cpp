// duplicate: a frame sent twice.
#include <QString>

#include "faults/kinds/kinds.h"

namespace vantor::faults::kinds {
namespace {

class DuplicateKind final : public Kind {
 public:
  DuplicateKind() : Kind(FaultKind::Duplicate, "duplicate", Target::Channel, Limits::Aimed) {}

  bool Shapes(const Fault& f, Transit& t, FramePlan& plan) const override {
    if (!t.Aimed(f) || !t.Draw(f)) return true;
    plan.Twice();
    t.Report(f, QString("%1 to %2 sent twice").arg(t.What(), t.Who()));
    return true;
  }
};

}  // namespace

const Kind& Duplicate() {
  static const DuplicateKind kind;
  return kind;
}

}  // namespace vantor::faults::kinds
