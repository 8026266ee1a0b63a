#include "support/test_pos.h"

#include <stdexcept>
#include <utility>

#include "support/event_loop.h"
#include "wire/decoder/frame_decoder.h"
#include "wire/frame_codec.h"

namespace vantor::test {
namespace {

int Number(const std::string& text) { return text.empty() ? 0 : std::stoi(text); }

}  // namespace

TestPos::TestPos(std::uint16_t port, const std::string& host, int id, Misstep misstep)
    : client_(std::make_unique<PosClient>(port, host.c_str())), id_(id), misstep_(misstep) {
  client_->SendBody(LogonBody(2, "UNSO_FPSTA_1"));
  // The logon reply, the configuration and a status per point follow; the statuses are
  // served like any other.
  if (!client_->WaitFrames(2)) throw std::runtime_error("the logon was not answered");
  Serve();
}

namespace {

// A decimal text ("20.00") as hundredths in three BCD bytes, as presets carry it.
TData Hundredths(const QString& text) {
  const auto v = static_cast<long long>(text.toDouble() * 100 + 0.5);
  return {wire::ToBcd(static_cast<int>(v / 10000 % 100)), wire::ToBcd(static_cast<int>(v / 100 % 100)),
          wire::ToBcd(static_cast<int>(v % 100))};
}

}  // namespace

bool TestPos::Follow(const QJsonObject& action) {
  if (misstep_ == Misstep::IgnoresPrompts) return true;
  const QString what = action["do"].toString();
  const auto fp = wire::ToBcd(action["fp"].toInt());
  const auto pos = wire::ToBcd(id_);
  TData body;
  if (what == "preset") {
    const bool volume = action.contains("volume");
    body = {0x02, 0x24, 0x01, fp, pos, static_cast<std::uint8_t>(volume ? 1 : 2)};
    const TData v = Hundredths(action[volume ? "volume" : "amount"].toString());
    body.insert(body.end(), v.begin(), v.end());
  } else if (what == "prepay") {
    body = {0x02, 0x25, 0x00, fp, pos, wire::ToBcd(action["grade"].toInt(1))};
    const TData v = Hundredths(action["amount"].toString());
    body.insert(body.end(), v.begin(), v.end());
  } else if (what == "priceChange") {
    // One grade's price, in thousandths as four BCD digits.
    const auto v = static_cast<int>(action["price"].toString().toDouble() * 1000 + 0.5);
    body = {0x02,
            0x0C,
            0x00,
            0x00,
            0x00,
            0x01,
            wire::ToBcd(action["grade"].toInt(1)),
            wire::ToBcd(v / 100 % 100),
            wire::ToBcd(v % 100)};
  } else if (what == "authorize") {
    body = {0x02, 0x24, 0x00, fp, pos};
  } else if (what == "deauthorize") {
    body = {0x02, 0x26, 0x00, fp, pos};
  } else if (what == "emergencyStop") {
    body = {0x02, 0x27, 0x00, fp, pos};
  } else if (what == "emergencyStopRelease") {
    body = {0x02, 0x28, 0x00, fp, pos};
  } else if (what == "hold") {
    // The point's next sale is locked and read, and left unpaid until a "clear".
    held_[action["fp"].toInt()] = true;
    return true;
  } else if (what == "clear") {
    // The point's latest sale, held by this POS or not.
    const int point = action["fp"].toInt();
    held_.erase(point);
    const int trans = lastTrans_[point];
    body = {0x02, 0x31, 0x00, fp, pos, wire::ToBcd(trans / 100 % 100), wire::ToBcd(trans % 100)};
  } else {
    return false;
  }
  client_->SendBody(body);
  return true;
}

void TestPos::Serve() {
  client_->Poll();
  while (client_->pending() > 0) React(client_->NextFrame(0));
}

bool TestPos::ServeUntil(const std::function<bool()>& pred, int timeoutMs) {
  return PumpUntil(
      [&] {
        Serve();
        return pred();
      },
      timeoutMs);
}

void TestPos::React(const TData& frame) {
  const wire::DecodedFrame d = wire::DecodeFrame(frame);
  const auto fp = static_cast<std::uint8_t>(d.fp);
  if (misstep_ == Misstep::Watches) {
    if (d.name == "TransactionMessage") lastTrans_[fp] = Number(d.Field("trans"));
    return;
  }
  if (d.name == "FpStatusMessage") {
    // A point is authorised once as it starts calling: a second status of the same call
    // (a substate changed) is not a new customer.
    const bool calling = d.Field("state") == "Calling(4)";
    const bool wasCalling = std::exchange(calling_[fp], calling);
    if (!calling || wasCalling || misstep_ == Misstep::LeavesCalling) return;
    // Authorised without a preset.
    client_->SendBody(TData{0x02, 0x24, 0x00, wire::ToBcd(fp), wire::ToBcd(id_)});
    ++authorised_;
  } else if (d.name == "TransactionMessage") {
    const int trans = Number(d.Field("trans"));
    lastTrans_[fp] = trans;
    if (misstep_ == Misstep::LeavesSale) return;
    const auto hi = static_cast<std::uint8_t>(trans / 100 % 100);
    const auto lo = static_cast<std::uint8_t>(trans % 100);
    // Locked and read (the reply is answered by nothing), then cleared once paid.
    client_->SendBody(
        TData{0x02, 0x2E, 0x00, wire::ToBcd(fp), wire::ToBcd(hi), wire::ToBcd(lo), wire::ToBcd(id_), 0x00});
    if (misstep_ == Misstep::KeepsLock || held_.count(fp)) return;
    client_->SendBody(TData{0x02, 0x31, 0x00, wire::ToBcd(fp), wire::ToBcd(id_), wire::ToBcd(hi), wire::ToBcd(lo)});
    ++cleared_;
  }
}

}  // namespace vantor::test
