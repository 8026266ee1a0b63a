// bandwidth: frames trickle out, never faster than `bytesPerS`: in pieces of a tenth of
// the rate, each as long after the one before as the rate allows (rounded up).
#include <QString>
#include <algorithm>
#include <chrono>

#include "faults/kinds/kinds.h"

namespace vantor::faults::kinds {
namespace {

class BandwidthKind final : public Kind {
 public:
  BandwidthKind()
      : Kind(FaultKind::Bandwidth, "bandwidth", Target::Channel, Limits::Timed,
             {WholeMember("bytesPerS", &Fault::bytesPerS, limits::kFaultBytesPerS)}) {}

  std::string Words(const Fault& f) const override { return " " + std::to_string(f.bytesPerS) + " bytes/s"; }

  bool Shapes(const Fault& f, Transit& t, FramePlan& plan) const override {
    const int own = std::max(1, f.bytesPerS / 10);
    const int piece = plan.pieceBytes() > 0 ? std::min(plan.pieceBytes(), own) : own;
    const long long perPiece = (1'000'000'000LL * piece + f.bytesPerS - 1) / f.bytesPerS;
    plan.Pieces(piece, std::chrono::nanoseconds(perPiece));
    t.Report(f, QString("%1 of %2 bytes to %3 trickled at %4 bytes/s")
                    .arg(t.What())
                    .arg(t.frame().size())
                    .arg(t.Who())
                    .arg(f.bytesPerS));
    return true;
  }
};

}  // namespace

const Kind& Bandwidth() {
  static const BandwidthKind kind;
  return kind;
}

}  // namespace vantor::faults::kinds
