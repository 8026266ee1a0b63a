#include "faults/kinds/enforceable_point.h"

#include <QString>

namespace vantor::faults::kinds {
namespace {

bool IsAuthorisation(std::string_view name) { return name == "AuthorizeRequest" || name == "PrepayRequest"; }

}  // namespace

EnforceablePoint::EnforceablePoint(FaultKind kind, std::string_view name)
    : Kind(kind, name, Target::Point, Limits::Timed, {}, {FlagMember("enforce", &Fault::enforce)}) {}

std::string EnforceablePoint::Words(const Fault& f) const {
  return f.enforce ? " (enforced: refuses authorisation, no fuel flows)" : "";
}

bool EnforceablePoint::WatchesChannels(const Fault& f) const { return f.enforce; }

bool EnforceablePoint::ActsToward(const Fault&, Toward toward) const { return toward == Toward::Controller; }

std::optional<TData> EnforceablePoint::Answers(const Fault& f, Transit& t) const {
  if (!f.enforce || !IsAuthorisation(t.Subject().name) || t.Subject().fp != f.fp) return std::nullopt;
  t.Report(f, t.Named() + " refused with the rejection reply: the point is " +
                  QString::fromUtf8(name().data(), static_cast<qsizetype>(name().size())));
  return t.Rejection();
}

}  // namespace vantor::faults::kinds
