// The fuelling model: flow steps, limits and their slow-down zone, the booking at
// hang-up, and the authorise callback, on the default forecourt with the real server
// behind it. Flow steps are made by calling Timer1Timer.
#include <gtest/gtest.h>

#include "support/fuelling_fixture.h"
#include "support/point_setup.h"

namespace vantor::test {
namespace {

using namespace forecourt;

class SimModel : public FuellingFixture {
 protected:
  // Lifts nozzle n of fp and authorises it without a preset: the point is fpsStarting.
  void StartFuelling(int fp, int n, int rate = 10) {
    ASSERT_TRUE(sim().LiftNozzle(fp, n));
    sim().DoAuthorize(static_cast<std::uint8_t>(fp), 0, 0, 0);
    ASSERT_EQ(Fp(fp).state, fpsStarting);
    sim().SetFlowRate(fp, rate);
  }
  double PresetVolume(int fp) { return sim().PresetVolume[static_cast<std::size_t>(fp)]; }
  double PresetMoney(int fp) { return sim().PresetMoney[static_cast<std::size_t>(fp)]; }
};

TEST_F(SimModel, HalfAUnitIsPassedOnTheSixthStepAtFullRate) {
  StartFuelling(1, 1);
  Steps(5);
  EXPECT_EQ(Pump(1).volume, 5000);  // exactly 0.5 units: not past it yet
  EXPECT_EQ(Fp(1).state, fpsStarting);
  Steps(1);
  EXPECT_EQ(Pump(1).volume, 6000);
  EXPECT_EQ(Fp(1).state, fpsFuelling);
  EXPECT_EQ(sim().View(1).volumeText, "0.60");
  EXPECT_EQ(sim().View(1).priceText, "1.010");
  EXPECT_EQ(sim().View(1).amountText, "0.61");  // 0.606
}

TEST_F(SimModel, NoFlowWithoutAFlowRateOrALiftedNozzle) {
  StartFuelling(1, 1, 0);
  Steps(20);
  EXPECT_EQ(Pump(1).volume, 0);
  EXPECT_EQ(Fp(1).state, fpsStarting);
  // A point with its nozzle in the holster takes no part, whatever its rate.
  sim().DoAuthorize(2, 0, 0, 0);
  sim().SetFlowRate(2, 10);
  Steps(20);
  EXPECT_EQ(Pump(2).volume, 0);
  EXPECT_EQ(Fp(2).state, fpsPreAuthorized);
}

TEST_F(SimModel, HangUpBooksTotalsRoundedHalfToEven) {
  // Two volume decimals, three price decimals, two money decimals; ULP at 1010.
  StartFuelling(1, 1);
  sim().PumpSim[1].volume = 123456;  // 12.3456 units
  sim().HangUp(1);

  EXPECT_EQ(Fp(1).pumpTotals[0], 1235u);
  EXPECT_EQ(Fp(1).state, fpsUnavailable);
  EXPECT_EQ(Fp(1).substates, 0x42);  // free buffer gone
  ASSERT_EQ(Fp(1).transSeqNo, 1);
  const TTransRecord t = Transaction(1);
  EXPECT_EQ(t.gradeid, 1);
  EXPECT_EQ(t.price, 1010);
  EXPECT_EQ(t.money, 1247);  // round(0.1 x 1010 x 12.3456 x 100) = round(1246.9056)
  EXPECT_EQ(t.OptionNo, 1);
  EXPECT_EQ(t.Volume, 1235);
  EXPECT_EQ(Fp(1).volumeTotals[0], 1235u);
  EXPECT_EQ(Fp(1).moneyTotal, 1247u);
  // The last fuelling stays in the model.
  EXPECT_EQ(Pump(1).volume, 123456);
  EXPECT_FALSE(sim().View(1).stopVisible);
  EXPECT_FALSE(sim().View(1).flowRateVisible);
  EXPECT_EQ(sim().View(1).flowRate, 0);
}

struct FuellingDataCase {
  std::int64_t volume;  // four decimals
  std::int32_t expectVolume;
  std::int32_t expectMoney;
};

class SimFuellingData : public SimModel, public ::testing::WithParamInterface<FuellingDataCase> {};

TEST_P(SimFuellingData, RoundsHalvesToEven) {
  // ULP: unit price 1.010 (10100 in four decimals).
  StartFuelling(1, 1);
  sim().PumpSim[1].volume = GetParam().volume;
  std::int32_t volume = -1, money = -1;
  sim().DoFuellingData(1, volume, money);
  EXPECT_EQ(volume, GetParam().expectVolume);
  EXPECT_EQ(money, GetParam().expectMoney);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimFuellingData,
                         ::testing::Values(FuellingDataCase{12350, 124, 125},  // 123.5 -> 124, 124.735 -> 125
                                           FuellingDataCase{12250, 122, 124},  // 122.5 -> 122, 123.725 -> 124
                                           FuellingDataCase{5000, 50, 50},     // 50.5 -> 50
                                           FuellingDataCase{15000, 150, 152},  // 151.5 -> 152
                                           FuellingDataCase{0, 0, 0}));

// A limit: full steps up to the slow-down zone (closer than 0.1 units), steps of one
// hundredth in it, the hang-up at or past the limit. A limit given in the smallest unit
// is met exactly, even where its decimal value has no exact binary form (0.07, 19.99).
struct LimitCase {
  const char* name;
  std::uint8_t preset;  // 1 volume, 2 money
  std::uint16_t value;
  int nozzle;
  int rate;
  int fullSteps;
  std::int64_t zoneStart;  // volume when the first slow step is taken
  int slowSteps;
  std::int64_t final;
  std::int32_t booked;
};

class SimLimit : public SimModel, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SimLimit, SlowsDownAndHangsUpAtTheLimit) {
  const LimitCase& c = GetParam();
  sim().DoAuthorize(1, c.preset, c.value, 0);
  ASSERT_TRUE(sim().LiftNozzle(1, c.nozzle));
  sim().SetFlowRate(1, c.rate);

  int full = 0, slow = 0;
  std::int64_t zoneStart = -1;
  while (sim().View(1).stopVisible && full + slow < 5000) {
    const std::int64_t before = Pump(1).volume;
    sim().Timer1Timer();
    const std::int64_t step = Pump(1).volume - before;
    if (step == 100 * c.rate) {
      ++full;
    } else {
      ASSERT_EQ(step, c.rate) << "after " << before;
      if (zoneStart < 0) zoneStart = before;
      ++slow;
    }
  }
  EXPECT_EQ(full, c.fullSteps);
  EXPECT_EQ(slow, c.slowSteps);
  EXPECT_EQ(zoneStart, c.zoneStart);
  EXPECT_EQ(Pump(1).volume, c.final);
  EXPECT_EQ(Fp(1).state, fpsUnavailable);
  EXPECT_EQ(Transaction(1).Volume, c.booked);
  EXPECT_EQ(Fp(1).pumpTotals[static_cast<std::size_t>(c.nozzle - 1)], static_cast<std::uint32_t>(c.booked));
  // The limits end with the sale.
  EXPECT_EQ(PresetVolume(1), 0.0);
  EXPECT_EQ(PresetMoney(1), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Limits, SimLimit,
                         ::testing::Values(
                             // 10 units: at 9.9 the distance is 0.1, not below it.
                             LimitCase{"Volume10AtRate10", 1, 1000, 1, 10, 100, -1, 0, 100000, 1000},
                             LimitCase{"Volume10AtRate7", 1, 1000, 1, 7, 142, 99400, 86, 100002, 1000},
                             LimitCase{"Volume007", 1, 7, 1, 10, 0, 0, 70, 700, 7},
                             // At 19.89 the distance is exactly 0.1: not slowed yet.
                             LimitCase{"Volume1999AtRate1", 1, 1999, 1, 1, 1990, 199000, 900, 199900, 1999},
                             // 5.00 at 1.010 a unit: 4.9505 units.
                             LimitCase{"Money500", 2, 500, 1, 10, 49, 49000, 51, 49510, 495},
                             // 0.07 at 1.000 a unit: 0.07 units.
                             LimitCase{"Money007", 2, 7, 4, 10, 0, 0, 70, 700, 7}),
                         CaseName<LimitCase>);

TEST_F(SimModel, MoneyLimitOnANozzleWithoutUnitPriceNeitherSlowsNorStops) {
  auto& config = emu().config();
  config.Grades[6].name.Assign("Free");
  config.Grades[6].price = 0;
  config.MuxLines[1].nozzle[5] = 6;
  sim().DoAuthorize(1, 2, 100, 0);  // 1.00
  ASSERT_TRUE(sim().LiftNozzle(1, 5));
  EXPECT_EQ(Pump(1).unitPrice, 0);
  sim().SetFlowRate(1, 10);
  Steps(50);
  EXPECT_EQ(Pump(1).volume, 50000);
  EXPECT_TRUE(sim().View(1).stopVisible);
  EXPECT_EQ(Fp(1).state, fpsFuelling);
  sim().HangUp(1);
  const TTransRecord t = Transaction(1);
  EXPECT_EQ(t.gradeid, 6);
  EXPECT_EQ(t.Volume, 500);
  EXPECT_EQ(t.money, 0);
}

// Lift and hang-up without fuel: the state goes back, nothing is booked, the
// authorisation and its limit survive.
struct NoFuelCase {
  std::uint8_t preset;  // 0: the point is not authorised
  std::uint8_t before;
  std::uint8_t lifted;
  std::uint8_t substates;
};

class SimLiftWithoutFuel : public SimModel, public ::testing::WithParamInterface<NoFuelCase> {};

TEST_P(SimLiftWithoutFuel, ReturnsToTheStateBeforeTheLift) {
  const NoFuelCase& c = GetParam();
  if (c.before == fpsUnavailable) srv().forecourt().EmergencyStop(1, 0, true);
  if (c.preset) sim().DoAuthorize(1, c.preset, 250, 0);  // 2.50 units
  ASSERT_EQ(Fp(1).state, c.before);

  ASSERT_TRUE(sim().LiftNozzle(1, 2));
  EXPECT_EQ(Fp(1).state, c.lifted);
  sim().HangUp(1);
  EXPECT_EQ(Fp(1).state, c.before);
  EXPECT_EQ(Fp(1).substates, c.substates);
  EXPECT_EQ(Fp(1).transSeqNo, 0);
  EXPECT_EQ(emu().tables().transCounter, 1);
  EXPECT_EQ(Fp(1).pumpTotals[1], 0u);
  EXPECT_TRUE(sim().View(1).nozzleInHolster[1]);

  if (c.preset) {
    // The next lift flows up to the same limit.
    EXPECT_EQ(PresetVolume(1), 2.5);
    ASSERT_TRUE(sim().LiftNozzle(1, 2));
    sim().SetFlowRate(1, 10);
    EXPECT_EQ(StepsUntilHungUp(1), 25);
    EXPECT_EQ(Transaction(1).Volume, 250);
    EXPECT_EQ(Transaction(1).gradeid, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(States, SimLiftWithoutFuel,
                         ::testing::Values(NoFuelCase{0, fpsIdle, fpsCalling, 0x52},
                                           NoFuelCase{1, fpsPreAuthorized, fpsStarting, 0xD2},
                                           NoFuelCase{0, fpsUnavailable, fpsUnavailableCalling, 0x5A}));

TEST_F(SimModel, LiftIsRefusedWhileANozzleIsOutOrTheStateForbidsIt) {
  ASSERT_TRUE(sim().LiftNozzle(1, 1));
  EXPECT_FALSE(sim().LiftNozzle(1, 2));  // fpsCalling
  for (std::uint8_t s : {fpsClosed, fpsStarting, fpsFuelling, fpsFuellingPaused, fpsUnconfigured}) {
    SetFpstate(srv().forecourt(), 2, s);
    EXPECT_FALSE(sim().LiftNozzle(2, 1)) << int(s);
    EXPECT_EQ(Fp(2).state, s);
  }
}

TEST_F(SimModel, AuthoriseWithoutPresetKeepsAnEarlierPresetAndItsLimits) {
  sim().DoAuthorize(1, 2, 500, 0);
  EXPECT_EQ(Fp(1).substates, 0xD2);
  sim().DoAuthorize(1, 0, 0, 0);
  EXPECT_EQ(Fp(1).state, fpsPreAuthorized);
  EXPECT_EQ(Fp(1).substates, 0xD2);
  EXPECT_EQ(PresetMoney(1), 5.0);
  EXPECT_EQ(PresetVolume(1), 0.0);
  // A kind above 3 marks the preset and leaves the limits as well.
  sim().DoAuthorize(1, 4, 9999, 0);
  EXPECT_EQ(PresetMoney(1), 5.0);
  EXPECT_EQ(PresetVolume(1), 0.0);
  ASSERT_TRUE(sim().LiftNozzle(1, 1));
  sim().SetFlowRate(1, 10);
  EXPECT_EQ(StepsUntilHungUp(1), 100);
  EXPECT_EQ(Transaction(1).money, 500);
}

TEST_F(SimModel, AuthoriseMovesEachStateAndSetsTheSubstates) {
  struct Case {
    std::uint8_t from, to;
  };
  for (const Case c : {Case{fpsIdle, fpsPreAuthorized}, Case{fpsCalling, fpsStarting}, Case{fpsUnavailable, fpsIdle},
                       Case{fpsClosed, fpsClosed}, Case{fpsFuelling, fpsFuelling}}) {
    SetFpstate(srv().forecourt(), 3, c.from);
    Fp(3).substates = 0x3D;  // locked, off line, e-stopped, error; no free buffer
    sim().DoAuthorize(3, 0, 0, 0);
    EXPECT_EQ(Fp(3).state, c.to) << int(c.from);
    EXPECT_EQ(Fp(3).substates, 0x5A) << int(c.from);  // the emergency stop stays
  }
  sim().DoAuthorize(3, 3, 300, 2);
  EXPECT_EQ(Fp(3).substates, 0xDB);
  EXPECT_EQ(sim().PresetGrade[3], 2);
  EXPECT_EQ(PresetMoney(3), 3.0);
  sim().DoAuthorize(3, 1, 300, 2);
  EXPECT_EQ(Fp(3).substates, 0xDA);  // the lock only comes with a prepay
  EXPECT_EQ(sim().PresetGrade[3], 0);
  EXPECT_EQ(PresetVolume(3), 3.0);
  EXPECT_EQ(PresetMoney(3), 0.0);
}

TEST_F(SimModel, DeauthoriseReturnsToIdleWithoutPreset) {
  sim().DoAuthorize(1, 1, 300, 0);
  sim().DoDeauthorize(1);
  EXPECT_EQ(Fp(1).state, fpsIdle);
  EXPECT_EQ(Fp(1).substates, 0x52);
}

}  // namespace
}  // namespace vantor::test
