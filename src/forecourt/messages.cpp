/*
 * Builds each body from a fixed byte list, then appends optional bytes or fills zero placeholders
 * with BCD digits.
 */
#include "forecourt/messages.h"

#include "wire/frame_codec.h"

namespace vantor::forecourt {

using wire::PutBcd;
using wire::ToBcd;

TData FpStatusBody(std::uint8_t apc, int fpid, const TFpRecord& rec, int mode) {
  TData b{apc, 0x95, static_cast<std::uint8_t>(mode), ToBcd(fpid), 0x11, rec.state, rec.substates, ToBcd(rec.lockId)};
  if (mode == 1) b.push_back(ToBcd(rec.gradeid));
  if (mode == 2) b.push_back(0x00);
  return b;
}

TData ConfigBody(int n) {
  TData b{0x02, 0x87, 0x00, 0x01, 0x10, static_cast<std::uint8_t>(n)};
  for (int k = 1; k <= n; ++k) b.push_back(ToBcd(k));
  return b;
}

// PutBcd's positions count from 1: 6, 11 and 14 address the zero placeholders at indexes 5, 10 and
// 13, so moving a field changes both.
TData TransactionBody(int fpid, int transSeqNo, int lockId, std::int32_t volume, std::int32_t money) {
  TData b{0x02, 0x96, 0x00, ToBcd(fpid), 0x01, 0, 0, 0x11, ToBcd(lockId), 0x94, 0, 0, 0, 0, 0, 0};
  PutBcd(b, 6, 2, transSeqNo);
  PutBcd(b, 11, 3, volume);
  PutBcd(b, 14, 3, money);
  return b;
}

}  // namespace vantor::forecourt
