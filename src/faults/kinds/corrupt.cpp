// corrupt: one frame in `every` leaves with a wrong checksum, or a length field that
// claims one byte more than the body has; the body itself is intact.
#include <QString>

#include "faults/kinds/kinds.h"
#include "wire/frame_codec.h"

namespace vantor::faults::kinds {
namespace {

const Choices<CorruptField>& What() {
  static const Choices<CorruptField> choices = {{"checksum", CorruptField::Checksum}, {"length", CorruptField::Length}};
  return choices;
}

// The checksum field gets every bit of its value flipped.
void CorruptChecksum(TData& frame) {
  if (frame.size() < wire::kFrameOverhead) return;
  const int value = wire::DecodeNibblePair(frame[wire::kChecksumOffset], frame[wire::kChecksumOffset + 1]);
  if (value >= 0) wire::PutNibblePair(frame, wire::kChecksumOffset, static_cast<std::uint8_t>(value ^ 0xFF));
}

// The length field claims one byte more than the body has.
void CorruptLength(TData& frame) {
  if (frame.size() < wire::kFrameOverhead) return;
  const auto body = static_cast<std::uint16_t>((frame.size() - wire::kFrameOverhead) / 2);
  wire::PutLengthField(frame, wire::kLengthOffset, static_cast<std::uint16_t>(body + 1));
}

class CorruptKind final : public Kind {
 public:
  CorruptKind()
      : Kind(FaultKind::Corrupt, "corrupt", Target::Channel, Limits::Aimed, {EveryMember()},
             {ChoiceMember("what", &Fault::what, What())}) {}

  std::string Words(const Fault& f) const override {
    return " " + std::string(NameOf(What(), f.what)) + " of one frame in " + std::to_string(f.every);
  }

  bool Shapes(const Fault& f, Transit& t, FramePlan& plan) const override {
    if (!t.Aimed(f) || !t.OneIn(f, f.every) || !t.Draw(f)) return true;
    TData& out = plan.Change();
    const bool checksum = f.what == CorruptField::Checksum;
    if (checksum)
      CorruptChecksum(out);
    else
      CorruptLength(out);
    t.Report(f, QString("%1 of the frame to %2 made wrong: %3")
                    .arg(checksum ? "checksum" : "length field", t.Who(), QString::fromStdString(wire::HexDump(out))));
    return true;
  }
};

}  // namespace

const Kind& Corrupt() {
  static const CorruptKind kind;
  return kind;
}

}  // namespace vantor::faults::kinds
