// disconnect: the connections it names are closed, at once ("now") or each on its next
// request, which is then not handled ("next"). It acts once and is done.
#include "faults/kinds/kinds.h"

namespace vantor::faults::kinds {
namespace {

const Choices<DisconnectWhen>& When() {
  static const Choices<DisconnectWhen> choices = {{"now", DisconnectWhen::Now}, {"next", DisconnectWhen::Next}};
  return choices;
}

class DisconnectKind final : public Kind {
 public:
  DisconnectKind()
      : Kind(FaultKind::Disconnect, "disconnect", Target::Channel, Limits::Aimed,
             {ChoiceMember("when", &Fault::when, When())}) {}

  std::string Words(const Fault& f) const override {
    return f.when == DisconnectWhen::Now ? " now" : " after the next request";
  }

  bool ActsAtOnce(const Fault& f) const override { return f.when == DisconnectWhen::Now; }

  void ActNow(const Fault& f, Link& link) const override {
    link.Report(f, "connection " + link.Who() + " closed");
    link.Close();
  }

  bool ActsToward(const Fault&, Toward toward) const override { return toward == Toward::Controller; }

  bool HangsUp(const Fault& f, Transit& t) const override {
    if (f.when != DisconnectWhen::Next || !t.Aimed(f) || !t.Draw(f)) return false;
    t.Report(f, "connection " + t.Who() + " closed on its request");
    return true;
  }
};

}  // namespace

const Kind& Disconnect() {
  static const DisconnectKind kind;
  return kind;
}

}  // namespace vantor::faults::kinds
