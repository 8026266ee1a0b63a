// The fuelling-point control requests end to end: open, close, authorise (with its
// preset forms), prepay, deauthorise, emergency stop and its release, on a POS logged on
// to APC2 that also sees every status broadcast, against the emulator with its model.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/fuelling_fixture.h"
#include "wire/frame_codec.h"

namespace vantor::test {
namespace {

using namespace forecourt;

// Fixture of the tests below: one logged-on POS both sends the requests and receives the
// broadcasts they cause. Its frames form a single queue, so a test has to read them in the order
// sent; a frame left unread makes a later NextBody or ExpectNothingMore fail.
class FuellingRequests : public FuellingFixture {
 protected:
  void SetUp() override {
    // The base sets up the emulator first; the logon needs its server running.
    FuellingFixture::SetUp();
    pos = LogOn();
  }
  // Point 1 lifted, authorised and past half a unit: fpsFuelling.
  void Fuel() {
    ASSERT_TRUE(sim().LiftNozzle(1, 1));
    sim().DoAuthorize(1, 0, 0, 0);
    sim().SetFlowRate(1, 10);
    // A step at rate 10 adds 0.1 unit, 1000 in Pump().volume. Five steps make exactly 0.5 and are
    // not yet reported as fuelling; the sixth, at 6000, is.
    Steps(6);
    ASSERT_EQ(Fp(1).state, fpsFuelling);
    // Byte 5 of a status message is the point's state. Reading the three statuses here leaves the
    // queue empty for the test that called Fuel.
    for (int s : {fpsCalling, fpsStarting, fpsFuelling}) EXPECT_EQ(pos->NextBody()[5], s);
  }
  // Writes the point's record directly, past the simulator and the request handlers, so no status
  // is broadcast and the next frame a test reads is the reply to its own request. A lockId left
  // out clears any lock holder.
  void SetPoint(int fp, std::uint8_t state, std::uint8_t substates, std::int8_t lockId = 0) {
    Fp(fp).state = state;
    Fp(fp).substates = substates;
    Fp(fp).lockId = lockId;
  }
  // The preset arrays are indexed by the point number itself, from 1, with no shift.
  double PresetVolume(int fp) { return sim().PresetVolume[static_cast<std::size_t>(fp)]; }
  double PresetMoney(int fp) { return sim().PresetMoney[static_cast<std::size_t>(fp)]; }

  std::unique_ptr<PosClient> pos;
};

// A stop adds bit 0x08 to the substates, 0x52 to 0x5A, and moves the state to its paused form; the
// release undoes both. The nozzle stays lifted throughout, so the same fuelling goes on.
TEST_F(FuellingRequests, EmergencyStopPausesAFuellingAndItsReleaseResumesIt) {
  Fuel();
  pos->SendBody(Bytes({0x02, 0x27, 0x00, 0x01, 0x03}));
  EXPECT_EQ(Hex(pos->NextBody()), "02 A7 00 01");
  // Once from the simulator's stop routine, once from the stop itself.
  EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsFuellingPaused, 0x5A));
  EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsFuellingPaused, 0x5A));
  ExpectNothingMore(*pos);

  // The rate is still 10, so ten steps would add 10000 if the pause did not hold the flow. The
  // volume stays at the 6000 that Fuel left.
  Steps(10);
  EXPECT_EQ(Pump(1).volume, 6000);
  EXPECT_TRUE(sim().View(1).stopVisible);
  ExpectNothingMore(*pos);

  pos->SendBody(Bytes({0x02, 0x28, 0x00, 0x01, 0x03}));
  EXPECT_EQ(Hex(pos->NextBody()), "02 A8 00 01");
  EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsFuelling, 0x52));
  EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsFuelling, 0x52));
  ExpectNothingMore(*pos);
  // One step adds 1000 to the 6000 from before the stop: the rate outlived the pause and the
  // volume was not started afresh.
  Steps(1);
  EXPECT_EQ(Pump(1).volume, 7000);
}

// Stop and release from other states; a repeated stop or release is answered and
// changes nothing.
struct EstopCase {
  const char* name;
  // What point 2 is set to before the stop.
  std::uint8_t state, substates;
  // Expected after the stop, in the broadcasts as well as in the point's record.
  std::uint8_t stopped, stoppedSubstates;
  // Expected after the release, which need not be the state the point started from.
  std::uint8_t released, releasedSubstates;
};

class FuellingEstop : public FuellingRequests, public ::testing::WithParamInterface<EstopCase> {};

TEST_P(FuellingEstop, StopAndRelease) {
  const EstopCase& c = GetParam();
  SetPoint(2, c.state, c.substates);
  for (int round = 0; round < 2; ++round) {
    pos->SendBody(Bytes({0x02, 0x27, 0x00, 0x02, 0x03}));
    EXPECT_EQ(Hex(pos->NextBody()), "02 A7 00 02");
    // Just the first request changes the point and brings the two equal statuses. The second gets
    // its reply and no broadcast, which ExpectNothingMore checks. The release loop below works the
    // same way.
    if (round == 0) {
      for (int k = 0; k < 2; ++k) EXPECT_EQ(Hex(pos->NextBody()), Status1(2, c.stopped, c.stoppedSubstates));
    }
    ExpectNothingMore(*pos);
    EXPECT_EQ(Fp(2).state, c.stopped);
  }
  for (int round = 0; round < 2; ++round) {
    pos->SendBody(Bytes({0x02, 0x28, 0x00, 0x02, 0x03}));
    EXPECT_EQ(Hex(pos->NextBody()), "02 A8 00 02");
    if (round == 0) {
      for (int k = 0; k < 2; ++k) EXPECT_EQ(Hex(pos->NextBody()), Status1(2, c.released, c.releasedSubstates));
    }
    ExpectNothingMore(*pos);
    EXPECT_EQ(Fp(2).state, c.released);
  }
}

// The stop sets bit 0x08 (0x52 to 0x5A, 0x42 to 0x4A) and the release clears it. The state before
// the stop is not always restored: a closed point comes back idle. Without bit 0x10, the free
// buffer, a point is released to unavailable, so a fuelling stopped with 0x42 does not resume,
// while the one with 0x52 in the test above does.
INSTANTIATE_TEST_SUITE_P(
    States, FuellingEstop,
    ::testing::Values(EstopCase{"Idle", fpsIdle, 0x52, fpsUnavailable, 0x5A, fpsIdle, 0x52},
                      EstopCase{"Closed", fpsClosed, 0x52, fpsUnavailable, 0x5A, fpsIdle, 0x52},
                      EstopCase{"Starting", fpsStarting, 0x52, fpsStartingPaused, 0x5A, fpsStarting, 0x52},
                      EstopCase{"SaleWaiting", fpsUnavailable, 0x42, fpsUnavailable, 0x4A, fpsUnavailable, 0x42},
                      EstopCase{"FuellingWithoutFreeBuffer", fpsFuelling, 0x42, fpsFuellingPaused, 0x4A, fpsUnavailable,
                                0x42}),
    CaseName<EstopCase>);

// Point number 00 addresses all points. Each configured one gets its own reply, directly followed
// by its status if it accepted, before the next point's turn. A refusal carries the code and
// subcode of the request but no point number, so a POS can place it only by its position in the
// sequence.
TEST_F(FuellingRequests, AuthoriseAndDeauthoriseForAllAnswerPerPoint) {
  SetPoint(3, fpsClosed, 0x52);
  pos->SendBody(Bytes({0x02, 0x24, 0x00, 0x00, 0x03}));
  for (int fp = 1; fp <= 5; ++fp) {
    if (fp == 3) {
      EXPECT_EQ(Hex(pos->NextBody()), "02 80 00 24 00 02 00");
      continue;
    }
    EXPECT_EQ(Hex(pos->NextBody()), "02 A4 00 " + Hex(TData{wire::ToBcd(fp)}));
    EXPECT_EQ(Hex(pos->NextBody()), Status1(fp, fpsPreAuthorized, 0x52));
  }
  ExpectNothingMore(*pos);
  // Points 1 to 5 are configured; the request for all neither answers for point 6 nor changes it.
  EXPECT_EQ(Fp(6).state, fpsUnconfigured);

  // The request comes from POS 3, so a lock held by 7 refuses it. Only lockId is set here and the
  // locked bit stays clear, which shows that the id decides. Point 3 is refused for its state,
  // being still closed.
  Fp(4).lockId = 7;
  pos->SendBody(Bytes({0x02, 0x26, 0x00, 0x00, 0x03}));
  for (int fp = 1; fp <= 5; ++fp) {
    if (fp == 3 || fp == 4) {
      EXPECT_EQ(Hex(pos->NextBody()), "02 80 00 26 00 02 00");
      continue;
    }
    EXPECT_EQ(Hex(pos->NextBody()), "02 A6 00 " + Hex(TData{wire::ToBcd(fp)}));
    EXPECT_EQ(Hex(pos->NextBody()), Status1(fp, fpsIdle, 0x52));
  }
  ExpectNothingMore(*pos);
  EXPECT_EQ(Fp(4).state, fpsPreAuthorized);
}

// Unlike authorise, these give one reply with point 00 and then a status for each point they
// change. They reach points 1 to 8 whatever is configured, so 6 to 8 leave fpsUnconfigured, while
// point 9 keeps it.
TEST_F(FuellingRequests, OpenAndCloseForAllAnswerOnceAndActOnPointsOneToEight) {
  SetPoint(2, fpsFuelling, 0x52);
  // Already closed, yet it is closed again with a status of its own, and loses the stop bit: 0x5A
  // becomes 0x52.
  SetPoint(4, fpsClosed, 0x5A);
  pos->SendBody(Bytes({0x02, 0x23, 0x00, 0x00}));
  EXPECT_EQ(Hex(pos->NextBody()), "02 A3 00 00");
  for (int fp = 1; fp <= 8; ++fp) {
    if (fp == 2) continue;  // fuelling
    EXPECT_EQ(Hex(pos->NextBody()), Status1(fp, fpsClosed, 0x52));
  }
  ExpectNothingMore(*pos);
  EXPECT_EQ(Fp(2).state, fpsFuelling);
  EXPECT_EQ(Fp(9).state, fpsUnconfigured);

  pos->SendBody(Bytes({0x02, 0x22, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Hex(pos->NextBody()), "02 A2 00 00");
  for (int fp = 1; fp <= 8; ++fp) {
    if (fp == 2) continue;  // fuelling
    EXPECT_EQ(Hex(pos->NextBody()), Status1(fp, fpsIdle, 0x52));
  }
  ExpectNothingMore(*pos);
  EXPECT_EQ(Fp(9).state, fpsUnconfigured);
}

// 0x5B is 0x52 with the stop bit 0x08 and the locked bit 0x01. Opening clears both bits but keeps
// the lock holder, so the status shows 0x52 together with lock id 3.
TEST_F(FuellingRequests, OpenClearsAnEmergencyStopWithoutTheStopRoutine) {
  SetPoint(1, fpsClosed, 0x5B, 3);
  pos->SendBody(Bytes({0x02, 0x22, 0x00, 0x01, 0x00}));
  EXPECT_EQ(Hex(pos->NextBody()), "02 A2 00 01");
  EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsIdle, 0x52, 3));  // one status only
  ExpectNothingMore(*pos);
}

// One reply for all, then two statuses for each point. The range is that of authorise, the
// configured points 1 to 5, not the 1 to 8 of open and close.
TEST_F(FuellingRequests, EmergencyStopForAllActsOnTheConfiguredPoints) {
  pos->SendBody(Bytes({0x02, 0x27, 0x00, 0x00, 0x03}));
  EXPECT_EQ(Hex(pos->NextBody()), "02 A7 00 00");
  for (int fp = 1; fp <= 5; ++fp)
    for (int k = 0; k < 2; ++k) EXPECT_EQ(Hex(pos->NextBody()), Status1(fp, fpsUnavailable, 0x5A));
  ExpectNothingMore(*pos);
  EXPECT_EQ(Fp(6).state, fpsUnconfigured);
  EXPECT_EQ(Fp(6).substates, 0x52);

  pos->SendBody(Bytes({0x02, 0x28, 0x00, 0x00, 0x03}));
  EXPECT_EQ(Hex(pos->NextBody()), "02 A8 00 00");
  for (int fp = 1; fp <= 5; ++fp)
    for (int k = 0; k < 2; ++k) EXPECT_EQ(Hex(pos->NextBody()), Status1(fp, fpsIdle, 0x52));
  ExpectNothingMore(*pos);
}

// The reply is the same as for an accepted request. A POS can tell the refusal only by the status
// that does not follow.
TEST_F(FuellingRequests, OpenAndCloseAreAnsweredButRefusedDuringAFuelling) {
  for (std::uint8_t state : {fpsStarting, fpsStartingPaused, fpsFuelling, fpsFuellingPaused}) {
    SetPoint(1, state, 0x52);
    EXPECT_EQ(Hex(Ask(*pos, Bytes({0x02, 0x22, 0x00, 0x01, 0x00}))), "02 A2 00 01");
    ExpectNothingMore(*pos);
    EXPECT_EQ(Hex(Ask(*pos, Bytes({0x02, 0x23, 0x00, 0x01}))), "02 A3 00 01");
    ExpectNothingMore(*pos);
    EXPECT_EQ(Fp(1).state, state);
  }
}

// Authorise forms on an idle point: where the preset kind and value are read, and what
// the simulator makes of them.
struct AuthoriseCase {
  const char* name;
  TData request;
  std::string reply;
  std::uint8_t substates;
  // Expected limits in the simulator, in units and in money; 0 means no limit.
  double presetVolume, presetMoney;
};

class FuellingAuthorise : public FuellingRequests, public ::testing::WithParamInterface<AuthoriseCase> {};

TEST_P(FuellingAuthorise, PresetKindAndValue) {
  const AuthoriseCase& c = GetParam();
  pos->SendBody(c.request);
  EXPECT_EQ(Hex(pos->NextBody()), c.reply);
  EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsPreAuthorized, c.substates));
  ExpectNothingMore(*pos);
  EXPECT_EQ(PresetVolume(1), c.presetVolume);
  EXPECT_EQ(PresetMoney(1), c.presetMoney);
  EXPECT_EQ(sim().PresetGrade[1], 0);  // an authorise names no grade
}

// Subcode 1 has the kind in byte 5 (0 none, 1 volume, 2 money, 3 prepay) and the value in bytes 6
// to 8 as BCD hundredths: 00 12 50 is 12.50. Values wrap at 65536: 70000 leaves 4464, so 44.64.
// Kind 3 is answered as a prepay, A5 with subcode 00, and also sets the locked bit: 0xD3 instead
// of 0xD2. Subcode 2 has the kind in byte 7 and the value in bytes 8 to 10; its byte 5 here would
// mean money if read as in subcode 1.
INSTANTIATE_TEST_SUITE_P(
    Forms, FuellingAuthorise,
    ::testing::Values(
        AuthoriseCase{"Plain", Bytes({0x02, 0x24, 0x00, 0x01, 0x03}), "02 A4 00 01", 0x52, 0, 0},
        AuthoriseCase{"Sub1Money", Bytes({0x02, 0x24, 0x01, 0x01, 0x03, 0x02, 0x00, 0x12, 0x50}), "02 A4 01 01", 0xD2,
                      0, 12.5},
        AuthoriseCase{"Sub1KindZeroDropsTheValue", Bytes({0x02, 0x24, 0x01, 0x01, 0x03, 0x00, 0x99, 0x99, 0x99}),
                      "02 A4 01 01", 0x52, 0, 0},
        AuthoriseCase{"Sub1VolumeModulo65536", Bytes({0x02, 0x24, 0x01, 0x01, 0x03, 0x01, 0x07, 0x00, 0x00}),
                      "02 A4 01 01", 0xD2, 44.64, 0},
        AuthoriseCase{"Sub1PrepayKind", Bytes({0x02, 0x24, 0x01, 0x01, 0x03, 0x03, 0x00, 0x05, 0x00}), "02 A5 00 01",
                      0xD3, 0, 5},
        AuthoriseCase{"Sub2SkipsBytesFiveAndSix",
                      Bytes({0x02, 0x24, 0x02, 0x01, 0x03, 0x02, 0x99, 0x01, 0x00, 0x02, 0x50}), "02 A4 02 01", 0xD2,
                      2.5, 0},
        AuthoriseCase{"OtherSubcodeReadsNoPreset", Bytes({0x02, 0x24, 0x07, 0x01, 0x03, 0x01, 0x00, 0x01, 0x00}),
                      "02 A4 07 01", 0x52, 0, 0}),
    CaseName<AuthoriseCase>);

// Byte 4 is the POS, byte 5 the grade and bytes 6 to 8 the amount. The simulator gets 70000 -
// 65536 = 4464, or 44.64, while the log line keeps 70000.
TEST_F(FuellingRequests, PrepayPassesTheValueModulo65536AndLogsItWhole) {
  EXPECT_EQ(Hex(Ask(*pos, Bytes({0x02, 0x25, 0x00, 0x01, 0x03, 0x02, 0x07, 0x00, 0x00}))), "02 A5 00 01");
  EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsPreAuthorized, 0xD3));
  ExpectNothingMore(*pos);
  EXPECT_EQ(PresetMoney(1), 44.64);
  EXPECT_EQ(sim().PresetGrade[1], 2);
  const auto lines = Lines("prepay");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second, "fpid 1, posid 3, grade 2, preset 70000");
}

// The log line is written whether or not the point accepts, so a line in the log does not prove a
// prepay was set. The POS number in it comes from the request body.
TEST_F(FuellingRequests, PrepayOnAClosedPointIsRefusedAndStillLogged) {
  SetPoint(1, fpsClosed, 0x52);
  EXPECT_EQ(Hex(Ask(*pos, Bytes({0x02, 0x25, 0x00, 0x01, 0x04, 0x03, 0x00, 0x10, 0x00}))), "02 80 00 25 00 02 00");
  ExpectNothingMore(*pos);
  EXPECT_EQ(Fp(1).state, fpsClosed);
  EXPECT_EQ(PresetMoney(1), 0.0);
  const auto lines = Lines("prepay");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second, "fpid 1, posid 4, grade 3, preset 1000");
}

// A pre-authorised point is refused too, so a second authorise cannot replace the first. The
// refusal repeats the subcode, 00 or 01, and comes without the preset being stored.
TEST_F(FuellingRequests, AuthoriseIsRefusedUnlessIdleOrCalling) {
  for (std::uint8_t state : {fpsPreAuthorized, fpsFuelling, fpsStarting, fpsUnavailable, fpsClosed}) {
    SetPoint(1, state, 0x52);
    EXPECT_EQ(Hex(Ask(*pos, Bytes({0x02, 0x24, 0x00, 0x01, 0x03}))), "02 80 00 24 00 02 00") << int(state);
    EXPECT_EQ(Hex(Ask(*pos, Bytes({0x02, 0x24, 0x01, 0x01, 0x03, 0x01, 0x00, 0x01, 0x00}))), "02 80 00 24 01 02 00");
    ExpectNothingMore(*pos);
    EXPECT_EQ(Fp(1).state, state);
    EXPECT_EQ(PresetVolume(1), 0.0);
  }
}

// Each round sets a limit, takes it back and then fuels past it. The rounds share one point, so
// each has to end with the point idle and the queue empty.
TEST_F(FuellingRequests, DeauthoriseEndsTheLimitsOfThePreset) {
  // After a preset and a deauthorisation, a plain authorisation fuels without limit.
  struct Case {
    const char* what;
    TData request;
    std::string reply;
    int substates;
  };
  const Case cases[] = {
      {"volume 1.00", Bytes({0x02, 0x24, 0x01, 0x01, 0x03, 0x01, 0x00, 0x01, 0x00}), "02 A4 01 01", 0xD2},
      {"amount 1.00", Bytes({0x02, 0x24, 0x01, 0x01, 0x03, 0x02, 0x00, 0x01, 0x00}), "02 A4 01 01", 0xD2},
      {"prepay 1.00 of PULP", Bytes({0x02, 0x25, 0x00, 0x01, 0x03, 0x02, 0x00, 0x01, 0x00}), "02 A5 00 01", 0xD3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Hex(Ask(*pos, c.request)), c.reply);
    EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsPreAuthorized, c.substates));
    EXPECT_EQ(Hex(Ask(*pos, Bytes({0x02, 0x26, 0x00, 0x01, 0x03}))), "02 A6 00 01");
    EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsIdle, 0x52));
    EXPECT_EQ(PresetVolume(1), 0.0);
    EXPECT_EQ(PresetMoney(1), 0.0);
    EXPECT_EQ(sim().PresetGrade[1], 0);

    EXPECT_EQ(Hex(Ask(*pos, Bytes({0x02, 0x24, 0x00, 0x01, 0x03}))), "02 A4 00 01");
    EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsPreAuthorized, 0x52));
    // ULP is chosen because a PULP grade left over from the prepay would keep this nozzle from
    // flowing at all.
    ASSERT_TRUE(sim().LiftNozzle(1, 1));  // ULP
    EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsStarting, 0x52, 0, 1));
    sim().SetFlowRate(1, 10);
    Steps(20);  // 2.00 units, past every limit above
    // A limit of 1.00 left in place would have hung up after about ten steps; the stop button
    // still showing means the fuelling goes on.
    EXPECT_TRUE(sim().View(1).stopVisible);
    EXPECT_EQ(Pump(1).volume, 20000);
    EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsFuelling, 0x52, 0, 1));

    // The sale is booked and cleared; the point is idle for the next case.
    sim().HangUp(1);
    // The status of the ended fuelling comes first, then the message that announces the stored
    // sale.
    EXPECT_EQ(pos->NextBody()[1], 0x95);
    EXPECT_EQ(pos->NextBody()[1], 0x96);
    // Number 00 00 clears the waiting sale without naming it, so the request can stay the same
    // while the sale numbers go up from round to round.
    pos->SendBody(Bytes({0x02, 0x31, 0x00, 0x01, 0x03, 0x00, 0x00}));
    ASSERT_TRUE(pos->WaitFrames(3));
    // The reply, the notice that the buffer is empty and the idle status; left unread, they would
    // be taken for the next round's answers.
    for (int k = 0; k < 3; ++k) pos->NextBody();
    ASSERT_EQ(Fp(1).state, fpsIdle);
  }
}

// Deauthorisation: only a pre-authorised point, and only by the lock holder when locked.
struct DeauthoriseCase {
  std::uint8_t state;
  // 0 means no lock; the request always names POS 3.
  std::int8_t lockId;
  bool accepted;
};

class FuellingDeauthorise : public FuellingRequests, public ::testing::WithParamInterface<DeauthoriseCase> {};

TEST_P(FuellingDeauthorise, ByStateAndLock) {
  const DeauthoriseCase& c = GetParam();
  // The locked bit is set in every case, even with lockId 0, where the request is accepted: the
  // decision rests on the id, not on the bit. Accepting clears the preset bit, the locked bit and
  // the holder together; a refusal leaves state, substates and holder untouched.
  SetPoint(1, c.state, 0xD3, c.lockId);  // locked, with a preset
  pos->SendBody(Bytes({0x02, 0x26, 0x00, 0x01, 0x03}));
  if (c.accepted) {
    EXPECT_EQ(Hex(pos->NextBody()), "02 A6 00 01");
    EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsIdle, 0x52));
    EXPECT_EQ(Fp(1).lockId, 0);
  } else {
    EXPECT_EQ(Hex(pos->NextBody()), "02 80 00 26 00 02 00");
    EXPECT_EQ(Fp(1).state, c.state);
    EXPECT_EQ(Fp(1).substates, 0xD3);
    EXPECT_EQ(Fp(1).lockId, c.lockId);
  }
  ExpectNothingMore(*pos);
}

// With POS 3 asking, holders 0 and 3 pass and 5 does not. The last two are refused for their
// state, even where POS 3 holds the lock.
INSTANTIATE_TEST_SUITE_P(Cases, FuellingDeauthorise,
                         ::testing::Values(DeauthoriseCase{fpsPreAuthorized, 0, true},
                                           DeauthoriseCase{fpsPreAuthorized, 3, true},
                                           DeauthoriseCase{fpsPreAuthorized, 5, false},
                                           DeauthoriseCase{fpsIdle, 0, false}, DeauthoriseCase{fpsStarting, 3, false}));

// Each control request one byte short: no reply, nothing changes, and the receive path
// logs the frame and the error.
struct ShortCase {
  const char* name;
  TData request;
};

class FuellingShortRequest : public FuellingRequests, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(FuellingShortRequest, GetsNoReplyAndTwoErrorLines) {
  const TData& body = GetParam().request;
  pos->SendBody(body);
  ExpectNothingMore(*pos);
  for (int fp = 1; fp <= 5; ++fp) {
    EXPECT_EQ(Fp(fp).state, fpsIdle);
    EXPECT_EQ(Fp(fp).substates, 0x52);
  }
  EXPECT_EQ(PresetVolume(1) + PresetMoney(1), 0.0);
  // A short prepay does not reach its log line, unlike a complete one that is refused.
  EXPECT_TRUE(Lines("prepay").empty());

  // The code is written in decimal: an open, 0x22, is logged as code 34. Even the shortest body
  // here has three bytes, so body[2] exists.
  const std::string caption =
      "error add message apc 2, code, " + std::to_string(body[1]) + ", subcode " + std::to_string(body[2]);
  const auto log = Log();
  const auto it = std::find_if(log.begin(), log.end(), [&](const auto& l) { return l.first == caption; });
  // Both iterator checks are ASSERTs because the lines after them dereference the iterator.
  ASSERT_NE(it, log.end());
  EXPECT_EQ(it->second, wire::FrameText(wire::EncodeFrame(body)));
  // The exception line has to follow the frame line directly, and the count below allows no second
  // one.
  ASSERT_NE(it + 1, log.end());
  EXPECT_EQ((it + 1)->first, "exception");
  EXPECT_FALSE((it + 1)->second.empty());
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& l) { return l.first == "exception"; }), 1);
}

// Each body ends one byte before the length its form needs: 4 bytes for close, 5 for open,
// deauthorise, stop, release and a plain authorise, 9 for prepay and authorise subcode 1, 11 for
// subcode 2.
INSTANTIATE_TEST_SUITE_P(
    Requests, FuellingShortRequest,
    ::testing::Values(ShortCase{"Open", Bytes({0x02, 0x22, 0x00, 0x01})}, ShortCase{"Close", Bytes({0x02, 0x23, 0x00})},
                      ShortCase{"Authorise", Bytes({0x02, 0x24, 0x00, 0x01})},
                      ShortCase{"AuthoriseSub1", Bytes({0x02, 0x24, 0x01, 0x01, 0x03, 0x01, 0x00, 0x01})},
                      ShortCase{"AuthoriseSub2", Bytes({0x02, 0x24, 0x02, 0x01, 0x03, 0x00, 0x00, 0x01, 0x00, 0x01})},
                      ShortCase{"AuthoriseOtherSubcode", Bytes({0x02, 0x24, 0x05, 0x01})},
                      ShortCase{"Prepay", Bytes({0x02, 0x25, 0x00, 0x01, 0x03, 0x02, 0x00, 0x01})},
                      ShortCase{"Deauthorise", Bytes({0x02, 0x26, 0x00, 0x01})},
                      ShortCase{"EmergencyStop", Bytes({0x02, 0x27, 0x00, 0x01})},
                      ShortCase{"EmergencyStopRelease", Bytes({0x02, 0x28, 0x00, 0x01})}),
    CaseName<ShortCase>);

TEST_F(FuellingRequests, PointsAbove32GetNoReplyAndChangeNothing) {
  // Point numbers are BCD, so 0x33 is point 33, the first above the limit, and 0x99 is 99. All
  // bodies have their full length, so only the point number is out of range.
  const std::vector<TData> requests{
      Bytes({0x02, 0x22, 0x00, 0x33, 0x00}), Bytes({0x02, 0x23, 0x00, 0x99}),
      Bytes({0x02, 0x24, 0x00, 0x33, 0x03}), Bytes({0x02, 0x25, 0x00, 0x33, 0x03, 0x01, 0x00, 0x01, 0x00}),
      Bytes({0x02, 0x26, 0x00, 0x33, 0x03}), Bytes({0x02, 0x27, 0x00, 0x33, 0x03}),
      Bytes({0x02, 0x28, 0x00, 0x33, 0x03})};
  for (const TData& body : requests) {
    pos->SendBody(body);
    ExpectNothingMore(*pos);
  }
  // rfind from position 0 matches only at the start, so this checks that no caption begins with
  // "error". These requests are dropped silently, where a short one is logged.
  for (const auto& l : Log()) EXPECT_EQ(l.first.rfind("error", 0), std::string::npos) << l.first;
}

}  // namespace
}  // namespace vantor::test
