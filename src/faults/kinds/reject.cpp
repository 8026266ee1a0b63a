// reject: a request answered with the rejection reply instead of being handled.
#include "faults/kinds/kinds.h"

namespace vantor::faults::kinds {
namespace {

class RejectKind final : public Kind {
 public:
  RejectKind() : Kind(FaultKind::Reject, "reject", Target::Channel, Limits::Aimed) {}

  bool ActsToward(const Fault&, Toward toward) const override { return toward == Toward::Controller; }

  std::optional<TData> Answers(const Fault& f, Transit& t) const override {
    if (!t.Aimed(f) || !t.Draw(f)) return std::nullopt;
    TData body = t.Rejection();
    t.Report(f, t.Named() + " answered with the rejection reply, not handled");
    return body;
  }
};

}  // namespace

const Kind& Reject() {
  static const RejectKind kind;
  return kind;
}

}  // namespace vantor::faults::kinds
