// halfOpen: connections that stay open but are dead: nothing is read from them (what the
// POS sends waits in the kernel) and nothing is sent to them, until the fault ends.
#include <QString>

#include "faults/kinds/kinds.h"

namespace vantor::faults::kinds {
namespace {

class HalfOpenKind final : public Kind {
 public:
  HalfOpenKind() : Kind(FaultKind::HalfOpen, "halfOpen", Target::Channel, Limits::Timed) {}

  bool Mutes(const Fault&) const override { return true; }

  bool Greets(const Fault& f, Link& link) const override {
    link.PauseReading(true);
    link.Report(f, "connection from " + link.Who() + " kept half open: nothing read, nothing sent");
    return true;
  }

  bool Withholds(const Fault& f, Transit& t) const override {
    t.Report(f, QString("%1 to %2 not sent: the connection is half open").arg(t.What(), t.Who()));
    return true;
  }
};

}  // namespace

const Kind& HalfOpen() {
  static const HalfOpenKind kind;
  return kind;
}

}  // namespace vantor::faults::kinds
