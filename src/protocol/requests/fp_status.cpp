// Requests that read a fuelling point: status, the fuelling in progress, totals.
#include "forecourt/messages.h"
#include "wire/frame_codec.h"
#include "protocol/requests/dispatcher.h"

namespace vantor::protocol::requests {
namespace {

// The totals replies: a 17-byte head and one 8-byte slot per nozzle that has a grade,
// carrying the volume totals (code 17) or the pump totals (code 18).
void TotalsReply(const Request& r, std::uint8_t replyCode, bool volumeTotals) {
  const int fpid = r.f.fp;
  auto& fc = r.srv.forecourt();
  const forecourt::TFpRecord* rec = fc.Find(fpid);
  if (!rec) return;
  // Byte 16 tells how many slots follow. The loop skips nozzles whose grade is 0, so this count
  // has to leave them out too.
  const int n = fc.GetNozzleCount(fpid);
  TData body(17, 0x00);
  body[0] = Byte(r.apc);
  body[1] = replyCode;
  body[2] = Byte(r.subcode);
  body[3] = wire::ToBcd(fpid);
  body[16] = static_cast<std::uint8_t>(n);
  for (int nozzle = 1; nozzle <= forecourt::kNozzles; ++nozzle) {
    const auto i = static_cast<std::size_t>(nozzle - 1);
    if (rec->nozzleGrades[i] == 0) continue;
    const std::size_t at = body.size();
    body.resize(at + 8, 0x00);
    body[at] = static_cast<std::uint8_t>(nozzle);
    body[at + 1] = rec->nozzleGrades[i];
    const std::uint32_t total = volumeTotals ? rec->volumeTotals[i] : rec->pumpTotals[i];
    // PutBcd counts positions from 1, so at + 3 is index at + 2. For the first slot, at is 17: the
    // total fills bytes 19 to 24 and the next slot begins at 25.
    wire::PutBcd(body, static_cast<int>(at) + 3, 6, static_cast<std::int32_t>(total));
  }
  // These fill bytes 4 to 9 and 10 to 15 of the head, ending just before the count. In the pump
  // totals reply they stay zero.
  if (volumeTotals) {
    wire::PutBcd(body, 5, 6, static_cast<std::int32_t>(fc.GetFpVolumeTotal(fpid)));
    wire::PutBcd(body, 11, 6, static_cast<std::int32_t>(rec->moneyTotal));
  }
  Reply(r, body);
}

}  // namespace

void FpStatusRequest(const Request& r) {
  const int fpid = r.f.fp;
  const forecourt::TFpRecord* rec = r.srv.forecourt().Find(fpid);
  // Subcodes outside 0 to 2 are dropped without a reply, as is a point without a record.
  if (!rec || r.subcode < 0 || r.subcode > 2) return;
  Reply(r, forecourt::FpStatusBody(0x01, fpid, *rec, r.subcode));
}

void FuellingDataRequest(const Request& r) {
  const int fpid = r.f.fp;
  if (!forecourt::FpTable::Valid(fpid)) return;
  // Both start at zero, so the reply still goes out, with zeros, when no callback is set.
  std::int32_t volume = 0, money = 0;
  if (const auto& data = r.srv.callbacks().fuellingdata) data(static_cast<std::uint8_t>(fpid), volume, money);
  TData body{0x01, 0x99, 0x00, wire::ToBcd(fpid), 0, 0, 0, 0, 0, 0};
  // Three BCD bytes hold six digits: volume takes bytes 4 to 6 and money 7 to 9, the end of the
  // ten-byte body.
  wire::PutBcd(body, 5, 3, volume);
  wire::PutBcd(body, 8, 3, money);
  Reply(r, body);
}

void FpTotalsRequest(const Request& r) { TotalsReply(r, 0x91, true); }

void PumpTotalsRequest(const Request& r) { TotalsReply(r, 0x92, false); }

void FpAckRequest(const Request& r) {
  const int fpid = r.f.fp;
  if (!forecourt::FpTable::Valid(fpid)) return;
  Reply(r, TData{0x01, 0xAD, 0x00, wire::ToBcd(fpid)});
}

}  // namespace vantor::protocol::requests
