// close: how the connections the emulator closes end (by a disconnect or a cut fault):
// with a reset, or orderly (what is queued goes, then the end of the stream).
#include "faults/kinds/kinds.h"

namespace vantor::faults::kinds {
namespace {

const Choices<CloseHow>& How() {
  static const Choices<CloseHow> choices = {{"reset", CloseHow::Reset}, {"orderly", CloseHow::Orderly}};
  return choices;
}

class CloseKind final : public Kind {
 public:
  CloseKind()
      : Kind(FaultKind::Close, "close", Target::Channel, Limits::Timed, {ChoiceMember("how", &Fault::how, How())}) {}

  std::string Words(const Fault& f) const override { return f.how == CloseHow::Reset ? " with a reset" : " orderly"; }

  bool Closes(const Fault& f, Link& link) const override {
    if (f.how == CloseHow::Reset) {
      link.Report(f, "connection " + link.Who() + " reset");
      link.Reset();
    } else {
      link.Report(f, "connection " + link.Who() + " closed orderly, after what was queued");
      link.CloseOrderly();
    }
    return true;
  }
};

}  // namespace

const Kind& Close() {
  static const CloseKind kind;
  return kind;
}

}  // namespace vantor::faults::kinds
