// cut: a connection is closed once `bytes` have been sent on it since the fault came,
// in the middle of a frame if that is where the count ends. Each connection counts from
// its own start.
#include <QString>
#include <algorithm>

#include "faults/kinds/kinds.h"

namespace vantor::faults::kinds {
namespace {

class CutKind final : public Kind {
 public:
  CutKind()
      : Kind(FaultKind::Cut, "cut", Target::Channel, Limits::Counted,
             {WholeMember("bytes", &Fault::bytes, limits::kFaultCutBytes)}) {}

  std::string Words(const Fault& f) const override { return " after " + std::to_string(f.bytes) + " bytes"; }

  void Meters(const Fault& f, Link& link, Budget& budget) const override {
    long long& sent = link.Tally(f);
    const long long room = std::max(0LL, static_cast<long long>(f.bytes) - sent);
    if (static_cast<long long>(budget.size) >= room && !budget.cutBy && link.Draw(f)) {
      budget.allowed = static_cast<std::size_t>(room);
      budget.cutBy = &f;
    }
    sent += static_cast<long long>(std::min(budget.size, budget.allowed));
  }

  void CutOff(const Fault& f, Link& link, const Budget& budget) const override {
    link.ForgetTally(f);
    link.Report(f, QString("connection %1 cut after %2 bytes%3")
                       .arg(link.Who())
                       .arg(f.bytes)
                       .arg(budget.allowed < budget.size
                                ? QString(", %1 bytes into a frame piece of %2").arg(budget.allowed).arg(budget.size)
                                : QString()));
    link.CloseOnceSent();
  }
};

}  // namespace

const Kind& Cut() {
  static const CutKind kind;
  return kind;
}

}  // namespace vantor::faults::kinds
