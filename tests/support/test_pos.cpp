#include "support/test_pos.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <utility>

#include "support/event_loop.h"
#include "wire/decoder/frame_decoder.h"
#include "wire/frame_codec.h"
#include "wire/trans_items.h"

namespace vantor::test {
namespace {

int Number(const std::string& text) { return text.empty() ? 0 : std::stoi(text); }

// n BCD bytes from `at` (those the body has), most significant first.
long long BcdNumber(const TData& body, std::size_t at, std::size_t n) {
  if (at >= body.size()) return 0;
  return wire::BcdNumber(std::span<const std::uint8_t>(body).subspan(at, std::min(n, body.size() - at)));
}

// A body with a number (that n BCD bytes hold) appended as n BCD bytes, most
// significant first.
TData WithBcd(TData body, long long v, int n) {
  const auto at = static_cast<int>(body.size());
  body.resize(body.size() + static_cast<std::size_t>(n));
  wire::PutBcd(body, at + 1, n, static_cast<std::int32_t>(v));
  return body;
}

// The controller keeps a preset as a 16-bit number of the smallest units; a price change
// carries a price as two BCD bytes.
constexpr long long kMaxPreset = 65535;
constexpr long long kMaxPrice = 9999;

// The data items a sale is read with: its volume, its amount and its number.
const TData kSaleItems{0x53, 0x54, 0x63};

}  // namespace

TestPos::TestPos(std::uint16_t port, const std::string& host, int id, Misstep misstep, const std::string& logonText)
    : port_(port), host_(host), id_(id), misstep_(misstep), logonText_(logonText) {
  Connect();
}

void TestPos::Connect() {
  client_ = std::make_unique<PosClient>(port_, host_.c_str());
  LogOn(logonText_);
  // The logon reply; with APC byte 2 the configuration and a status per point follow, and
  // are served like any other frame.
  if (!client_->WaitFrames(1)) {
    client_->Close();
    throw std::runtime_error("the logon was not answered");
  }
  // The prices it shows, as the controller has them now: asked before anything the logon
  // brought is served, so that its requests come in one order however soon a scenario
  // acts on the point.
  SendNow(TData{0x02, 0x0D, 0x00});
  Serve();
}

void TestPos::Reconnect() {
  // What was on its way on the old link is lost with it; what the logon tells is new.
  client_->Close();
  waiting_.clear();
  timeouts_ = 0;
  later_.clear();
  calling_.clear();
  reading_.clear();
  askedState_.clear();
  askedBuffer_.clear();
  clearing_.clear();
  refusals_.clear();
  clearOnFuellingData_.clear();
  Connect();
}

void TestPos::LogOn(const std::string& text) {
  client_->SendBody(LogonBody(misstep_ == Misstep::LogsOnWithChannel1 ? 1 : 2, text));
}

std::optional<long long> TestPos::Units(const QString& text, int places) {
  const QStringList parts = text.split('.');
  if (parts.size() > 2 || parts[0].isEmpty()) return std::nullopt;
  QString frac = parts.size() == 2 ? parts[1] : QString();
  while (frac.size() > places && frac.endsWith('0')) frac.chop(1);
  if (frac.size() > places) return std::nullopt;
  frac = frac.leftJustified(places, '0');
  bool ok = false;
  const long long v = (parts[0] + frac).toLongLong(&ok);
  return ok ? std::optional<long long>(v) : std::nullopt;
}

QString TestPos::Decimal(long long units, int places) {
  QString digits = QString::number(units).rightJustified(places + 1, '0');
  if (places == 0) return digits;
  return digits.left(digits.size() - places) + "." + digits.right(places);
}

void TestPos::Send(TData body, bool acting) {
  if (acting && misstep_ == Misstep::Slow) {
    later_.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(kSlowPosMs), std::move(body));
    return;
  }
  SendNow(body);
}

void TestPos::SendNow(const TData& body) {
  if (!client_->connected()) return;
  client_->SendBody(body);
  // What the controller answers is waited for: every request but the logon (which the
  // connection waits for itself), an unlock (answered only when this POS holds the lock)
  // and a request for a point the logon did not tell of (never answered).
  if (body.size() < 2 || body[1] == 0x01 || body[1] == 0x30) return;
  if (body[1] >= 0x11 && body.size() > 3 && wire::FromBcd(body[3]) > 0 && !points_.count(wire::FromBcd(body[3])))
    return;
  waiting_.push_back({body, std::chrono::steady_clock::now() + std::chrono::milliseconds(kPosPatienceMs)});
}

bool TestPos::ClearsAfterReading(int fp) const {
  return misstep_ != Misstep::Watches && misstep_ != Misstep::KeepsLock && misstep_ != Misstep::LeavesSale &&
         misstep_ != Misstep::BooksLiveFigures && !held_.count(fp);
}

void TestPos::Answered(const TData& body) {
  // A rejection names the request it refuses; a reply carries its code + 0x80.
  const bool refused = body[1] == 0x80;
  const int code = refused ? (body.size() > 3 ? body[3] : -1) : body[1] & 0x7F;
  const auto it =
      std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.request[1] == code; });
  // An answer to nothing it waits for: a duplicate, or one that came after its follow-up.
  if (it == waiting_.end()) return;
  const TData request = it->request;
  waiting_.erase(it);
  timeouts_ = 0;
  const int fp = request.size() > 3 ? wire::FromBcd(request[3]) : 0;
  if (code == 0x31) clearing_.erase(fp);
  if (refused) Refused(request);
}

void TestPos::Refused(const TData& request) {
  const int fp = request.size() > 3 ? wire::FromBcd(request[3]) : 0;
  const auto now = std::chrono::steady_clock::now();
  constexpr int kMaxRefusals = 3;
  constexpr auto kPause = std::chrono::milliseconds(250);
  if ((request[1] == 0x24 || request[1] == 0x25) && calling_[fp] && refusals_[fp] < kMaxRefusals) {
    // The point still calls: the authorisation is asked again after a pause.
    ++refusals_[fp];
    later_.emplace_back(now + kPause, request);
  } else if (request[1] == 0x31 && request.size() > 6) {
    const int trans = wire::FromBcd(request[5]) * 100 + wire::FromBcd(request[6]);
    // A sale it read itself, which nobody else may hold: what became of it is asked.
    if (ownReads_.count({fp, trans}) && refusals_[fp] < kMaxRefusals) {
      ++refusals_[fp];
      askedBuffer_[fp] = trans;
      SendNow(TData{0x02, 0x16, 0x00, wire::ToBcd(fp)});
    }
  }
}

void TestPos::Resync(const TData& request) {
  const int fp = request.size() > 3 ? wire::FromBcd(request[3]) : 0;
  switch (request[1]) {
    case 0x24:
    case 0x25:
      // Carried out or not? The point's state says: authorised again only while it calls.
      askedState_[fp] = request;
      SendNow(TData{0x02, 0x15, 0x00, wire::ToBcd(fp)});
      return;
    case 0x31:
      // Cleared or not? The buffered sale says: cleared again only while it is there.
      askedBuffer_[fp] = request.size() > 6 ? wire::FromBcd(request[5]) * 100 + wire::FromBcd(request[6]) : 0;
      SendNow(TData{0x02, 0x16, 0x00, wire::ToBcd(fp)});
      return;
    default: SendNow(request); return;
  }
}

void TestPos::FollowUp() {
  if (misstep_ == Misstep::NeverRetries || !client_->connected()) return;
  const auto now = std::chrono::steady_clock::now();
  std::vector<TData> late;
  while (!waiting_.empty() && waiting_.front().due <= now) {
    late.push_back(waiting_.front().request);
    waiting_.pop_front();
  }
  if (late.empty()) return;
  if (timeouts_ > 0) {
    // Its follow-ups went unanswered too: the link is dead, and is given up.
    client_->Close();
    return;
  }
  timeouts_ = 1;
  for (const TData& request : late) Resync(request);
}

void TestPos::Clear(int fp, int trans) {
  const TData body{
      0x02, 0x31, 0x00, wire::ToBcd(fp), wire::ToBcd(id_), wire::ToBcd(trans / 100 % 100), wire::ToBcd(trans % 100)};
  Send(body);
  clearing_[fp] = trans;
  ++cleared_;
  // The same sale cleared again, as a POS that clears on payment and once more when the
  // point goes back to Idle does.
  if (misstep_ == Misstep::ClearsTwice) Send(body);
}

bool TestPos::Follow(const QJsonObject& action) {
  if (misstep_ == Misstep::IgnoresPrompts) return true;
  const QString what = action["do"].toString();
  const int point = action["fp"].toInt();
  const auto fp = wire::ToBcd(point);
  const auto pos = wire::ToBcd(id_);
  const auto simple = [&](std::uint8_t code) { Send(TData{0x02, code, 0x00, fp, pos}, true); };
  if (what == "preset") {
    const bool volume = action.contains("volume");
    const auto v = Units(action[volume ? "volume" : "amount"].toString(), volume ? volumeDp_ : amountDp_);
    // A preset the controller's field cannot hold is refused, not sent cut short.
    if (!v || *v < 0 || *v > kMaxPreset) return true;
    Send(WithBcd(TData{0x02, 0x24, 0x01, fp, pos, static_cast<std::uint8_t>(volume ? 1 : 2)}, *v, 3), true);
  } else if (what == "prepay") {
    const auto v = Units(action["amount"].toString(), amountDp_);
    if (!v || *v < 0 || *v > kMaxPreset) return true;
    Send(WithBcd(TData{0x02, 0x25, 0x00, fp, pos, wire::ToBcd(action["grade"].toInt(1))}, *v, 3), true);
  } else if (what == "priceChange") {
    const auto v = Units(action["price"].toString(), priceDp_);
    if (!v || *v < 0 || *v > kMaxPrice) return false;
    priceSent_ = {action["grade"].toInt(1), *v};
    Send(WithBcd(TData{0x02, 0x0C, 0x00, 0x00, 0x00, 0x01, wire::ToBcd(action["grade"].toInt(1))}, *v, 2), true);
  } else if (what == "authorize") {
    simple(0x24);
  } else if (what == "deauthorize") {
    simple(0x26);
  } else if (what == "emergencyStop") {
    simple(0x27);
  } else if (what == "emergencyStopRelease") {
    simple(0x28);
  } else if (what == "open") {
    Send(TData{0x02, 0x22, 0x00, fp, 0x00}, true);
  } else if (what == "close") {
    Send(TData{0x02, 0x23, 0x00, fp}, true);
  } else if (what == "hold") {
    // The point's sale is locked and read, and left unpaid until a "clear".
    held_[point] = true;
  } else if (what == "clear") {
    // The point's latest sale (or the one named), held by this POS or not.
    held_.erase(point);
    const int trans = action.contains("sale") ? action["sale"].toInt() : lastTrans_[point];
    if (misstep_ == Misstep::BooksLiveFigures) {
      clearOnFuellingData_[point] = trans;
      Send(TData{0x02, 0x19, 0x00, fp}, true);
    } else {
      Clear(point, trans);
    }
  } else if (what == "read" || what == "unlock") {
    const int trans = action.contains("sale") ? action["sale"].toInt() : lastTrans_[point];
    const auto hi = wire::ToBcd(trans / 100 % 100), lo = wire::ToBcd(trans % 100);
    if (what == "unlock") {
      Send(TData{0x02, 0x30, 0x00, fp, pos, hi, lo}, true);
    } else {
      TData body{0x02, 0x2E, 0x00, fp, hi, lo, pos, 0x00};
      body.insert(body.end(), kSaleItems.begin(), kSaleItems.end());
      Send(body, true);
    }
  } else if (what == "logon") {
    LogOn(action.contains("text") ? action["text"].toString().toStdString() : "UNSO_FPSTA_1");
  } else if (what == "totals" || what == "pumpTotals" || what == "fuellingData" || what == "transStatus") {
    const std::uint8_t code = what == "totals"         ? 0x11
                              : what == "pumpTotals"   ? 0x12
                              : what == "fuellingData" ? 0x19
                                                       : 0x16;
    Send(TData{0x02, code, 0x00, fp}, true);
  } else if (what == "decimals") {
    volumeDp_ = action["volume"].toInt(volumeDp_);
    amountDp_ = action["amount"].toInt(amountDp_);
    priceDp_ = action["price"].toInt(priceDp_);
  } else {
    return false;
  }
  return true;
}

std::optional<QString> TestPos::Answer(const QJsonObject& ask) const {
  const QString what = ask["what"].toString();
  const int fp = ask["fp"].toInt();
  if (what == "amount" || what == "volume") {
    const auto last = lastTrans_.find(fp);
    const int sale = ask.contains("sale") ? ask["sale"].toInt() : last != lastTrans_.end() ? last->second : 0;
    const auto it = booked_.find({fp, sale});
    if (it == booked_.end()) return std::nullopt;
    return what == "amount" ? Decimal(it->second.money, amountDp_) : Decimal(it->second.volume, volumeDp_);
  }
  if (what == "sale") {
    const auto it = lastTrans_.find(fp);
    return it == lastTrans_.end() ? std::nullopt : std::optional<QString>(QString::number(it->second));
  }
  if (what == "price") {
    const auto it = prices_.find(ask["grade"].toInt());
    return it == prices_.end() ? std::nullopt : std::optional<QString>(Decimal(it->second, priceDp_));
  }
  if (what == "volumeTotal" || what == "moneyTotal") {
    const auto it = totals_.find(fp);
    if (it == totals_.end()) return std::nullopt;
    return what == "moneyTotal" ? Decimal(it->second.money, amountDp_) : Decimal(it->second.volume, volumeDp_);
  }
  return std::nullopt;
}

void TestPos::Serve() {
  client_->Poll();
  while (client_->pending() > 0) React(client_->NextFrame(0));
  const auto now = std::chrono::steady_clock::now();
  while (!later_.empty() && later_.front().first <= now) {
    const TData body = std::move(later_.front().second);
    later_.pop_front();
    SendNow(body);
  }
  // Answers that arrived were taken in first: only what is still unanswered is late.
  FollowUp();
}

bool TestPos::ServeUntil(const std::function<bool()>& pred, int timeoutMs) {
  return PumpUntil(
      [&] {
        Serve();
        return pred();
      },
      timeoutMs);
}

void TestPos::OnSaleRead(const TData& body) {
  // The head 01 AE 00 fp 00 02 12, then each item's id and its data.
  const int fp = wire::FromBcd(body[3]);
  Booked b;
  // Its own read of a sale just finished is followed by the clear; one a prompt asked for
  // is not.
  const bool own = reading_.count(fp) > 0;
  int trans = own ? reading_[fp] : 0;
  for (std::size_t at = 7; at < body.size();) {
    const int item = wire::FromBcd(body[at]);
    const auto length = static_cast<std::size_t>(wire::TransItemLength(item));
    if (length == 0) break;
    if (item == 53) b.volume = BcdNumber(body, at + 1, 3);
    if (item == 54) b.money = BcdNumber(body, at + 1, 3);
    if (item == 63) trans = static_cast<int>(BcdNumber(body, at + 1, 2));
    at += 1 + length;
  }
  reading_.erase(fp);
  if (trans == 0) return;
  // A POS that books the live figures takes them when it clears, not from the sale.
  if (misstep_ != Misstep::BooksLiveFigures) booked_[{fp, trans}] = b;
  if (own) ownReads_.insert({fp, trans});
  if (!own || misstep_ == Misstep::Watches || misstep_ == Misstep::KeepsLock || held_.count(fp)) return;
  if (misstep_ == Misstep::BooksLiveFigures) {
    clearOnFuellingData_[fp] = trans;
    Send(TData{0x02, 0x19, 0x00, wire::ToBcd(fp)});
    return;
  }
  Clear(fp, trans);
}

void TestPos::React(const TData& frame) {
  // A frame spoilt on the way (a wrong checksum or length) is no frame.
  const wire::DecodedFrame d = wire::DecodeFrame(frame);
  using V = wire::FrameVerdict;
  if (d.verdict == V::BadChecksum || d.verdict == V::BadLength || d.verdict == V::Malformed) return;
  const TData body = DecodeBody(frame);
  if (body.size() < 2) return;
  if (d.name.size() > 5 && d.name.compare(d.name.size() - 5, 5, "Reply") == 0) Answered(body);
  const int fp = body.size() > 3 ? wire::FromBcd(body[3]) : 0;
  const bool unsolicited = body[0] == 0x02;
  switch (body[1]) {
    case 0x8D: {  // the grade prices: 01 8D 00 01 01 g 01, the ids, then a price each
      if (misstep_ == Misstep::ShowsOldPrices && !prices_.empty()) return;
      const std::size_t g = body.size() > 5 ? body[5] : 0;
      for (std::size_t i = 0; i < g && 7 + g + 2 * i + 1 < body.size(); ++i)
        prices_[body[7 + i]] = BcdNumber(body, 7 + g + 2 * i, 2);
      return;
    }
    case 0x8C:  // a price change taken: shown at once, and the prices read again
      if (misstep_ == Misstep::ShowsOldPrices) return;
      if (priceSent_.first != 0) prices_[priceSent_.first] = priceSent_.second;
      SendNow(TData{0x02, 0x0D, 0x00});
      return;
    case 0xAE: OnSaleRead(body); return;
    case 0x99: {  // the fuelling data: the live volume and amount of the point
      live_[fp] = Booked{BcdNumber(body, 4, 3), BcdNumber(body, 7, 3)};
      if (const auto it = clearOnFuellingData_.find(fp); it != clearOnFuellingData_.end()) {
        booked_[{fp, it->second}] = live_[fp];
        Clear(fp, it->second);
        clearOnFuellingData_.erase(it);
      }
      return;
    }
    case 0x91:  // the point's totals: volume and money as 12 digits each
      totals_[fp] = Booked{BcdNumber(body, 4, 6), BcdNumber(body, 10, 6)};
      return;
    default: break;
  }
  if (body[1] == 0x96 && body.size() == 17) {  // the buffered sale of a point: read too
    const int trans = static_cast<int>(BcdNumber(body, 5, 2));
    if (trans != 0) booked_[{fp, trans}] = Booked{BcdNumber(body, 10, 3), BcdNumber(body, 13, 3)};
    // A clear that went unanswered (or was refused): still buffered, it is cleared again.
    if (const auto asked = askedBuffer_.find(fp); asked != askedBuffer_.end()) {
      const int clearing = asked->second;
      askedBuffer_.erase(asked);
      if (clearing != 0 && clearing == trans) Clear(fp, trans);
    }
    return;
  }
  if (d.name == "FpStatusReply") {
    // An authorisation that went unanswered: asked again while the point still calls.
    if (const auto asked = askedState_.find(fp); asked != askedState_.end()) {
      const TData request = asked->second;
      askedState_.erase(asked);
      if (d.Field("state") == "Calling(4)") SendNow(request);
    }
    return;
  }
  if (!unsolicited) return;
  if (d.name == "TransactionMessage") {
    const int trans = Number(d.Field("trans"));
    // Told again (a logon on the broadcast channel tells every buffered sale): known already.
    if (lastTrans_[fp] == trans && reading_.count(fp)) return;
    if (lastTrans_[fp] == trans && booked_.count({fp, trans})) {
      // Read by this POS and still buffered, with no clear on its way (one lost with a
      // link): it is cleared now.
      if (ownReads_.count({fp, trans}) && ClearsAfterReading(fp) && !clearing_.count(fp)) Clear(fp, trans);
      return;
    }
    lastTrans_[fp] = trans;
    if (misstep_ == Misstep::Watches || misstep_ == Misstep::LeavesSale) return;
    if (misstep_ == Misstep::ClearsUnread) {
      Clear(fp, trans);
      return;
    }
    // Locked and read: the reply books it, and the clear follows once it is paid.
    reading_[fp] = trans;
    TData read{
        0x02, 0x2E, 0x00, wire::ToBcd(fp), wire::ToBcd(trans / 100 % 100), wire::ToBcd(trans % 100), wire::ToBcd(id_),
        0x00};
    read.insert(read.end(), kSaleItems.begin(), kSaleItems.end());
    Send(read);
    return;
  }
  if (d.name == "FpStatusMessage") points_.insert(fp);
  if (d.name == "FpStatusMessage" && misstep_ != Misstep::Watches) {
    // A point is authorised once as it starts calling: a second status of the same call
    // (a substate changed) is not a new customer.
    const bool calling = d.Field("state") == "Calling(4)";
    const bool wasCalling = std::exchange(calling_[fp], calling);
    if (!calling) refusals_.erase(fp);
    if (!calling || wasCalling || misstep_ == Misstep::LeavesCalling) return;
    // Authorised without a preset.
    Send(TData{0x02, 0x24, 0x00, wire::ToBcd(fp), wire::ToBcd(id_)}, true);
    ++authorised_;
  }
}

}  // namespace vantor::test
