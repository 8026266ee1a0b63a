/*
 * Converts the points' unbooked fuellings to and from a fixed-size byte image. Both directions use
 * the same offsets, so a field moved in one must move in the other. The encoder writes what it is
 * given, while the decoder checks the length and then each record, so a bad record empties its own
 * point and leaves the others.
 */
#include "simulator/fuelling_file.h"

#include <cstring>

#include "common/file_io.h"
#include "common/limits.h"
#include "simulator/fuelling.h"

namespace vantor::simulator {
namespace {

void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t Get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// Volume 0 is rejected, as there is nothing to book; bookingAs is checked just for Booking, since
// a running fuelling is saved with 0 there.
bool Valid(const SavedFuelling& f) {
  if (f.state == SavedFuelling::State::None) return false;
  return f.nozzle >= limits::kNozzle.Min() && f.nozzle <= limits::kNozzle.Max() && f.volume4 > 0 &&
         f.volume4 <= kMaxDispenseVolume4 * 100 && f.unitPrice4 >= 0 && f.unitPrice4 <= 99999999 &&
         (f.state == SavedFuelling::State::Fuelling ||
          (f.bookingAs >= limits::kSaleNumber.Min() && f.bookingAs <= limits::kSaleNumber.Max()));
}

}  // namespace

std::vector<std::uint8_t> EncodeFuellings(const SavedFuellings& points) {
  // Zero filling makes a skipped point read back as None and clears the reserved bytes.
  std::vector<std::uint8_t> out(kFuellingsFileSize, 0);
  for (int k = 0; k < kSavedPoints; ++k) {
    const SavedFuelling& f = points[static_cast<std::size_t>(k)];
    if (f.state == SavedFuelling::State::None) continue;
    std::uint8_t* p = out.data() + static_cast<std::size_t>(k) * kSavedFuellingSize;
    p[0] = static_cast<std::uint8_t>(f.state);
    p[1] = f.nozzle;
    p[2] = f.gradeid;
    PutLE16(p + 4, f.bookingAs);
    Put64(p + 8, static_cast<std::uint64_t>(f.volume4));
    Put64(p + 16, static_cast<std::uint64_t>(f.unitPrice4));
    std::uint64_t bits;
    // The bits are copied unchanged, so the time compares equal after a reload.
    std::memcpy(&bits, &f.markedAt, sizeof bits);
    Put64(p + 24, bits);
  }
  return out;
}

SavedFuellings DecodeFuellings(std::span<const std::uint8_t> bytes) {
  SavedFuellings out{};
  if (bytes.size() != kFuellingsFileSize) return out;
  for (int k = 0; k < kSavedPoints; ++k) {
    const std::uint8_t* p = bytes.data() + static_cast<std::size_t>(k) * kSavedFuellingSize;
    SavedFuelling f;
    // Checked before the cast, so the state holds one of the three named values.
    if (p[0] > 2) continue;
    f.state = static_cast<SavedFuelling::State>(p[0]);
    f.nozzle = p[1];
    f.gradeid = p[2];
    f.bookingAs = GetLE16(p + 4);
    f.volume4 = static_cast<std::int64_t>(Get64(p + 8));
    f.unitPrice4 = static_cast<std::int64_t>(Get64(p + 16));
    const std::uint64_t bits = Get64(p + 24);
    std::memcpy(&f.markedAt, &bits, sizeof bits);
    if (Valid(f)) out[static_cast<std::size_t>(k)] = f;
  }
  return out;
}

}  // namespace vantor::simulator
