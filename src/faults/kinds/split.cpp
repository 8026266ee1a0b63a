// split: every frame longer than `bytes` sent in pieces of that size, `gapMs` apart.
#include <QString>
#include <chrono>

#include "faults/kinds/kinds.h"

namespace vantor::faults::kinds {
namespace {

class SplitKind final : public Kind {
 public:
  SplitKind()
      : Kind(FaultKind::Split, "split", Target::Channel, Limits::Aimed,
             {WholeMember("bytes", &Fault::bytes, limits::kFaultPieceBytes),
              WholeMember("gapMs", &Fault::gapMs, limits::kFaultGapMs)}) {}

  std::string Words(const Fault& f) const override {
    return " into " + std::to_string(f.bytes) + "-byte pieces " + std::to_string(f.gapMs) + " ms apart";
  }

  bool Shapes(const Fault& f, Transit& t, FramePlan& plan) const override {
    const std::size_t size = t.frame().size();
    const auto piece = static_cast<std::size_t>(f.bytes);
    if (size <= piece || !t.Aimed(f) || !t.Draw(f)) return true;
    plan.Pieces(f.bytes, std::chrono::milliseconds(f.gapMs));
    t.Report(f, QString("frame to %1 sent in %2 pieces of %3 bytes, %4 ms apart")
                    .arg(t.Who())
                    .arg((size + piece - 1) / piece)
                    .arg(f.bytes)
                    .arg(f.gapMs));
    return true;
  }
};

}  // namespace

const Kind& Split() {
  static const SplitKind kind;
  return kind;
}

}  // namespace vantor::faults::kinds
