// Supervised transactions: the buffered transaction of a fuelling point, locking and
// reading it, releasing the lock, clearing it once paid.
#include "forecourt/fp_record.h"
#include "forecourt/point_states.h"
#include "forecourt/transaction_store.h"
#include "wire/frame_codec.h"
#include "protocol/requests/dispatcher.h"
#include "wire/trans_items.h"

namespace vantor::protocol::requests {
namespace {

using forecourt::TTransRecord;

// The transaction-status notice that locking and unlocking broadcast; the transaction
// number is written into it later.
TData TransStatusNotice(int fpid, std::uint8_t lock) {
  return TData{0x02, 0x96, 0x00, wire::ToBcd(fpid), 0x01, 0x00, 0x00, 0x11, lock, 0x94, 0x00, 0x00, 0x01,
               0x00, 0x00, 0x01};
}

// Appends the entry of one data item: its id and its data bytes.
void AppendItem(TData& body, int id, const TTransRecord& t, int transNo) {
  const std::size_t at = body.size();
  body.resize(at + 1 + static_cast<std::size_t>(wire::TransItemLength(id)), 0x00);
  const int pos = static_cast<int>(at) + 2;  // position (from 1) of the first data byte
  wire::PutBcd(body, pos - 1, 1, id);
  switch (id) {
    case 41: body[at + 1] = 0x10; break;
    case 42: body[at + 1] = 0x14; break;
    case 43:
    case 45:
    case 46: body[at + 1] = 0x01; break;
    case 51: body[at + 1] = wire::ToBcd(t.gradeid); break;
    case 52: wire::PutBcd(body, pos, 2, t.price); break;
    case 53: wire::PutBcd(body, pos, 3, t.Volume); break;
    case 54: wire::PutBcd(body, pos, 3, t.money); break;
    case 56: body[at + 1] = wire::ToBcd(t.OptionNo); break;
    case 61: wire::PutBcdDate(body, pos, t.startdatetime); break;
    case 62: wire::PutBcdTime(body, pos, t.startdatetime); break;
    case 63: wire::PutBcd(body, pos, 2, transNo); break;
    case 73: wire::PutBcdDate(body, pos, t.enddatetime); break;
    case 74: wire::PutBcdTime(body, pos, t.enddatetime); break;
    default: break;  // 47, 71, 72: zeros
  }
}

}  // namespace

void FpTransStatusRequest(const Request& r) {
  const int fpid = r.f.fp;
  const forecourt::TFpRecord* rec = r.srv.forecourt().Find(fpid);
  if (!rec) return;
  TTransRecord t;
  r.srv.forecourt().ReadTransaction(rec->transSeqNo, t);
  TData body{Byte(r.apc),
             0x96,
             Byte(r.subcode),
             wire::ToBcd(fpid),
             0x01,
             0,
             0,
             0x14,
             wire::ToBcd(rec->lockId),
             0x94,
             0,
             0,
             0,
             0,
             0,
             0,
             0x01};
  wire::PutBcd(body, 6, 2, rec->transSeqNo);
  wire::PutBcd(body, 11, 3, t.Volume);
  wire::PutBcd(body, 14, 3, t.money);
  Reply(r, body);
}

void ReadTransRequest(const Request& r) {
  const int fpid = r.f.fp;
  const int t = r.f.trans;
  const int p = r.f.pos;
  auto& fc = r.srv.forecourt();
  forecourt::TFpRecord* rec = fc.Find(fpid);
  if (!rec) return;

  // The lock is taken, and announced, before anything else is read.
  if (p > 0 && t != 0) {
    TData notice = TransStatusNotice(fpid, wire::ToBcd(p));
    rec->lockId = static_cast<std::uint8_t>(p);
    fc.Act(fpid, forecourt::PointEvent::Lock);
    wire::PutBcd(notice, 6, 2, t);
    r.srv.BroadCastAdd(wire::EncodeFrame(notice), false);
  }

  // Ids without data are not answered.
  std::vector<int> items = wire::ReadItemIds(r.p);
  std::erase_if(items, [](int id) { return wire::TransItemLength(id) == 0; });
  TTransRecord rec40;
  fc.ReadTransaction(t, rec40);
  TData body{0x01, 0xAE, 0x00, wire::ToBcd(fpid), 0x00, 0x02, 0x12};
  // The reply answers the items that fit in one frame; the rest are left out.
  for (int id : items) {
    if (body.size() + 1 + static_cast<std::size_t>(wire::TransItemLength(id)) > wire::kMaxBodySize) break;
    AppendItem(body, id, rec40, t);
  }
  Reply(r, body);
}

void UnlockTransRequest(const Request& r) {
  const int fpid = r.f.fp;
  const int p = r.f.pos;
  const int t = r.f.trans;
  auto& fc = r.srv.forecourt();
  forecourt::TFpRecord* rec = fc.Find(fpid);
  if (!rec || static_cast<std::uint8_t>(p) != rec->lockId) return;
  TData notice = TransStatusNotice(fpid, 0x00);
  Reply(r, TData{Byte(r.apc), 0xB0, 0x00, wire::ToBcd(fpid)});
  // This status still shows the releasing POS as the lock holder.
  fc.Act(fpid, forecourt::PointEvent::Unlock);
  wire::PutBcd(notice, 6, 2, t);
  rec->lockId = 0;
  r.srv.BroadCastAdd(wire::EncodeFrame(notice), false);
}

void ClearTransRequest(const Request& r) {
  // The transaction number (bytes 5 and 6) is read, not used.
  const int fpid = r.f.fp;
  const int posid = r.f.pos;
  auto& fc = r.srv.forecourt();
  const forecourt::TFpRecord* rec = fc.Find(fpid);
  if (!rec) return;
  const forecourt::AsController& as = r.srv.asController();
  // A sale locked by one POS (taking payment for it) cannot be cleared by another. A
  // clear that names no POS (byte 4 is 0) is accepted: not every POS sends its id.
  if (!as.clearAnyLock && posid != 0 && rec->lockId != 0 && rec->lockId != static_cast<std::uint8_t>(posid)) {
    RejectReply(r);
    return;
  }
  Reply(r, TData{0x01, 0xB1, 0x00, wire::ToBcd(fpid)});
  // The controller's clear shifts the buffer and leaves freeing it to the authorisation it
  // calls; vantor's frees it and moves the point itself.
  fc.ClearTransaction(fpid, !as.clearAuthorises);
  r.srv.BroadCastAdd(wire::EncodeFrame(TData{0x02, 0x96, 0x00, wire::ToBcd(fpid), 0x00}), false);
  const auto line = static_cast<std::uint8_t>(fpid);
  if (as.clearAuthorises) {
    if (const auto& authorize = r.srv.callbacks().authorize) authorize(line, 0, 0, 0);
  } else if (const auto& cleared = r.srv.callbacks().cleared) {
    cleared(line);
  }
}

}  // namespace vantor::protocol::requests
