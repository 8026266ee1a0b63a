#pragma once
// Bodies of the unsolicited forecourt messages: fuelling-point status (0x95),
// configuration (0x87) and transaction (0x96). Pure functions; the caller encodes and
// sends them.
#include <cstdint>

#include "common/types.h"
#include "forecourt/fp_record.h"
#include "forecourt/transaction_store.h"

namespace vantor::forecourt {

// Status of a fuelling point in the layout of `mode` (0: 8 bytes; 1: with the grade id;
// 2: with 0x00). Byte 0 is `apc` (0x02 for unsolicited messages) and byte 2 the mode.
TData FpStatusBody(std::uint8_t apc, int fpid, const TFpRecord& rec, int mode);

// The configuration message for n fuelling points: 02 87 00 01 10 n BCD(1)..BCD(n).
TData ConfigBody(int n);

// The transaction message of a buffered transaction: 02 96 00 BCD(fpid) 01, the
// transaction number (4 BCD digits), 11, BCD(lockId), 94, volume and money (6 BCD
// digits each).
TData TransactionBody(int fpid, int transSeqNo, int lockId, std::int32_t volume, std::int32_t money);

}  // namespace vantor::forecourt
