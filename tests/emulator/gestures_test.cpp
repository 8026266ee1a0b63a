// The gestures of the emulator, the one set of rules under every front: each refusal of
// the table names its kind and reason and changes nothing; the gestures that pass do
// what the window's controls do.
#include <gtest/gtest.h>

#include <functional>

#include "emulator/emulator.h"
#include "faults/fault.h"
#include "support/fuelling_fixture.h"

namespace vantor::test {
namespace {

using emulator::Outcome;
using Kind = emulator::Outcome::Kind;

// One row of the refusal table: `setup` brings the emulator into a state, `gesture` is the single
// call that must be refused, and the other fields say how. The test body is shared, so a new
// refusal needs only a new row.
struct RefusalCase {
  const char* name;
  // May be left empty with `{}` when the starting state will do. Calling an empty std::function
  // throws, so the test checks it first.
  std::function<void(emulator::Emulator&)> setup;
  std::function<Outcome(emulator::Emulator&)> gesture;
  Kind kind;
  const char* reason;  // the start of it
};

// Adds the parameter through WithParamInterface because FuellingFixture already brings the test
// base class, and TestWithParam would bring it in a second time.
class Gestures : public FuellingFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Gestures, RefuseWithAReasonAndChangeNothing) {
  const RefusalCase& c = GetParam();
  if (c.setup) c.setup(emu());
  // Taken after the setup, so that the changes the setup makes are not blamed on the gesture.
  // Point 1 is the one compared, even in rows whose gesture names point 6 or 7.
  const forecourt::TFpRecord before = Fp(1);
  const simulator::PointView view = sim().View(1);
  const Outcome out = c.gesture(emu());
  EXPECT_EQ(out.kind(), c.kind);
  // With position 0, rfind can match only at the very start, so 0 means that the reason begins
  // with the expected text. Rows can leave out the rest of the wording.
  EXPECT_EQ(out.reason().rfind(c.reason, 0), 0u) << out.reason();
  EXPECT_EQ(Fp(1), before);
  EXPECT_EQ(sim().View(1).stopVisible, view.stopVisible);
  EXPECT_EQ(sim().View(1).flowRate, view.flowRate);
  // No setup adds a fault, so this shows that a refused AddFault left nothing behind.
  EXPECT_TRUE(emu().faults().empty());
}

// An ASSERT returns from this helper only. If the lift fails, the failure is recorded but the
// calling test goes on.
void Lifted(emulator::Emulator& e) { ASSERT_TRUE(e.Lift(1, 1).ok()); }
// Lifts first, then authorises straight through the simulator with no limits given. Rows about a
// bad rate or amount need it: from Calling they would be refused for the state instead.
void Starting(emulator::Emulator& e) {
  Lifted(e);
  e.sim().DoAuthorize(1, 0, 0, 0);
}

// Each row goes just far enough that only the intended rule can refuse. A rate of 11, for example,
// is tried from Starting, where flow is allowed, so the refusal has to be about the rate.
INSTANTIATE_TEST_SUITE_P(
    Cases, Gestures,
    ::testing::Values(
        RefusalCase{"LiftOnAPointNotConfigured",
                    {},
                    [](auto& e) { return e.Lift(6, 1); },
                    Kind::NotFound,
                    "fuelling point 6 is not configured"},
        RefusalCase{"LiftANozzleThePointLacks",
                    {},
                    [](auto& e) { return e.Lift(1, 5); },
                    Kind::Invalid,
                    "the point has no nozzle 5"},
        RefusalCase{"LiftNozzleSix", {}, [](auto& e) { return e.Lift(1, 6); }, Kind::Invalid, "'nozzle' must be"},
        RefusalCase{"LiftWhileCalling", Lifted, [](auto& e) { return e.Lift(1, 2); }, Kind::Conflict,
                    "a nozzle can be lifted only while the point is Idle, PreAuthorized or Unavailable; it is Calling"},
        RefusalCase{"FlowWhileCalling", Lifted, [](auto& e) { return e.Flow(1, 5); }, Kind::Conflict,
                    "fuel flows only while the point is Starting or Fuelling"},
        RefusalCase{"FlowOutOfRange", Starting, [](auto& e) { return e.Flow(1, 11); }, Kind::Invalid, "'rate'"},
        RefusalCase{"FlowWhilePaused",
                    [](auto& e) {
                      // The stop has to follow the start: the row shows that a point which could
                      // take fuel a moment ago refuses it once stopped.
                      Starting(e);
                      e.server()->forecourt().EmergencyStop(1, 1, true);
                    },
                    [](auto& e) { return e.Flow(1, 5); }, Kind::Conflict, "fuel flows only"},
        RefusalCase{"HangUpWithNothingLifted",
                    {},
                    [](auto& e) { return e.HangUp(1); },
                    Kind::Conflict,
                    "no nozzle of the point is lifted"},
        RefusalCase{"DispenseWhileCalling", Lifted,
                    [](auto& e) {
                      // One unit, an amount that would be fine in another state, so the refusal
                      // can come only from the point still Calling.
                      return e.Dispense(1, {10000, 0}).outcome;
                    },
                    Kind::Conflict, "fuel can be dispensed only while"},
        RefusalCase{"DispenseMoreThanTheLimit", Starting,
                    [](auto& e) {
                      // Asks by the second member, with the volume left at 0. The LL is needed
                      // because the product, 1.02 trillion, does not fit in 32 bits.
                      return e.Dispense(1, {0, 10200LL * 100000000}).outcome;
                    },
                    Kind::Invalid, "that amount buys more than 10000 volume units"},
        RefusalCase{"SpeedZero", {}, [](auto& e) { return e.SetSpeed(0); }, Kind::Invalid, "'speed'"},
        RefusalCase{"PointFaultOnAPointNotConfigured",
                    {},
                    [](auto& e) {
                      // An unknown point is Invalid here but NotFound for Lift: it is a field of
                      // the fault being added, and the reason starts with that field's name.
                      faults::Fault f;
                      f.kind = faults::FaultKind::Offline;
                      f.fp = 7;
                      return e.AddFault(f).outcome;
                    },
                    Kind::Invalid,
                    "fp: fuelling point 7 is not configured"},
        RefusalCase{"ReleaseOnTheHoseWhileCalling", Lifted, [](auto& e) { return e.ReleaseOnHose(1); }, Kind::Conflict,
                    "the nozzles go back only"}),
    CaseName<RefusalCase>);

// Has no parameter, so its tests run once and not once for each row of the table.
class GestureWays : public FuellingFixture {};

TEST_F(GestureWays, ADispenseBooksTheSaleItReturns) {
  // Same steps as Starting, but written out here so that a failed lift ends the test.
  ASSERT_TRUE(emu().Lift(1, 1).ok());
  sim().DoAuthorize(1, 0, 0, 0);
  const emulator::Emulator::Dispensed d = emu().Dispense(1, {20000, 0});  // 2.00 units
  ASSERT_TRUE(d.outcome.ok()) << d.outcome.reason();
  // Checked before the sale is dereferenced below.
  ASSERT_TRUE(d.sale);
  EXPECT_EQ(d.sale->fp, 1);
  // The request counts ten-thousandths of a unit and the sale hundredths, so 20000 becomes 200.
  // Money of 202 for 2.00 units means a price of 1.01.
  EXPECT_EQ(d.sale->volume, 200);
  EXPECT_EQ(d.sale->money, 202);
  // The returned number must be the point's current transaction, and the next line finds the
  // booked sale by it.
  EXPECT_EQ(d.sale->trans, Fp(1).transSeqNo);
  EXPECT_EQ(Transaction(d.sale->trans).Volume, 200);
  const auto recent = emu().RecentSales(1, 5);
  // Asking for 5 leaves room for a sale booked twice to show up.
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].trans, d.sale->trans);
  // Compares the text, where EXPECT_EQ on C strings would compare pointers. Nothing has cleared
  // the sale, so it is still buffered.
  EXPECT_STREQ(recent[0].state, "buffered");
}

}  // namespace
}  // namespace vantor::test
