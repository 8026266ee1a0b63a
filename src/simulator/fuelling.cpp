/*
 * Computes in integers how far a fuelling gets in one step and what the delivered volume is worth.
 * The simulator model feeds PresetLimits and MaxFuellingVolume4 into NextFlowStep, stores the
 * resulting volume and passes it in again on the next step. Sale and display figures are derived
 * from that volume, each rounded once in RoundDiv.
 */
#include "simulator/fuelling.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

namespace vantor::simulator {
namespace {

// Closer to a limit than 0.1 units (1000 in 1/10000 units) the flow slows down.
constexpr std::int64_t kSlowDownZone4 = 1000;
// Past 0.5 units the point is fuelling.
constexpr std::int64_t kFuellingFrom4 = 5000;

}  // namespace

std::int64_t Pow10(int n) {
  std::int64_t v = 1;
  while (n-- > 0) v *= 10;
  return v;
}

// Needs a positive denominator. Division truncates towards zero, so the remainder decides whether
// q moves one further from it: 5/2 stays 2, 7/2 becomes 4, -7/2 becomes -4.
std::int64_t RoundDiv(Wide numerator, Wide denominator) {
  Wide q = numerator / denominator;
  Wide r = numerator % denominator;
  if (r < 0) r = -r;
  if (2 * r > denominator || (2 * r == denominator && q % 2 != 0)) q += numerator < 0 ? -1 : 1;
  if (q > INT64_MAX) return INT64_MAX;
  if (q < INT64_MIN) return INT64_MIN;
  return static_cast<std::int64_t>(q);
}

FlowLimits PresetLimits(double presetVolume, double presetMoney) {
  return FlowLimits{presetVolume > 0 ? std::llround(presetVolume * 10000) : 0,
                    presetMoney > 0 ? std::llround(presetMoney * 1e8) : 0};
}

FlowStepResult NextFlowStep(std::int64_t volume, int rate, std::int64_t unitPrice4, FlowLimits preset, FlowLimits extra,
                            std::int64_t ceiling4) {
  const Wide price = unitPrice4;
  const auto nearVolume = [&](std::int64_t limit) { return std::abs(limit - volume) < kSlowDownZone4; };
  const auto nearMoney = [&](std::int64_t limit) {
    // Both terms count 1/10^8 currency units, so the zone of 1000 volume counts is multiplied by
    // the price too.
    const Wide distance = Wide(limit) - Wide(volume) * price;  // x unit price
    return (distance < 0 ? -distance : distance) < kSlowDownZone4 * price;
  };
  const auto volumeLimit = [](const FlowLimits& l) { return l.volume4 > 0; };
  const auto moneyLimit = [&](const FlowLimits& l) { return l.money8 > 0 && unitPrice4 > 0; };

  bool slow = false;
  for (const FlowLimits& l : {preset, extra}) {
    if (volumeLimit(l) && nearVolume(l.volume4)) slow = true;
    if (moneyLimit(l) && nearMoney(l.money8)) slow = true;
  }
  FlowStepResult out;
  // At rate 10 a fast step is 1000 counts, the width of the zone, so from outside it can land on a
  // volume limit but not pass it.
  out.volume = volume + (slow ? 1 : 100) * static_cast<std::int64_t>(rate);
  for (const FlowLimits& l : {preset, extra}) {
    if (volumeLimit(l) && out.volume >= l.volume4) out.reached = true;
    if (moneyLimit(l) && Wide(out.volume) * price >= l.money8) out.reached = true;
  }
  if (ceiling4 > 0 && out.volume >= ceiling4) {
    out.volume = ceiling4;
    out.reached = true;
  }
  out.startsFuelling = !out.reached && out.volume > kFuellingFrom4 && volume <= kFuellingFrom4;
  return out;
}

std::int64_t MaxFuellingVolume4(int dl, int dm, std::int64_t unitPrice4) {
  const std::int64_t byVolume = kMaxSaleFigure * Pow10(4 - dl);
  if (unitPrice4 <= 0) return byVolume;
  // With dm 2 and price 15000 this gives 66666600, or 6666.66 units worth 9999.99; truncating
  // keeps the amount within six digits.
  const Wide byAmount = Wide(kMaxSaleFigure) * Pow10(8 - dm) / unitPrice4;
  return byAmount < byVolume ? static_cast<std::int64_t>(byAmount) : byVolume;
}

std::int64_t VolumeAt(std::int64_t volume4, int dl) { return RoundDiv(Wide(volume4) * Pow10(dl), 10000); }

std::int64_t SaleAmount(std::int64_t price, std::int64_t volume4, int dm, int dp) {
  // amount = 10^(dm - dp) x price x volume / 10000, exactly.
  Wide num = Wide(price) * volume4;
  Wide den = 10000;
  if (dm >= dp)
    num *= Pow10(dm - dp);
  else
    den *= Pow10(dp - dm);
  // Price 1500 at dp 3, volume 25000 and dm 2 give 37500000 / 100000 = 375, that is 3.75.
  return RoundDiv(num, den);
}

std::int64_t FuellingAmount(std::int64_t unitPrice4, std::int64_t volume4, int dm) {
  return RoundDiv(Wide(unitPrice4) * volume4 * Pow10(dm), 100000000);
}

std::int64_t DisplayAmount4(std::int64_t unitPrice4, std::int64_t volume4) {
  return RoundDiv(Wide(unitPrice4) * volume4, 10000);
}

}  // namespace vantor::simulator
