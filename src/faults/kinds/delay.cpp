// delay: replies (and broadcasts, when asked) held for `ms`, or for a time drawn for each
// frame from `ms` to `maxMs`. What follows on the connection waits behind them.
#include <QString>
#include <chrono>
#include <random>

#include "faults/kinds/kinds.h"

namespace vantor::faults::kinds {
namespace {

class DelayKind final : public Kind {
 public:
  DelayKind()
      : Kind(FaultKind::Delay, "delay", Target::Channel, Limits::Aimed,
             {WholeMember("ms", &Fault::ms, limits::kFaultDelayMs)},
             {WholeMember("maxMs", &Fault::maxMs, limits::kFaultDelayMs, Written::WhenSet),
              FlagMember("broadcasts", &Fault::broadcasts)}) {}

  std::string Check(const Fault& f, const QJsonObject& given) const override {
    return given.contains("maxMs") && f.maxMs < f.ms ? "maxMs: must not be below ms" : std::string();
  }

  std::string Words(const Fault& f) const override {
    std::string s =
        " " + std::to_string(f.ms) + (f.maxMs > f.ms ? ".." + std::to_string(f.maxMs) : std::string()) + " ms";
    if (f.broadcasts) s += " (broadcasts too)";
    return s;
  }

  bool Shapes(const Fault& f, Transit& t, FramePlan& plan) const override {
    if ((t.broadcast() && !f.broadcasts) || !t.Aimed(f) || !t.Draw(f)) return true;
    const int ms = f.maxMs > f.ms ? std::uniform_int_distribution<int>(f.ms, f.maxMs)(t.random()) : f.ms;
    plan.Delay(std::chrono::milliseconds(ms));
    t.Report(f, QString("%1 to %2 held %3 ms").arg(t.What(), t.Who()).arg(ms));
    return true;
  }
};

}  // namespace

const Kind& Delay() {
  static const DelayKind kind;
  return kind;
}

}  // namespace vantor::faults::kinds
