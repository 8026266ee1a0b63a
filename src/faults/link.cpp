#include "faults/link.h"

#include "faults/fault_registry.h"
#include "protocol/requests/dispatcher.h"
#include "wire/frame_codec.h"

namespace vantor::faults {

bool Link::Draw(const Fault& fault) { return registry().Draw(fault); }

Transit::Transit(Link& link, Toward toward, bool broadcast, std::span<const std::uint8_t> frame,
                 const Decimals& decimals, std::mt19937& random)
    : link_(link),
      toward_(toward),
      broadcast_(broadcast),
      frame_(frame),
      subjectFrame_(frame),
      decimals_(decimals),
      random_(random),
      client_(broadcast ? std::string() : link.Client()) {
  subject_.dir = toward == Toward::Pos ? matching::Dir::Tx : matching::Dir::Rx;
  subject_.broadcast = broadcast;
  subject_.channel = link.channel();
}

void Transit::AimAtRequest(std::span<const std::uint8_t> request) {
  subjectFrame_ = request;
  subject_.dir = matching::Dir::Rx;
  decoded_.reset();
}

QString Transit::What() const {
  if (toward_ == Toward::Controller) return QStringLiteral("request");
  return broadcast_ ? QStringLiteral("broadcast") : QStringLiteral("reply");
}

const wire::DecodedFrame& Transit::Subject() {
  if (!decoded_) {
    decoded_ = wire::DecodeFrame(subjectFrame_, decimals_ ? decimals_() : wire::DecimalPlaces{}, wire::Summary::Left);
    subject_.name = decoded_->name;
    subject_.fp = decoded_->fp;
  }
  return *decoded_;
}

QString Transit::Named() { return QString("%1 from %2").arg(QString::fromStdString(Subject().name), Who()); }

bool Transit::Aimed(const Fault& fault) {
  if (!fault.match) return true;
  const wire::DecodedFrame& d = Subject();
  subject_.client = client_;
  return matching::MatchesFrame(*fault.match, subject_, d);
}

bool Transit::OneIn(const Fault& fault, int every) { return link_.registry().OneIn(fault, every); }

bool Transit::WellFormed() const {
  return frame_.size() >= wire::kFrameOverhead + 6 && wire::FrameFault(frame_) == nullptr;
}

TData Transit::Rejection() const {
  // Body bytes 0, 1 and 2 (APC, code, subcode) by the codec's one rule.
  const auto byte = [this](std::size_t i) {
    return wire::DecodeNibblePair(frame_[wire::kBodyOffset + 2 * i], frame_[wire::kBodyOffset + 2 * i + 1]);
  };
  return protocol::requests::RejectBody(byte(0), byte(1), byte(2));
}

TData& FramePlan::Change() {
  if (!changed_) changed_ = frame_;
  return *changed_;
}

void FramePlan::Pieces(int bytes, Nanos gap) {
  pieceBytes_ = pieceBytes_ > 0 ? std::min(pieceBytes_, bytes) : bytes;
  gap_ = std::max(gap_, gap);
}

TData FramePlan::Take() { return changed_ ? std::move(*changed_) : TData(frame_); }

}  // namespace vantor::faults
