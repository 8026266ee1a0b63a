// silent: a controller that reads and logs, but answers nothing and sends nothing: the
// requests it is aimed at are not handled, the frames to the POS not sent.
#include <QString>

#include "faults/kinds/kinds.h"

namespace vantor::faults::kinds {
namespace {

class SilentKind final : public Kind {
 public:
  SilentKind() : Kind(FaultKind::Silent, "silent", Target::Channel, Limits::Aimed) {}

  bool ActsToward(const Fault&, Toward) const override { return true; }

  bool Withholds(const Fault& f, Transit& t) const override {
    if (!t.Aimed(f) || !t.Draw(f)) return false;
    if (t.toward() == Toward::Controller)
      t.Report(f, "request from " + t.Who() + " not answered");
    else
      t.Report(f, QString("%1 to %2 withheld").arg(t.What(), t.Who()));
    return true;
  }
};

}  // namespace

const Kind& Silent() {
  static const SilentKind kind;
  return kind;
}

}  // namespace vantor::faults::kinds
