/*
 * Turns a fuelling point's record into its 68-byte image and back, field by field at fixed
 * offsets, so the struct's padding never reaches the file. Encoding and decoding mirror each
 * other: an offset changed in one must change in the other, and files already saved would then be
 * misread.
 */
#include "forecourt/fp_record.h"

#include "common/file_io.h"

namespace vantor::forecourt {

namespace {

// Names of the main states by code; codes without a state have none.
constexpr const char* kStateNames[] = {
    "Unconfigured",   "Closed", "Idle",     nullptr,          "Calling", "PreAuthorized", "Starting",
    "StartingPaused", nullptr,  "Fuelling", "FuellingPaused", nullptr,   "Unavailable",   "UnavailableCalling",
};

}  // namespace

const char* StateName(std::uint8_t state) {
  // The range test must come before the indexing: codes 14 and up lie past the table, while 3, 8
  // and 11 hold null.
  return state < std::size(kStateNames) && kStateNames[state] ? kStateNames[state] : "Unknown";
}

TFpRecord DefaultFpRecord() { return TFpRecord{fpsIdle, 0x52}; }

void EncodeFpRecord(const TFpRecord& r, std::span<std::uint8_t, kFpRecordSize> out) {
  std::uint8_t* p = out.data();
  p[0] = r.state;
  p[1] = r.substates;
  p[2] = r.lockId;
  p[3] = r.reserved3;
  PutLE16(p + 4, r.transSeqNo);
  PutLE16(p + 6, r.prevTransSeqNo);
  PutLE16(p + 8, r.olderTransSeqNo);
  PutLE16(p + 10, r.reserved10);
  // Nozzle 3 (n = 2) has its volume total at byte 20, its pump total at 40 and its grade at 54.
  for (int n = 0; n < kNozzles; ++n) {
    PutLE32(p + 12 + 4 * n, r.volumeTotals[static_cast<std::size_t>(n)]);
    PutLE32(p + 32 + 4 * n, r.pumpTotals[static_cast<std::size_t>(n)]);
    p[52 + n] = r.nozzleGrades[static_cast<std::size_t>(n)];
  }
  // Reserved bytes are carried both ways, so loading and saving preserves them.
  for (int k = 0; k < 3; ++k) p[57 + k] = r.reserved57[static_cast<std::size_t>(k)];
  PutLE32(p + 60, r.moneyTotal);
  p[64] = r.reserved64;
  p[65] = r.gradeid;
  PutLE16(p + 66, r.reserved66);
}

TFpRecord DecodeFpRecord(std::span<const std::uint8_t, kFpRecordSize> in) {
  const std::uint8_t* p = in.data();
  // Fills the first four members by declaration order; reordering them in the struct would
  // misplace these bytes.
  TFpRecord r{p[0], p[1], p[2], p[3]};
  r.transSeqNo = GetLE16(p + 4);
  r.prevTransSeqNo = GetLE16(p + 6);
  r.olderTransSeqNo = GetLE16(p + 8);
  r.reserved10 = GetLE16(p + 10);
  for (int n = 0; n < kNozzles; ++n) {
    r.volumeTotals[static_cast<std::size_t>(n)] = GetLE32(p + 12 + 4 * n);
    r.pumpTotals[static_cast<std::size_t>(n)] = GetLE32(p + 32 + 4 * n);
    r.nozzleGrades[static_cast<std::size_t>(n)] = p[52 + n];
  }
  for (int k = 0; k < 3; ++k) r.reserved57[static_cast<std::size_t>(k)] = p[57 + k];
  r.moneyTotal = GetLE32(p + 60);
  r.reserved64 = p[64];
  r.gradeid = p[65];
  r.reserved66 = GetLE16(p + 66);
  return r;
}

}  // namespace vantor::forecourt
