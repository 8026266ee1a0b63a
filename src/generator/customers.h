#pragma once
// The customers of a plan, drawn one after the other from its seed: when each arrives,
// at which point, which nozzle, how much fuel and at which rates. Everything random about
// a customer is drawn here at once, in a fixed order, so the same seed gives the same
// customers however fast the POS answers.
#include <cstdint>

#include "generator/dice.h"
#include "generator/plan.h"

namespace vantor::generator {

// A customer fuels at the flow control up to this much below the volume wanted, then
// lets the pump run at the full rate to exactly that volume (a timer that fires late
// then never carries a fuelling past it).
inline constexpr std::int64_t kFinishMargin4 = 2 * 10000;

struct Customer {
  int number = 0;            // 1, 2, ... in order of arrival
  double arrivalS = 0;       // simulated seconds since the start
  int fp = 0;                // the point the customer drives to
  double nozzleDraw = 0;     // [0, 1): which of the point's configured nozzles
  std::int64_t volume4 = 0;  // the volume wanted, 1/10000 units, in whole hundredths
  int firstRate = 0;         // flow rate 3..10 for the first half
  int secondRate = 0;        // and for the second
  bool operator==(const Customer&) const = default;
};

class CustomerStream {
 public:
  explicit CustomerStream(const Plan& plan) : plan_(plan), dice_(plan.seed) {}
  Customer Next();

 private:
  Plan plan_;
  Dice dice_;
  double clockS_ = 0;
  int count_ = 0;
};

}  // namespace vantor::generator
