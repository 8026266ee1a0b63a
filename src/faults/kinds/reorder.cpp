// reorder: a frame held back to go right after the next frame on its connection. One that
// is done leaves its held frame to follow the next one; one removed or expired lets it go
// at once.
#include <QString>

#include "faults/kinds/kinds.h"

namespace vantor::faults::kinds {
namespace {

class ReorderKind final : public Kind {
 public:
  ReorderKind() : Kind(FaultKind::Reorder, "reorder", Target::Channel, Limits::Aimed) {}

  bool Shapes(const Fault& f, Transit& t, FramePlan& plan) const override {
    if (plan.held() || t.link().Holding() || !t.Aimed(f) || !t.Draw(f)) return true;
    plan.Hold();
    t.Report(f, QString("%1 to %2 held to go after the next frame on the connection").arg(t.What(), t.Who()));
    return true;
  }

  bool ReleasesWhenRemoved(const Fault&, const QString& reason) const override {
    return reason != QLatin1String("done");
  }
};

}  // namespace

const Kind& Reorder() {
  static const ReorderKind kind;
  return kind;
}

}  // namespace vantor::faults::kinds
