#pragma once
// The physics of a fuelling as pure functions of numbers: one flow step (how much flows
// at a rate, the slow-down close to a limit, whether a limit is reached) and the figures
// of a sale (volume and amount at the configured decimal places). No Qt and no state;
// the simulator model keeps the state and calls these.
//
// Volumes and unit prices are four-decimal fixed-point numbers (counts of 1/10000 unit);
// an amount limit is counted in 1/10^8 currency units, the product of the two.
#include <cstdint>

#include "common/limits.h"

namespace vantor::simulator {

// Products of volumes, prices and scale factors can pass 64 bits.
__extension__ typedef __int128 Wide;

inline constexpr int kMaxFlowRate = limits::kFlowRate.Max();

// Limits on a fuelling: a volume in 1/10000 units and an amount in 1/10^8 currency units,
// 0 for none.
struct FlowLimits {
  std::int64_t volume4 = 0;
  std::int64_t money8 = 0;
};

// The most a dispense may deliver: 10000 volume units.
inline constexpr std::int64_t kMaxDispenseVolume4 = limits::kDispenseVolume.Max<std::int64_t>() * 10000;

// The largest volume or amount a sale can hold, in units of its last decimal place: the
// protocol's messages carry each in six BCD digits.
inline constexpr std::int64_t kMaxSaleFigure = 999999;

// The most a fuelling may deliver (1/10000 units) so that its volume at `dl` decimals and
// its amount at `dm` decimals, at the four-decimal unit price, both fit a sale. A flow
// ends there; a dispense past it is refused.
std::int64_t MaxFuellingVolume4(int dl, int dm, std::int64_t unitPrice4);

// What one flow step does.
struct FlowStepResult {
  std::int64_t volume = 0;      // the volume after the step
  bool reached = false;         // a limit is reached: the fuelling ends with this step
  bool startsFuelling = false;  // the step passes 0.5 units: the point becomes Fuelling
};

// One flow step at `rate` (0..10) from `volume`: 100 x rate, or 1 x rate within 0.1 units
// of any limit (the slow-down zone). `preset` holds the authorisation's limits and
// `extra` those of a dispense; an amount limit counts only while the unit price is above
// 0, since without a price it can be neither approached nor reached. A step that would
// pass `ceiling4` (the most a sale can hold; 0 for none) stops exactly there and ends
// the fuelling.
FlowStepResult NextFlowStep(std::int64_t volume, int rate, std::int64_t unitPrice4, FlowLimits preset, FlowLimits extra,
                            std::int64_t ceiling4 = 0);

// The authorisation's limits as exact integers. A preset has at most three decimals, so
// nothing is lost, and a limit such as 0.07, which has no exact binary form, is met
// exactly.
FlowLimits PresetLimits(double presetVolume, double presetMoney);

std::int64_t Pow10(int n);
// round(numerator / denominator) with halves to even; saturates at the int64 range.
std::int64_t RoundDiv(Wide numerator, Wide denominator);

// The volume of a fuelling as an integer with `dl` decimals.
std::int64_t VolumeAt(std::int64_t volume4, int dl);
// The amount of a sale as an integer with `dm` decimals: the price (an integer with `dp`
// decimals) times the volume, exactly, rounded once.
std::int64_t SaleAmount(std::int64_t price, std::int64_t volume4, int dm, int dp);
// The amount of a running fuelling as an integer with `dm` decimals, from the four-decimal
// unit price (what the POS reads as fuelling data).
std::int64_t FuellingAmount(std::int64_t unitPrice4, std::int64_t volume4, int dm);
// The amount display's four-decimal value.
std::int64_t DisplayAmount4(std::int64_t unitPrice4, std::int64_t volume4);

}  // namespace vantor::simulator
