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
  return state < std::size(kStateNames) && kStateNames[state] ? kStateNames[state] : "Unknown";
}
namespace {

struct StateMove {
  std::uint8_t from;
  std::uint8_t to;
};

// What a freed buffer changes.
constexpr StateMove kAfterClear[] = {
    {fpsUnavailable, fpsIdle},
    {fpsUnavailableCalling, fpsCalling},
};

// States that need a lifted nozzle, and the state of the point once it is hung up.
constexpr StateMove kAtRest[] = {
    {fpsCalling, fpsIdle},  {fpsStarting, fpsPreAuthorized}, {fpsStartingPaused, fpsPreAuthorized},
    {fpsFuelling, fpsIdle}, {fpsFuellingPaused, fpsIdle},    {fpsUnavailableCalling, fpsUnavailable},
};

bool HasBit(std::uint8_t substates, int bit) { return (substates & (1u << bit)) != 0; }

const StateMove* FindMove(std::span<const StateMove> moves, std::uint8_t state) {
  for (const StateMove& m : moves)
    if (m.from == state) return &m;
  return nullptr;
}

}  // namespace

TFpRecord DefaultFpRecord() {
  TFpRecord r;
  r.state = fpsIdle;
  r.substates = 0x52;
  return r;
}

std::uint8_t StateAfterClear(std::uint8_t state, std::uint8_t substates) {
  if (HasBit(substates, eStopped)) return state;
  const StateMove* m = FindMove(kAfterClear, state);
  return m ? m->to : state;
}

TFpRecord AtRest(TFpRecord rec) {
  const StateMove* m = FindMove(kAtRest, rec.state);
  if (!m) return rec;
  const bool unavailable = !HasBit(rec.substates, hasFreeBuffer) || HasBit(rec.substates, eStopped);
  rec.state = unavailable ? std::uint8_t{fpsUnavailable} : m->to;
  return rec;
}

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
  for (int n = 0; n < kNozzles; ++n) {
    PutLE32(p + 12 + 4 * n, r.volumeTotals[static_cast<std::size_t>(n)]);
    PutLE32(p + 32 + 4 * n, r.pumpTotals[static_cast<std::size_t>(n)]);
    p[52 + n] = r.nozzleGrades[static_cast<std::size_t>(n)];
  }
  for (int k = 0; k < 3; ++k) p[57 + k] = r.reserved57[static_cast<std::size_t>(k)];
  PutLE32(p + 60, r.moneyTotal);
  p[64] = r.reserved64;
  p[65] = r.gradeid;
  PutLE16(p + 66, r.reserved66);
}

TFpRecord DecodeFpRecord(std::span<const std::uint8_t, kFpRecordSize> in) {
  const std::uint8_t* p = in.data();
  TFpRecord r;
  r.state = p[0];
  r.substates = p[1];
  r.lockId = p[2];
  r.reserved3 = p[3];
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
