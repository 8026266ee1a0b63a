#pragma once
// The state record of one fuelling point as the controller keeps it, and the table of
// 32 of them. The record is also the 68-byte record of the file "fp.states".
#include <array>
#include <cstdint>
#include <span>

namespace vantor::forecourt {

// Main states; the numbers go on the wire unchanged.
enum : std::uint8_t {
  fpsUnconfigured = 0,
  fpsClosed = 1,
  fpsIdle = 2,
  fpsCalling = 4,
  fpsPreAuthorized = 5,
  fpsStarting = 6,
  fpsStartingPaused = 7,
  fpsFuelling = 9,
  fpsFuellingPaused = 10,
  fpsUnavailable = 12,
  fpsUnavailableCalling = 13,
};

// Substate bit numbers.
enum : std::uint8_t {
  lockedByPOS = 0,
  isSupervised = 1,
  offLine = 2,
  eStopped = 3,
  hasFreeBuffer = 4,
  isInErrorState = 5,
  hasActiveGrades = 6,
  isPreset = 7,
};

// The name of a main state ("Idle", "Fuelling", ...); "Unknown" for a code that has none.
const char* StateName(std::uint8_t state);

inline constexpr int kFpCount = 32;          // records in the table and the file
inline constexpr int kConfigurableFps = 20;  // points that a configuration can use
inline constexpr int kNozzles = 5;
inline constexpr std::size_t kFpRecordSize = 68;

struct TFpRecord {
  std::uint8_t state = 0;
  std::uint8_t substates = 0;
  std::uint8_t lockId = 0;  // a POS id is a BCD byte whose nibbles may go up to 15: 0..165
  std::uint8_t reserved3 = 0;
  std::uint16_t transSeqNo = 0;
  std::uint16_t prevTransSeqNo = 0;
  std::uint16_t olderTransSeqNo = 0;
  std::uint16_t reserved10 = 0;
  std::array<std::uint32_t, kNozzles> volumeTotals{};  // [n - 1] for nozzle n
  std::array<std::uint32_t, kNozzles> pumpTotals{};
  std::array<std::uint8_t, kNozzles> nozzleGrades{};
  std::array<std::uint8_t, 3> reserved57{};
  std::uint32_t moneyTotal = 0;
  std::uint8_t reserved64 = 0;
  std::uint8_t gradeid = 0;
  std::uint16_t reserved66 = 0;

  bool operator==(const TFpRecord&) const = default;
};

// Idle, supervised, with a free buffer and active grades (substates 0x52).
TFpRecord DefaultFpRecord();

void EncodeFpRecord(const TFpRecord& rec, std::span<std::uint8_t, kFpRecordSize> out);
TFpRecord DecodeFpRecord(std::span<const std::uint8_t, kFpRecordSize> in);

// The 32 records, addressed by fuelling-point number 1..32. Numbers outside that range
// address nothing: Find returns null for them.
class FpTable {
 public:
  FpTable() { records_.fill(DefaultFpRecord()); }
  TFpRecord* Find(int fpid) { return Valid(fpid) ? &records_[static_cast<std::size_t>(fpid - 1)] : nullptr; }
  const TFpRecord* Find(int fpid) const {
    return Valid(fpid) ? &records_[static_cast<std::size_t>(fpid - 1)] : nullptr;
  }
  static bool Valid(int fpid) { return fpid >= 1 && fpid <= kFpCount; }
  std::array<TFpRecord, kFpCount>& records() { return records_; }
  const std::array<TFpRecord, kFpCount>& records() const { return records_; }

 private:
  std::array<TFpRecord, kFpCount> records_;
};

}  // namespace vantor::forecourt
