// The arithmetic of a fuelling, without a forecourt: flow steps near and at their limits,
// and the figures of a sale with their rounding.
#include <gtest/gtest.h>

#include "simulator/fuelling.h"

namespace vantor::test {
namespace {

using simulator::FlowLimits;
using simulator::NextFlowStep;

constexpr std::int64_t kPrice = 10100;  // 1.010 as a four-decimal unit price

struct StepCase {
  const char* name;
  std::int64_t volume;
  int rate;
  std::int64_t unitPrice;
  FlowLimits preset, extra;
  std::int64_t after;
  bool reached, startsFuelling;
};

class FlowSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(FlowSteps, Step) {
  const StepCase& c = GetParam();
  const simulator::FlowStepResult r = NextFlowStep(c.volume, c.rate, c.unitPrice, c.preset, c.extra);
  EXPECT_EQ(r.volume, c.after);
  EXPECT_EQ(r.reached, c.reached);
  EXPECT_EQ(r.startsFuelling, c.startsFuelling);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlowSteps,
    ::testing::Values(
        StepCase{"FullRate", 0, 10, kPrice, {}, {}, 1000, false, false},
        StepCase{"RateZeroStandsStill", 700, 0, kPrice, {}, {}, 700, false, false},
        StepCase{"PassingHalfAUnitStartsFuelling", 4500, 10, kPrice, {}, {}, 5500, false, true},
        StepCase{"AtHalfAUnitExactlyNotYet", 4000, 10, kPrice, {}, {}, 5000, false, false},
        StepCase{"SlowsWithinATenthOfAVolumeLimit", 19100, 10, kPrice, {20000, 0}, {}, 19110, false, false},
        StepCase{"ReachesTheVolumeLimit", 19995, 10, kPrice, {20000, 0}, {}, 20005, true, false},
        StepCase{"ADispenseLimitActsAsAPreset", 19995, 10, kPrice, {}, {20000, 0}, 20005, true, false},
        // 2.02 at 1.010 buys 2.0000 units: money limits count in 1/10^8.
        StepCase{"SlowsNearAnAmountLimit", 19500, 10, kPrice, {0, 202000000}, {}, 19510, false, false},
        StepCase{"ReachesAnAmountLimit", 19995, 10, kPrice, {0, 202000000}, {}, 20005, true, false},
        StepCase{"AnAmountLimitWithoutAPriceNeverActs", 19995, 10, 0, {0, 202000000}, {}, 20995, false, false},
        StepCase{"TheNearerOfTwoLimitsSlows", 9500, 10, kPrice, {100000, 0}, {10000, 0}, 9510, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlowLimitsOfAPreset, AreExactForDecimalsWithoutABinaryForm) {
  EXPECT_EQ(simulator::PresetLimits(0.07, 0).volume4, 700);
  EXPECT_EQ(simulator::PresetLimits(0, 12.34).money8, 1234000000);
  EXPECT_EQ(simulator::PresetLimits(0, 0).volume4, 0);
}

TEST(SaleFigures, RoundHalfToEvenOnceFromTheExactProduct) {
  // 1.25 units at 1.010 with two amount decimals: 1.2625 -> 1.26 (half to even).
  EXPECT_EQ(simulator::SaleAmount(1010, 12500, 2, 3), 126);
  // 1.35 units: 1.3635 -> 1.36.
  EXPECT_EQ(simulator::SaleAmount(1010, 13500, 2, 3), 136);
  // More amount decimals than price decimals scale up instead.
  EXPECT_EQ(simulator::SaleAmount(101, 10000, 3, 2), 1010);
  EXPECT_EQ(simulator::VolumeAt(12345, 2), 123);  // 1.2345 -> 1.23
  EXPECT_EQ(simulator::VolumeAt(12350, 2), 124);  // 1.235 -> 1.24 (half to even)
  EXPECT_EQ(simulator::VolumeAt(12250, 2), 122);  // 1.225 -> 1.22
  EXPECT_EQ(simulator::FuellingAmount(kPrice, 6000, 2), 61);
  EXPECT_EQ(simulator::DisplayAmount4(kPrice, 6000), 6060);
}

}  // namespace
}  // namespace vantor::test
