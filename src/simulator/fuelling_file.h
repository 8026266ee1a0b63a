#pragma once
// The file "fuellings" of the data folder: what each point has dispensed of a fuelling
// that is not booked yet, so that fuel that flowed is never lost to a crash. A point that
// a start finds there had fuel flowing when the program stopped: the start books a sale
// of the volume last saved before the point comes up.
//
// 20 records of 32 bytes, record k for fuelling point k, little-endian, no header:
//
//   0      state: 0 none, 1 fuelling, 2 being booked as the sale `bookingAs`
//   1      nozzle 1..5
//   2      grade (configuration slot)
//   3      0
//   4..5   bookingAs: the sale number the booking takes (state 2)
//   6..7   0
//   8..15  volume, 1/10000 units
//   16..23 unit price, 1/10000 units
//   24..31 markedAt: when state 2 was written (OLE Automation date); the sale booked as
//          `bookingAs` is stored after it, an older sale of that number before it
//
// A record whose fields are out of range is no fuelling. Pure: bytes in and out.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/datetime.h"

namespace vantor::simulator {

inline constexpr int kSavedPoints = 20;
inline constexpr std::size_t kSavedFuellingSize = 32;
inline constexpr std::size_t kFuellingsFileSize = kSavedFuellingSize * kSavedPoints;
inline constexpr const char* kFuellingsFileName = "fuellings";

struct SavedFuelling {
  enum class State : std::uint8_t { None = 0, Fuelling = 1, Booking = 2 };
  State state = State::None;
  std::uint8_t nozzle = 0;
  std::uint8_t gradeid = 0;
  std::uint16_t bookingAs = 0;
  std::int64_t volume4 = 0;
  std::int64_t unitPrice4 = 0;
  TDateTime markedAt = 0;

  bool operator==(const SavedFuelling&) const = default;
};

// [fp - 1] for points 1..20.
using SavedFuellings = std::array<SavedFuelling, kSavedPoints>;

std::vector<std::uint8_t> EncodeFuellings(const SavedFuellings& points);
// A file of another length, or a record out of range, gives no fuelling for it.
SavedFuellings DecodeFuellings(std::span<const std::uint8_t> bytes);

}  // namespace vantor::simulator
