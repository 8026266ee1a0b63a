// priceMismatch: the point books its sales at a price `delta` off the one the POS set
// (the simulator carries it out).
#include <QString>
#include <cmath>

#include "faults/kinds/kinds.h"

namespace vantor::faults::kinds {
namespace {

// A price difference other than 0, from -9.999 to 9.999, at most three decimals.
Member DeltaMember() {
  return {"delta",
          [](const QJsonValue& v, Fault& f) -> std::string {
            const double d = v.isDouble() ? v.toDouble() * 1000 : 0;
            if (!std::isfinite(d) || d != std::round(d) || d == 0 || std::fabs(d) > 9999)
              return "delta: must be a price difference other than 0, from -9.999 to 9.999 with at most three decimals";
            f.deltaMilli = static_cast<int>(d);
            return {};
          },
          [](const Fault& f, QJsonObject& o) { o["delta"] = f.deltaMilli / 1000.0; }};
}

class PriceMismatchKind final : public Kind {
 public:
  PriceMismatchKind()
      : Kind(FaultKind::PriceMismatch, "priceMismatch", Target::Point, Limits::Timed, {DeltaMember()}) {}

  std::string Words(const Fault& f) const override {
    return " price off by " + QString::number(f.deltaMilli / 1000.0, 'f', 3).toStdString();
  }
};

}  // namespace

const Kind& PriceMismatch() {
  static const PriceMismatchKind kind;
  return kind;
}

}  // namespace vantor::faults::kinds
