#include "common/fixed_point.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace vantor {

std::string FormatFixed4(std::int64_t value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 4) decimals = 4;
  static constexpr std::int64_t kPow10[] = {1, 10, 100, 1000, 10000};
  const std::int64_t drop = kPow10[4 - decimals];
  const bool negative = value < 0;
  // Work on the magnitude as unsigned so that the most negative value cannot overflow.
  std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const auto udrop = static_cast<std::uint64_t>(drop);
  std::uint64_t scaled = mag / udrop;
  if (mag % udrop * 2 >= udrop) ++scaled;  // half away from zero
  const auto unit = static_cast<std::uint64_t>(kPow10[decimals]);
  std::string out = std::to_string(scaled / unit);
  if (decimals > 0) {
    std::string frac = std::to_string(scaled % unit);
    out += '.';
    out.append(static_cast<std::size_t>(decimals) - frac.size(), '0');
    out += frac;
  }
  if (negative && scaled != 0) out.insert(out.begin(), '-');
  return out;
}

std::int64_t RoundHalfEven(double value) {
  // nearbyint rounds in the default mode, to nearest with halves to even. Values that
  // do not fit (or are not numbers) saturate instead of being undefined.
  const double r = std::nearbyint(value);
  if (std::isnan(r)) return 0;
  if (r >= 9.2233720368547758e18) return INT64_MAX;
  if (r <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<std::int64_t>(r);
}

std::int64_t DivRoundHalfEven(std::int64_t numerator, std::int64_t divisor) {
  std::int64_t q = numerator / divisor;
  std::int64_t r = numerator % divisor;
  // Bring the remainder to the sign of the numerator's magnitude comparison.
  const std::int64_t twice = 2 * std::llabs(r);
  if (twice > divisor || (twice == divisor && (q % 2 != 0))) q += numerator < 0 ? -1 : 1;
  return q;
}

}  // namespace vantor
