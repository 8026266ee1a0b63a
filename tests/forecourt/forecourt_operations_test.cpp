// Operations on the forecourt tables without sockets: totals booked by a transaction and
// its message, the substate and pump-total setters, the status and configuration
// messages, and the emergency-stop, open and close transitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/uncaught.h"
#include "forecourt/fp_record.h"
#include "recording_sink.h"
#include "support/loose_peer.h"
#include "support/point_setup.h"
#include "support/server_fixture.h"

using namespace vantor;
using namespace vantor::test;
using namespace vantor::forecourt;

namespace {

// Works on loaded tables with the outputs captured: sink keeps the broadcasts and the messages to
// single clients, stops keeps the points reported by an emergency stop. Both pile up within a
// test, so the tests that loop clear them before each case.
class ForecourtOps : public ForecourtFixture {
 protected:
  void SetUp() override {
    Load();
    // Bounds an emergency stop of point 0. Calls that name one point do not depend on it: points 6
    // and 15 are used below as well.
    fc->fnlines = 5;
  }
};

// The mode-0 status message of a point.
std::string Status(int fpid, int state, int substates) {
  // The point number travels as two decimal digits in one byte, so tens and units printed side by
  // side give its hex text: 15 becomes 15, not 0F. The closing 00 is the lock, so this fits only
  // an unlocked point.
  char buf[40];
  std::snprintf(buf, sizeof buf, "02 95 00 %d%d 11 %02X %02X 00", fpid / 10, fpid % 10, state, substates);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Transactions

TEST_F(ForecourtOps, TransactionTotalsFollowTheNozzleGrade) {
  // total is what the nozzle held before the sale and grade is what the sale names; the sale
  // itself adds 40 in volume and 100 in money.
  struct Case {
    const char* what;
    std::uint8_t nozzleGrade;
    std::uint32_t total;
    std::uint8_t grade;
    std::uint32_t expectedTotal;
  };
  // Where the grade matches or the nozzle had none, 500 + 40 gives 540. Another grade leaves 0,
  // not 40, so the sale that brings the change is not counted in the new total. The last row
  // passes the limit: 4294967290 + 40 - 4294967296 = 34.
  const Case cases[] = {
      {"another grade on the nozzle restarts its total", 3, 500, 4, 0},
      {"the same grade adds up", 3, 500, 3, 540},
      {"a position without grade keeps its total", 0, 500, 2, 540},
      {"the addition wraps at 2^32", 3, 4294967290u, 3, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The sale is on nozzle 2, index 1 in these arrays; the values beside it are there to show a
    // slip to a neighbour.
    Fp(1).nozzleGrades = {1, c.nozzleGrade, 0, 0, 0};
    Fp(1).volumeTotals = {7, c.total, 9, 0, 0};
    Fp(1).moneyTotal = 4294967200u;
    fc->AddTransaction(1, c.grade, 1000, 100, 2, 0, 40);
    EXPECT_EQ(Fp(1).volumeTotals[1], c.expectedTotal);
    EXPECT_EQ(Fp(1).nozzleGrades[1], c.grade);
    // 4294967200 + 100 - 4294967296 = 4. The money total belongs to the point, so a change of
    // grade does not restart it.
    EXPECT_EQ(Fp(1).moneyTotal, 4u);  // modulo 2^32
    // Other nozzles are untouched.
    EXPECT_EQ(Fp(1).volumeTotals[0], 7u);
    EXPECT_EQ(Fp(1).volumeTotals[2], 9u);
    EXPECT_EQ(Fp(1).nozzleGrades[0], 1);
  }
}

// Nozzles count from 1 and the arrays hold five, so 0 would land before the first entry and 6 past
// the last. Such a sale skips the totals, money included, but goes through the rest of the
// booking.
TEST_F(ForecourtOps, NozzleOutsideOneToFiveChangesNoTotals) {
  Fp(2).nozzleGrades = {1, 2, 3, 4, 5};
  Fp(2).volumeTotals = {1, 2, 3, 4, 5};
  Fp(2).moneyTotal = 99;
  for (std::uint8_t option : {0, 6, 255}) {
    SCOPED_TRACE(option);
    const TFpRecord before = Fp(2);
    // Set after the snapshot, which serves the totals alone; the sale has to bring the lock back
    // to 0.
    Fp(2).lockId = 3;
    fc->AddTransaction(2, 9, 1000, 100, option, 0, 40);
    EXPECT_EQ(Fp(2).volumeTotals, before.volumeTotals);
    EXPECT_EQ(Fp(2).nozzleGrades, before.nozzleGrades);
    EXPECT_EQ(Fp(2).moneyTotal, before.moneyTotal);
    // The sale is still stored, buffered and saved.
    EXPECT_NE(Fp(2).transSeqNo, 0);
    EXPECT_EQ(Fp(2).lockId, 0);
  }
  // The file holds the whole table, 32 records of 68 bytes, whichever point sold.
  EXPECT_EQ(ReadFileBytes(File("fp.states")).size(), 32u * 68u);
}

// The record has lost its lock when the call returns, yet the message shows it: the old lock must
// be picked up before it is cleared, and the file written after that.
TEST_F(ForecourtOps, TransactionMessageCarriesTheLockHeldBeforeTheSale) {
  // The next transaction is number 123.
  tables.transCounter = 123;
  Fp(4).lockId = 7;
  fc->AddTransaction(4, 1, 1000, 67890, 1, 0, 12345);

  ASSERT_EQ(sink.broadcasts.size(), 1u);
  // Numbers go out as decimal digits, two to a byte: transaction 123 as 01 23, volume 12345 as 01
  // 23 45, money 67890 as 06 78 90. The 07 after the 11 is the lock.
  EXPECT_EQ(Hex(sink.broadcasts[0]), "02 96 00 04 01 01 23 11 07 94 01 23 45 06 78 90");
  EXPECT_EQ(sink.repeated, 0);
  EXPECT_EQ(Fp(4).transSeqNo, 123);
  EXPECT_EQ(Fp(4).lockId, 0);

  // Saved after the lock was cleared.
  const TData saved = ReadFileBytes(File("fp.states"));
  ASSERT_EQ(saved.size(), 32u * 68u);
  // Point 4 is the fourth record and starts at 3 * 68 = 204. Its lock is byte 206 and its
  // transaction number begins at 208, where 123 fits the first byte.
  EXPECT_EQ(saved[3 * 68 + 2], 0);
  EXPECT_EQ(saved[3 * 68 + 4], 123);

  // Without a lock, and read back from the file for the logon.
  sink.broadcasts.clear();
  // Sends the stored sale again; the lock is the one byte that differs from the first message.
  fc->BroadCastTransaction(4);
  ASSERT_EQ(sink.broadcasts.size(), 1u);
  EXPECT_EQ(Hex(sink.broadcasts[0]), "02 96 00 04 01 01 23 11 00 94 01 23 45 06 78 90");
}

TEST_F(ForecourtOps, AnAmountTheMessageCannotCarryStillBooksTheSale) {
  // An amount past 2^31 arrives negative; the transaction message cannot carry it.
  std::vector<std::string> reported;
  // The failure must arrive here once instead of leaving AddTransaction, or the booking would
  // break off before the file is written.
  SetUncaughtExceptionHandler([&](const std::string& text) { reported.push_back(text); });
  Fp(1).nozzleGrades = {1, 0, 0, 0, 0};
  fc->AddTransaction(1, 1, 1000, -5, 1, 0, 40);
  // The handler refers to the local list, so it is taken away before the test can end, ahead of
  // the checks because an ASSERT may return early.
  SetUncaughtExceptionHandler({});
  EXPECT_EQ(reported.size(), 1u);
  EXPECT_TRUE(sink.broadcasts.empty());
  EXPECT_EQ(Fp(1).transSeqNo, 1);
  EXPECT_EQ(Fp(1).volumeTotals[0], 40u);
  // The total starts at 0 and adds modulo 2^32, so -5 leaves 4294967291.
  EXPECT_EQ(Fp(1).moneyTotal, static_cast<std::uint32_t>(-5));
  const TData saved = ReadFileBytes(File("fp.states"));
  ASSERT_EQ(saved.size(), 32u * 68u);
  EXPECT_EQ(saved[4], 1);
}

TEST_F(ForecourtOps, NoTransactionForAPointOutsideTheTable) {
  for (int fpid : {0, 33, -1}) fc->AddTransaction(fpid, 1, 1000, 100, 1, 0, 40);
  EXPECT_TRUE(sink.broadcasts.empty());
  // The counter holds the next number to give out, so a refused call uses up none and leaves no
  // gap.
  EXPECT_EQ(tables.transCounter, 1);
}

// ---------------------------------------------------------------------------------------
// Setters and getters

TEST_F(ForecourtOps, SubstateBitsAndPumpTotals) {
  // The bit is given by position, not as a mask: eStopped is bit 3, so 0x52 becomes 0x5A. Further
  // down, clearing bit 4 leaves 0x42 and setting bit 7 gives 0xC2.
  fc->SetFpSubstate(3, eStopped, true);
  EXPECT_EQ(Fp(3).substates, 0x5A);
  EXPECT_TRUE(IsEstopped(*fc, 3));
  fc->SetFpSubstate(3, eStopped, false);
  EXPECT_EQ(Fp(3).substates, 0x52);
  fc->SetFpSubstate(3, hasFreeBuffer, false);
  EXPECT_FALSE(HasFreeBuffer(*fc, 3));
  fc->SetFpSubstate(3, isPreset, true);
  EXPECT_EQ(fc->GetFpSubState(3), 0xC2);

  Fp(3).pumpTotals[1] = 4294967290u;
  // Nozzle 2 is index 1, and 4294967290 + 10 wraps to 4.
  fc->AddPumpTotal(3, 2, 10);
  EXPECT_EQ(Fp(3).pumpTotals[1], 4u);

  // Out of range: nothing happens, nothing outside the table is touched.
  const FpTable before = tables.fpTable;
  // A substate byte has bits 0 to 7, so neither 8 nor -1 names one.
  fc->SetFpSubstate(3, 8, true);
  fc->SetFpSubstate(3, -1, true);
  for (int fpid : {0, 33, -5}) {
    fc->SetFpSubstate(fpid, 0, true);
    SetFpstate(*fc, fpid, 9);
    fc->AddPumpTotal(fpid, 1, 10);
    setGradeId(*fc, fpid, 3);
    EXPECT_EQ(fc->GetFpState(fpid), 0);
  }
  fc->AddPumpTotal(3, 0, 10);
  fc->AddPumpTotal(3, 6, 10);
  // Compares the full table, so a write that landed on another point would show.
  EXPECT_EQ(tables.fpTable.records(), before.records());
}

TEST_F(ForecourtOps, NozzleCountAndVolumeTotalCountGradedNozzlesOnly) {
  Fp(6).nozzleGrades = {1, 0, 2, 0, 3};
  // The two entries of 1000 sit on nozzles without a grade and must stay out of the sum: 10 + 20 +
  // 4294967295 - 4294967296 = 29.
  Fp(6).volumeTotals = {10, 1000, 20, 1000, 4294967295u};
  EXPECT_EQ(fc->GetNozzleCount(6), 3);
  EXPECT_EQ(fc->GetFpVolumeTotal(6), 29u);  // modulo 2^32
  EXPECT_EQ(fc->GetNozzleCount(33), 0);
}

// ---------------------------------------------------------------------------------------
// Status and configuration messages

TEST_F(ForecourtOps, StatusChangesStoreAndBroadcast) {
  Fp(3).state = fpsCalling;
  Fp(3).substates = 0x53;
  // Given the point alone, the call reports what is stored and changes nothing; it is the first of
  // the five broadcasts expected below.
  fc->StateChange(3);
  EXPECT_EQ(Fp(3).state, fpsCalling);
  EXPECT_EQ(Fp(3).substates, 0x53);

  StateChange(*fc, 3, 9, 0x5A);
  EXPECT_EQ(Fp(3).state, 9);
  EXPECT_EQ(Fp(3).substates, 0x5A);

  StateChange(*fc, 3, 255, 0x10);  // only both 255 mean "report only"
  EXPECT_EQ(Fp(3).state, 255);
  EXPECT_EQ(Fp(3).substates, 0x10);

  StateChange(*fc, 3, fpsIdle, false, false, false, false, false, false, false, false);
  EXPECT_EQ(Fp(3).substates, 0x00);
  // The flags run from bit 0 upwards: the second, fifth and seventh are set, 0x02 + 0x10 + 0x40 =
  // 0x52.
  StateChange(*fc, 3, fpsIdle, false, true, false, false, true, false, true, false);
  EXPECT_EQ(Fp(3).substates, 0x52);

  const std::vector<std::string> expected = {Status(3, 4, 0x53), Status(3, 9, 0x5A), Status(3, 255, 0x10),
                                             Status(3, 2, 0x00), Status(3, 2, 0x52)};
  ASSERT_EQ(sink.broadcasts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Hex(sink.broadcasts[i]), expected[i]);
}

// One flag at a time, so two parameters in swapped places would be noticed: f[3] alone must give
// 0x08.
TEST_F(ForecourtOps, EightFlagsGiveTheirBits) {
  for (int bit = 0; bit < 8; ++bit) {
    SCOPED_TRACE(bit);
    bool f[8] = {};
    f[bit] = true;
    StateChange(*fc, 5, fpsIdle, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
    EXPECT_EQ(Fp(5).substates, 1 << bit);
  }
}

TEST_F(ForecourtOps, StatusLayoutFollowsTheMode) {
  Fp(15).gradeid = 12;
  Fp(15).lockId = 7;
  struct Case {
    int mode;
    const char* body;
  };
  // The mode is the third byte and also picks the tail: 0 ends with the lock, 1 adds the grade as
  // decimal digits (12 goes out as 12, not 0C), 2 adds a 00.
  const Case cases[] = {
      {0, "02 95 00 15 11 02 52 07"},
      {1, "02 95 01 15 11 02 52 07 12"},
      {2, "02 95 02 15 11 02 52 07 00"},
  };
  LoosePeer client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    tables.unsoFpStatusMode = static_cast<std::uint8_t>(c.mode);
    sink.broadcasts.clear();
    sink.sent.clear();
    fc->StateChange(15);
    // The overload with a client sends the same body to that client and broadcasts nothing, so
    // each call leaves one entry in its own list.
    fc->StateChange(client, 15);
    ASSERT_EQ(sink.broadcasts.size(), 1u);
    EXPECT_EQ(Hex(sink.broadcasts[0]), c.body);
    ASSERT_EQ(sink.sent.size(), 1u);
    EXPECT_EQ(sink.sent[0].first, &client);
    EXPECT_EQ(Hex(sink.sent[0].second), c.body);
  }
}

TEST_F(ForecourtOps, ConfigurationMessage) {
  LoosePeer client;
  fc->ConfigChange(client, 0);
  // The count goes out as a plain byte, 12 as 0C, but the point numbers as decimal digits, 10 11
  // 12. It comes from the argument, not from the fixture's five lines.
  fc->ConfigChange(client, 12);
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(Hex(sink.sent[0].second), "02 87 00 01 10 00");
  EXPECT_EQ(Hex(sink.sent[1].second), "02 87 00 01 10 0C 01 02 03 04 05 06 07 08 09 10 11 12");
  EXPECT_TRUE(sink.broadcasts.empty());
}

// ---------------------------------------------------------------------------------------
// Emergency stop, open and close

TEST_F(ForecourtOps, ControlTransitions) {
  enum Op { Stop, Release, Open, Close };
  struct Case {
    Op op;
    int state;
    int substates;
    int newState;
    int newSubstates;
    bool acts;  // fstop (emergency stop only) and a broadcast
  };
  // A stop or release changes bit 3 alone (0x52 to 0x5A, 0x00 to 0x08), while open and close write
  // 0x52 over whatever was there, as the rows with 0x0F and 0x08 show. A release without bit 4
  // ends in Unavailable, even out of FuellingPaused.
  const Case cases[] = {
      {Stop, fpsStarting, 0x52, fpsStartingPaused, 0x5A, true},
      {Stop, fpsFuelling, 0x52, fpsFuellingPaused, 0x5A, true},
      {Stop, fpsIdle, 0x52, fpsUnavailable, 0x5A, true},
      {Stop, fpsClosed, 0x52, fpsUnavailable, 0x5A, true},
      {Stop, fpsUnconfigured, 0x00, fpsUnavailable, 0x08, true},
      {Stop, fpsCalling, 0x5A, fpsCalling, 0x5A, false},  // already stopped
      {Release, fpsUnavailable, 0x5A, fpsIdle, 0x52, true},
      {Release, fpsStartingPaused, 0x5A, fpsStarting, 0x52, true},
      {Release, fpsFuellingPaused, 0x5A, fpsFuelling, 0x52, true},
      {Release, fpsFuellingPaused, 0x4A, fpsUnavailable, 0x42, true},  // no free buffer
      {Release, fpsIdle, 0x0A, fpsUnavailable, 0x02, true},
      {Release, fpsIdle, 0x52, fpsIdle, 0x52, false},  // not stopped
      {Open, fpsClosed, 0x5A, fpsIdle, 0x52, true},    // clears the stop without fstop
      {Open, fpsUnavailable, 0x0F, fpsIdle, 0x52, true},
      {Open, fpsPreAuthorized, 0x52, fpsIdle, 0x52, true},
      {Open, fpsUnavailableCalling, 0x52, fpsIdle, 0x52, true},
      {Open, fpsStarting, 0x52, fpsStarting, 0x52, false},
      {Open, fpsFuellingPaused, 0x5A, fpsFuellingPaused, 0x5A, false},
      {Open, 11, 0x00, 11, 0x00, false},
      {Close, fpsIdle, 0x52, fpsClosed, 0x52, true},
      {Close, fpsUnavailable, 0x08, fpsClosed, 0x52, true},
      {Close, fpsFuelling, 0x52, fpsFuelling, 0x52, false},
      {Close, 8, 0x52, 8, 0x52, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(i++));
    // The cases share point 2, so state and bits are both written afresh.
    Fp(2).state = static_cast<std::uint8_t>(c.state);
    Fp(2).substates = static_cast<std::uint8_t>(c.substates);
    stops.clear();
    sink.broadcasts.clear();
    switch (c.op) {
      case Stop: fc->EmergencyStop(2, 1, true); break;
      case Release: fc->EmergencyStop(2, 1, false); break;
      case Open: fc->OpenFP(2); break;
      case Close: fc->CloseFP(2); break;
    }
    EXPECT_EQ(Fp(2).state, c.newState);
    EXPECT_EQ(Fp(2).substates, c.newSubstates);
    const bool estop = c.op == Stop || c.op == Release;
    // An emergency call that changes nothing must not reach the pumps either: a repeated stop
    // leaves the list empty.
    EXPECT_EQ(stops, (c.acts && estop) ? std::vector<int>{2} : std::vector<int>{});
    if (c.acts) {
      ASSERT_EQ(sink.broadcasts.size(), 1u);
      EXPECT_EQ(Hex(sink.broadcasts[0]), Status(2, c.newState, c.newSubstates));
    } else {
      EXPECT_TRUE(sink.broadcasts.empty());
    }
  }
}

TEST_F(ForecourtOps, FpZeroMeansConfiguredPointsForStopAndOneToEightForOpenAndClose) {
  struct Case {
    const char* what;
    int nlines;
    void (*run)(Forecourt&);
    std::vector<int> points;  // touched, in order
    bool estop;
  };
  // The stop takes the fuelling point 3; open and close skip it and go on with 4. Close reaches 8
  // with 5 lines and open ends at 8 with 20, so neither follows the line count.
  const Case cases[] = {
      {"emergency stop, 5 lines", 5, [](Forecourt& f) { f.EmergencyStop(0, 7, true); }, {1, 2, 3, 4, 5}, true},
      {"close, 5 lines", 5, [](Forecourt& f) { f.CloseFP(0); }, {1, 2, 4, 5, 6, 7, 8}, false},
      {"open, 20 lines", 20, [](Forecourt& f) { f.OpenFP(0); }, {1, 2, 4, 5, 6, 7, 8}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tables.fpTable = FpTable{};
    Fp(3).state = fpsFuelling;  // open and close leave a fuelling point alone
    Fp(3).substates = 0x52;
    // From Unavailable without the stop bit each of the three calls changes a point, so one that
    // stays as it was is one the call did not reach.
    for (int k = 1; k <= 32; ++k)
      if (k != 3) Fp(k).state = fpsUnavailable;
    const FpTable before = tables.fpTable;
    fc->fnlines = static_cast<std::uint8_t>(c.nlines);
    stops.clear();
    sink.broadcasts.clear();

    c.run(*fc);

    ASSERT_EQ(sink.broadcasts.size(), c.points.size());
    for (std::size_t i = 0; i < c.points.size(); ++i)
      EXPECT_EQ(sink.broadcasts[i].at(3), c.points[i] % 10 + (c.points[i] / 10) * 16);
    EXPECT_EQ(stops, c.estop ? c.points : std::vector<int>{});
    for (int k = 1; k <= 32; ++k) {
      const bool touched = std::find(c.points.begin(), c.points.end(), k) != c.points.end();
      if (!touched)
        EXPECT_EQ(Fp(k), *before.Find(k)) << "point " << k;
      else if (!c.estop)
        EXPECT_EQ(Fp(k).substates, 0x52) << "point " << k;
      else
        EXPECT_TRUE(IsEstopped(*fc, k)) << "point " << k;
    }
  }
}

TEST_F(ForecourtOps, ControlOfPointsOutsideTheTableDoesNothing) {
  const FpTable before = tables.fpTable;
  // 33 is the first number past the 32 records. 0 is not in this list because it addresses a group
  // of points.
  for (int fpid : {33, 99, -1}) {
    fc->EmergencyStop(fpid, 1, true);
    fc->EmergencyStop(fpid, 1, false);
    fc->OpenFP(fpid);
    fc->CloseFP(fpid);
    fc->StateChange(fpid);
    StateChange(*fc, fpid, 2, 0x52);
  }
  EXPECT_EQ(tables.fpTable.records(), before.records());
  EXPECT_TRUE(stops.empty());
  EXPECT_TRUE(sink.broadcasts.empty());
}
