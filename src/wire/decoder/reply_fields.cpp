// Replies and unsolicited messages: the code bytes that stand alone (RejectReply, the
// master-reset notice, the configuration message) and the two that replies and
// unsolicited messages share (0x95 fuelling-point status, 0x96 transaction status).
#include "wire/decoder/body_reader.h"
#include "wire/message_codes.h"

namespace vantor::wire::decoder {
namespace {

void Reject(const BodyReader& b, Fields& f) {
  const int code = b.Plain(3);
  const std::string_view name = RequestName(code);
  f.AddText("rejected", (name.empty() ? std::string("unknown") : std::string(name)) + "(" + Fields::Hex2(code) + ")");
  f.AddInt("rejectedSubcode", b.Plain(4));
  f.AddInt("reason", b.Plain(5));
  b.Plain(6);
}

void MasterReset(const BodyReader& b, Fields& f) {
  std::vector<std::uint8_t> data;
  for (std::size_t i = 3; i < 22; ++i) data.push_back(static_cast<std::uint8_t>(b.Plain(i)));
  f.AddText("data", Fields::HexBytes(data));
}

void Config(const BodyReader& b, Fields& f) {
  const int n = b.Plain(5);
  std::vector<FrameField> points;
  points.reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) points.push_back(NumberField("", b.Bcd(static_cast<std::size_t>(6 + k))));
  f.AddInt("fpCount", n);
  f.Add(ListField("fps", std::move(points)));
}

// Status of a fuelling point; the subcode is the layout (1: with the grade).
void FpStatus(const BodyReader& b, Fields& f) {
  f.AddFp(b.Bcd(3));
  f.AddText("state", StateText(b.Plain(5)));
  f.AddText("substates", SubstatesText(b.Plain(6)));
  f.AddInt("lock", b.Bcd(7));
  const int layout = b.Plain(2);
  if (layout == 1) f.AddInt("grade", b.Bcd(8));
  if (layout == 2) b.Plain(8);
}

// Transaction message and the status notices of locking: point, number, lock, volume
// and amount.
void Transaction(const BodyReader& b, Fields& f) {
  f.AddFp(b.Bcd(3));
  f.AddInt("trans", b.BcdNumber(5, 2));
  f.AddInt("lock", b.Bcd(8));
  f.AddVolume("volume", b.BcdNumber(10, 3));
  f.AddAmount("amount", b.BcdNumber(13, 3));
}

void TransStatusReply(const BodyReader& b, Fields& f) {
  Transaction(b, f);
  b.Plain(16);
}

void TransNotice(const BodyReader& b, Fields& f) {
  f.AddFp(b.Bcd(3));
  f.AddInt("trans", b.BcdNumber(5, 2));
  f.AddInt("lock", b.Bcd(8));
}

void ClearNotice(const BodyReader& b, Fields& f) { f.AddFp(b.Bcd(3)); }

// The lock and unlock notices have the layout of the transaction message, with the
// constant 000001 in place of both volume and amount.
bool IsLockNotice(const BodyReader& b) { return b.size() == 16 && b.BcdNumber(10, 3) == 1 && b.BcdNumber(13, 3) == 1; }

}  // namespace

ReplyKind ClassifyReply(const BodyReader& b) {
  const int apc = b.Plain(0);
  const int code = b.Plain(1);
  const bool unsolicited = apc == kUnsolicitedApc;
  switch (code) {
    case kRejectCode: return {"RejectReply", Reject};
    case kMasterResetCode: return {"MasterResetNotice", MasterReset};
    case kConfigCode: return {"ConfigMessage", Config};
    default: break;
  }
  if (code == (static_cast<int>(RequestCode::FpStatusRequest) | kReplyBit))
    return {unsolicited ? "FpStatusMessage" : ReplyName(code & ~kReplyBit), FpStatus};
  if (code == (static_cast<int>(RequestCode::FpTransStatusRequest) | kReplyBit)) {
    if (unsolicited && b.size() == 5) return {"TransClearNotice", ClearNotice};
    if (unsolicited && IsLockNotice(b)) return {"TransStatusNotice", TransNotice};
    if (unsolicited && b.size() == 16) return {"TransactionMessage", Transaction};
    return {ReplyName(code & ~kReplyBit), TransStatusReply};
  }
  const FieldReader reader = ReplyFieldReader(code & ~kReplyBit);
  if (!reader) return {};
  return {ReplyName(code & ~kReplyBit), reader};
}

}  // namespace vantor::wire::decoder
