// Whole fuellings end to end: a POS logged on to APC2 on a real socket, the simulator
// driven step by step, every reply and broadcast checked byte for byte, and the state
// and transaction files checked on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/fuelling_fixture.h"
#include "wire/frame_codec.h"

namespace vantor::test {
namespace {

using namespace forecourt;

TData FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return TData(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Bcd3(int value) {
  TData b(3, 0);
  wire::PutBcd(b, 1, 3, value);
  return Hex(b);
}

class FuellingCycle : public FuellingFixture {
 protected:
  // Record k (from 1) of a file of fixed-size records.
  TData Record(const std::string& file, int k, std::size_t size) {
    const TData all = FileBytes(dir.path() / file);
    if (all.size() < k * size) return {};
    return TData(all.begin() + static_cast<std::ptrdiff_t>((k - 1) * size),
                 all.begin() + static_cast<std::ptrdiff_t>(k * size));
  }

  // The end of a sale on point 1 that a POS locks, reads and clears: the stored
  // transaction is checked item by item and the point returns to idle with a free buffer.
  void SettleSale(PosClient& pos, int trans, int grade, int price, int volume, int money, int nozzle) {
    const std::string no = Hex(TData{wire::ToBcd(trans / 100), wire::ToBcd(trans % 100)});
    const int shownGrade = Fp(1).gradeid;  // set by a lift of an authorised point
    // Lock for POS 3 and read grade, price, volume, money, nozzle and number.
    pos.SendBody(TData{0x02, 0x2E, 0x00, 0x01, wire::ToBcd(trans / 100), wire::ToBcd(trans % 100), 0x03, 0x00, 0x51,
                       0x52, 0x53, 0x54, 0x56, 0x63});
    EXPECT_EQ(Hex(pos.NextBody()), Status1(1, fpsUnavailable, 0x43, 3, shownGrade));
    EXPECT_EQ(Hex(pos.NextBody()), "02 96 00 01 01 " + no + " 11 03 94 00 00 01 00 00 01");
    TData p(2, 0);
    wire::PutBcd(p, 1, 2, price);
    EXPECT_EQ(Hex(pos.NextBody()), "01 AE 00 01 00 02 12 51 " + Hex(TData{wire::ToBcd(grade)}) + " 52 " + Hex(p) +
                                       " 53 " + Bcd3(volume) + " 54 " + Bcd3(money) + " 56 " +
                                       Hex(TData{wire::ToBcd(nozzle)}) + " 63 " + no);
    EXPECT_EQ(Fp(1).lockId, 3);

    // The lock holder clears it: reply, short notice, then the point is idle again.
    pos.SendBody(TData{0x02, 0x31, 0x00, 0x01, 0x03, wire::ToBcd(trans / 100), wire::ToBcd(trans % 100)});
    EXPECT_EQ(Hex(pos.NextBody()), "01 B1 00 01");
    EXPECT_EQ(Hex(pos.NextBody()), "02 96 00 01 00");
    EXPECT_EQ(Hex(pos.NextBody()), Status1(1, fpsIdle, 0x52));
    ExpectNothingMore(pos);
    EXPECT_EQ(Fp(1).transSeqNo, 0);
    EXPECT_EQ(Fp(1).prevTransSeqNo, trans);
    EXPECT_EQ(Fp(1).lockId, 0);
    EXPECT_EQ(Fp(1).gradeid, 0);
    // The saved table holds the whole change: the buffer shifted, the point idle with a
    // free buffer and no lock.
    const TData rec = Record("fp.states", 1, kFpRecordSize);
    ASSERT_EQ(rec.size(), kFpRecordSize);
    EXPECT_EQ(Hex(TData(rec.begin(), rec.begin() + 3)), "02 52 00");
    EXPECT_EQ(Hex(TData(rec.begin() + 4, rec.begin() + 8)),
              "00 00 " + Hex(TData{static_cast<std::uint8_t>(trans), static_cast<std::uint8_t>(trans >> 8)}));
  }
};

TEST_F(FuellingCycle, PlainFuellingFromLiftToClearedSale) {
  auto pos = LogOn();

  // The nozzle is lifted: calling.
  ASSERT_TRUE(sim().LiftNozzle(1, 1));
  EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsCalling, 0x52));

  // Authorised: the reply comes before the status it causes.
  pos->SendBody(Bytes({0x02, 0x24, 0x00, 0x01, 0x03}));
  EXPECT_EQ(Hex(pos->NextBody()), "02 A4 00 01");
  EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsStarting, 0x52));
  EXPECT_TRUE(sim().View(1).flowRateVisible);

  // Exactly 0.5 units after five steps: no news; the sixth passes it.
  sim().SetFlowRate(1, 10);
  Steps(5);
  ExpectNothingMore(*pos);
  Steps(1);
  EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsFuelling, 0x52));
  Steps(6);
  ExpectNothingMore(*pos);
  EXPECT_EQ(Pump(1).volume, 12000);

  // Hung up: pump total, status, stored transaction and its message, saved table.
  sim().HangUp(1);
  EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsUnavailable, 0x42));
  EXPECT_EQ(Hex(pos->NextBody()), "02 96 00 01 01 00 01 11 00 94 00 01 20 00 01 21");
  ExpectNothingMore(*pos);
  EXPECT_EQ(Fp(1).pumpTotals[0], 120u);
  EXPECT_EQ(Fp(1).transSeqNo, 1);

  const TData trans = Record("9999.trans", 1, kTransRecordSize);
  ASSERT_EQ(trans.size(), kTransRecordSize);
  EXPECT_EQ(Hex(TData(trans.begin(), trans.begin() + 16)),
            "01 00 00 00 F2 03 00 00 79 00 00 00 01 00 00 00");  // grade 1, price 1010, money 121, nozzle 1
  EXPECT_EQ(Hex(TData(trans.begin() + 32, trans.end())), "78 00 00 00 00 00 00 00");  // volume 120
  EXPECT_EQ(Hex(FileBytes(dir.path() / "trans")), "02 00");
  const TData rec = Record("fp.states", 1, kFpRecordSize);
  ASSERT_EQ(rec.size(), kFpRecordSize);
  EXPECT_EQ(Hex(TData(rec.begin(), rec.begin() + 6)), "0C 42 00 00 01 00");

  SettleSale(*pos, 1, 1, 1010, 120, 121, 1);
  EXPECT_EQ(Hex(FileBytes(dir.path() / "trans")), "02 00");
}

TEST_F(FuellingCycle, AHangUpGoesOnPastAPosThatHasGone) {
  auto gone = LogOn("");
  auto pos = LogOn("");
  sim().DoAuthorize(1, 1, 100, 0);  // 1.00 unit
  ASSERT_TRUE(sim().LiftNozzle(1, 1));
  sim().SetFlowRate(1, 10);
  Steps(9);
  for (int s : {fpsPreAuthorized, fpsStarting, fpsFuelling}) EXPECT_EQ(pos->NextBody()[5], s);
  // The first POS resets its connection; the server learns of it when it sends.
  gone->Abort();
  Steps(1);

  EXPECT_FALSE(sim().View(1).stopVisible);
  EXPECT_EQ(Hex(pos->NextBody()), "02 95 00 01 11 0C 42 00");
  EXPECT_EQ(Hex(pos->NextBody()), "02 96 00 01 01 00 01 11 00 94 00 01 00 00 01 01");
  ASSERT_EQ(uncaught.size(), 1u);
  uncaught.clear();
  EXPECT_EQ(srv().APCSRV(2)->Connections().Count(), 1);
  EXPECT_EQ(Fp(1).transSeqNo, 1);
  EXPECT_EQ(Record("fp.states", 1, kFpRecordSize)[4], 1);
  EXPECT_EQ(sim().PresetVolume[1], 0.0);
}

TEST_F(FuellingCycle, AStoredSaleOutlivesARestart) {
  ASSERT_TRUE(sim().LiftNozzle(3, 4));  // Diesel, 1.000
  sim().DoAuthorize(3, 0, 0, 0);
  sim().SetFlowRate(3, 10);
  Steps(20);
  sim().HangUp(3);
  ASSERT_EQ(Fp(3).transSeqNo, 1);
  Fp(3).lockId = 4;
  srv().forecourt().SetFpSubstate(3, lockedByPOS, true);
  emu().Close();

  // The same data folder again: the sale waits in the buffer, the lock is gone, and the
  // logon announces the sale.
  emu_ = std::make_unique<emulator::Emulator>(emu().options());
  emu().Start();
  sim().StopTimer();
  ASSERT_NE(emu().server(), nullptr);
  EXPECT_EQ(Fp(3).state, fpsUnavailable);
  EXPECT_EQ(Fp(3).substates, 0x43);
  EXPECT_EQ(Fp(3).lockId, 0);
  EXPECT_EQ(Fp(3).pumpTotals[3], 200u);
  auto pos = LogOn("");
  EXPECT_EQ(Hex(pos->NextBody()), "02 96 00 03 01 00 01 11 00 94 00 02 00 00 02 00");

  // The next sale gets the next number.
  ASSERT_TRUE(sim().LiftNozzle(1, 1));
  sim().DoAuthorize(1, 0, 0, 0);
  sim().SetFlowRate(1, 10);
  Steps(1);
  sim().HangUp(1);
  EXPECT_EQ(Fp(1).transSeqNo, 2);
  EXPECT_EQ(Transaction(1).Volume, 200);
  EXPECT_EQ(Transaction(2).Volume, 10);
}

// Authorised first, then lifted: the limit ends the fuelling by itself.
struct PresetCase {
  const char* name;
  TData request;
  std::string reply;
  int authorisedSubstates;
  int otherNozzle;  // a nozzle that must not deliver (0: none)
  int nozzle;
  int steps;
  int grade, price, volume, money;
};

class FuellingPreset : public FuellingCycle, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(FuellingPreset, LimitEndsTheFuelling) {
  const PresetCase& c = GetParam();
  auto pos = LogOn();

  pos->SendBody(c.request);
  EXPECT_EQ(Hex(pos->NextBody()), c.reply);
  EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsPreAuthorized, c.authorisedSubstates));

  if (c.otherNozzle) {
    // Another grade: the nozzle starts but nothing flows, whatever the rate.
    ASSERT_TRUE(sim().LiftNozzle(1, c.otherNozzle));
    EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsStarting, c.authorisedSubstates, 0, c.otherNozzle));
    sim().SetFlowRate(1, 10);
    Steps(20);
    EXPECT_EQ(Pump(1).volume, 0);
    sim().HangUp(1);
    EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsPreAuthorized, c.authorisedSubstates, 0, c.otherNozzle));
    ExpectNothingMore(*pos);
  }

  ASSERT_TRUE(sim().LiftNozzle(1, c.nozzle));
  EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsStarting, c.authorisedSubstates, 0, c.grade));
  sim().SetFlowRate(1, 10);
  EXPECT_EQ(StepsUntilHungUp(1), c.steps);
  EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsFuelling, c.authorisedSubstates, 0, c.grade));
  EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsUnavailable, 0x42, 0, c.grade));
  EXPECT_EQ(Hex(pos->NextBody()), "02 96 00 01 01 00 01 11 00 94 " + Bcd3(c.volume) + " " + Bcd3(c.money));
  ExpectNothingMore(*pos);
  EXPECT_EQ(Fp(1).pumpTotals[static_cast<std::size_t>(c.nozzle - 1)], static_cast<std::uint32_t>(c.volume));

  SettleSale(*pos, 1, c.grade, c.price, c.volume, c.money, c.nozzle);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FuellingPreset,
                         ::testing::Values(
                             // Volume 1.50 on PULP: 15 full steps.
                             PresetCase{"Volume", Bytes({0x02, 0x24, 0x01, 0x01, 0x03, 0x01, 0x00, 0x01, 0x50}),
                                        "02 A4 01 01", 0xD2, 0, 2, 15, 2, 1025, 150, 154},
                             // Amount 2.00 on ULP (1.9802 units): 19 full steps, then 81 of 0.001.
                             PresetCase{"Money",
                                        Bytes({0x02, 0x24, 0x02, 0x01, 0x03, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00}),
                                        "02 A4 02 01", 0xD2, 0, 1, 100, 1, 1010, 198, 200},
                             // Prepaid 3.00 for PULP only (2.9268 units): ULP does not flow; PULP 29 full
                             // steps, then 27 slow ones.
                             PresetCase{"PrepayOneGrade", Bytes({0x02, 0x25, 0x00, 0x01, 0x03, 0x02, 0x00, 0x03, 0x00}),
                                        "02 A5 00 01", 0xD3, 1, 2, 56, 2, 1025, 293, 300}),
                         CaseName<PresetCase>);

TEST_F(FuellingCycle, PrepayNamesTheProtocolGradeNotTheSlot) {
  // PULP (slot 2) loses its price: the protocol grades are now ULP, B20 Bio, Diesel and
  // LPG, so grade 2 is B20 Bio, sold by nozzle 3 of point 1, and nozzle 2 sells nothing
  // a POS can name.
  emu().config().Grades[2].price = 0;
  emu().config().SaveConfig();
  emu().RecreateServer();
  ASSERT_EQ(srv().fngrades(), 4);
  auto pos = LogOn();

  // Grades the server does not announce are refused, and still logged.
  for (int grade : {0x00, 0x05}) {
    SCOPED_TRACE(grade);
    EXPECT_EQ(Hex(Ask(*pos, Bytes({0x02, 0x25, 0x00, 0x01, 0x03, grade, 0x00, 0x01, 0x00}))), "02 80 00 25 00 02 00");
    ExpectNothingMore(*pos);
    EXPECT_EQ(Fp(1).state, fpsIdle);
  }
  EXPECT_EQ(Lines("prepay").size(), 2u);

  // Prepaid 1.00 of grade 2: the unpriced nozzle 2 does not flow.
  EXPECT_EQ(Hex(Ask(*pos, Bytes({0x02, 0x25, 0x00, 0x01, 0x03, 0x02, 0x00, 0x01, 0x00}))), "02 A5 00 01");
  EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsPreAuthorized, 0xD3));
  EXPECT_EQ(sim().PresetGrade[1], 3);
  ASSERT_TRUE(sim().LiftNozzle(1, 2));
  EXPECT_EQ(pos->NextBody()[5], fpsStarting);
  sim().SetFlowRate(1, 10);
  Steps(20);
  EXPECT_EQ(Pump(1).volume, 0);
  sim().HangUp(1);
  EXPECT_EQ(pos->NextBody()[5], fpsPreAuthorized);

  // Nozzle 3 (B20 Bio, 0.995) flows up to the amount: 1.0050 units, 1.00.
  ASSERT_TRUE(sim().LiftNozzle(1, 3));
  EXPECT_EQ(Hex(pos->NextBody()), Status1(1, fpsStarting, 0xD3, 0, 3));
  sim().SetFlowRate(1, 10);
  EXPECT_GT(StepsUntilHungUp(1), 10);
  EXPECT_EQ(Fp(1).transSeqNo, 1);
  EXPECT_EQ(Transaction(1).OptionNo, 3);
  EXPECT_EQ(Transaction(1).money, 100);
}

TEST_F(FuellingCycle, FuellingDataShowsTheLastSaleUntilTheNextLift) {
  auto pos = LogOn("");
  ASSERT_TRUE(sim().LiftNozzle(2, 3));  // B20 Bio, 0.995
  sim().DoAuthorize(2, 0, 0, 0);
  sim().SetFlowRate(2, 5);
  Steps(25);  // 1.25 units
  // Mode 0 status messages: 8 bytes.
  EXPECT_EQ(Hex(pos->NextBody()), "02 95 00 02 11 04 52 00");
  EXPECT_EQ(Hex(pos->NextBody()), "02 95 00 02 11 06 52 00");
  EXPECT_EQ(Hex(pos->NextBody()), "02 95 00 02 11 09 52 00");
  const std::string during = Hex(Ask(*pos, Bytes({0x02, 0x19, 0x00, 0x02})));
  EXPECT_EQ(during, "01 99 00 02 00 01 25 00 01 24");  // 1.25 units, round(124.375)

  sim().HangUp(2);
  EXPECT_EQ(pos->NextBody()[1], 0x95);
  EXPECT_EQ(pos->NextBody()[1], 0x96);
  EXPECT_EQ(Hex(Ask(*pos, Bytes({0x02, 0x19, 0x00, 0x02}))), during);

  // The POS clears the sale (no lock): still the last sale on the displays.
  pos->SendBody(Bytes({0x02, 0x31, 0x00, 0x02, 0x00, 0x00, 0x01}));
  EXPECT_EQ(Hex(pos->NextBody()), "01 B1 00 02");
  EXPECT_EQ(Hex(pos->NextBody()), "02 96 00 02 00");
  EXPECT_EQ(Hex(pos->NextBody()), "02 95 00 02 11 02 52 00");
  EXPECT_EQ(Hex(Ask(*pos, Bytes({0x02, 0x19, 0x00, 0x02}))), during);

  ASSERT_TRUE(sim().LiftNozzle(2, 1));
  EXPECT_EQ(pos->NextBody()[1], 0x95);
  EXPECT_EQ(Hex(Ask(*pos, Bytes({0x02, 0x19, 0x00, 0x02}))), "01 99 00 02 00 00 00 00 00 00");
}

TEST_F(FuellingCycle, PriceChangeDuringAFuellingOnlyChangesTheBookedAmount) {
  auto pos = LogOn("");
  ASSERT_TRUE(sim().LiftNozzle(1, 1));
  sim().DoAuthorize(1, 0, 0, 0);
  sim().SetFlowRate(1, 10);
  Steps(10);  // 1.00 unit at 1.010
  EXPECT_EQ(pos->NextBody()[5], fpsCalling);
  EXPECT_EQ(pos->NextBody()[5], fpsStarting);
  EXPECT_EQ(pos->NextBody()[5], fpsFuelling);

  // ULP becomes 1.200.
  EXPECT_EQ(Hex(Ask(*pos, Bytes({0x02, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x01, 0x12, 0x00}))), "01 8C 00 01");
  EXPECT_EQ(emu().config().Grades[1].price, 1200);
  Steps(10);  // 2.00 units
  EXPECT_EQ(sim().View(1).priceText, "1.010");
  EXPECT_EQ(sim().View(1).amountText, "2.02");

  sim().HangUp(1);
  EXPECT_EQ(pos->NextBody()[5], fpsUnavailable);
  EXPECT_EQ(Hex(pos->NextBody()), "02 96 00 01 01 00 01 11 00 94 00 02 00 00 02 40");
  const TTransRecord t = Transaction(1);
  EXPECT_EQ(t.price, 1200);
  EXPECT_EQ(t.money, 240);

  // The next lift shows the new price.
  pos->SendBody(Bytes({0x02, 0x31, 0x00, 0x01, 0x00, 0x00, 0x01}));
  ASSERT_TRUE(pos->WaitFrames(3));
  ASSERT_TRUE(sim().LiftNozzle(1, 1));
  EXPECT_EQ(sim().View(1).priceText, "1.200");
}

TEST_F(FuellingCycle, RecreatingTheServerHangsUpAndBooksAFuellingInProgress) {
  ASSERT_TRUE(sim().LiftNozzle(1, 1));
  sim().DoAuthorize(1, 0, 0, 0);
  sim().SetFlowRate(1, 10);
  Steps(10);  // 1.00 unit
  emu().RecreateServer();
  // The new server starts from the saved states: the sale is in the buffer, and no
  // nozzle stays lifted, so the flow steps move nothing.
  EXPECT_FALSE(sim().View(1).stopVisible);
  EXPECT_EQ(sim().View(1).flowRate, 0);
  EXPECT_EQ(Fp(1).transSeqNo, 1);
  EXPECT_EQ(Transaction(1).Volume, 100);
  EXPECT_EQ(Fp(1).state, forecourt::fpsUnavailable);
  Steps(20);
  EXPECT_EQ(Pump(1).volume, 10000);
  EXPECT_EQ(Fp(1).state, forecourt::fpsUnavailable);
}

TEST_F(FuellingCycle, ClosingDuringAFuellingBooksItAndTheNextStartCanServe) {
  auto pos = LogOn();
  ASSERT_TRUE(sim().LiftNozzle(1, 1));
  sim().DoAuthorize(1, 0, 0, 0);
  sim().SetFlowRate(1, 10);
  Steps(10);                            // 1.00 unit
  ASSERT_TRUE(sim().LiftNozzle(2, 1));  // point 2 only calls
  emu().Close();
  // The POS saw the fuelling end and its sale before the channels closed.
  for (int s : {fpsCalling, fpsStarting, fpsFuelling, fpsCalling, fpsUnavailable}) EXPECT_EQ(pos->NextBody()[5], s);
  EXPECT_EQ(Hex(pos->NextBody()), "02 96 00 01 01 00 01 11 00 94 00 01 00 00 01 01");

  emu_ = std::make_unique<emulator::Emulator>(emu().options());
  emu().Start();
  sim().StopTimer();
  ASSERT_NE(emu().server(), nullptr);
  EXPECT_EQ(Fp(1).state, fpsUnavailable);
  EXPECT_EQ(Fp(1).transSeqNo, 1);
  EXPECT_EQ(Transaction(1).Volume, 100);
  EXPECT_EQ(Fp(2).state, fpsIdle);

  // The sale is settled and the point serves again.
  pos = LogOn();
  EXPECT_EQ(pos->NextBody()[1], 0x96);
  EXPECT_EQ(Hex(Ask(*pos, Bytes({0x02, 0x31, 0x00, 0x01, 0x03, 0x00, 0x01}))), "01 B1 00 01");
  ASSERT_TRUE(pos->WaitFrames(2));
  ASSERT_EQ(Fp(1).state, fpsIdle);
  ASSERT_TRUE(sim().LiftNozzle(1, 1));
  EXPECT_EQ(Fp(1).state, fpsCalling);
}

TEST_F(FuellingCycle, ResetToDefaultsPutsLiftedNozzlesBackWithoutASale) {
  ASSERT_TRUE(sim().LiftNozzle(2, 1));
  sim().DoAuthorize(2, 0, 0, 0);
  sim().SetFlowRate(2, 10);
  Steps(3);
  emu().ResetDefaults();
  EXPECT_FALSE(sim().View(2).stopVisible);
  EXPECT_TRUE(sim().View(2).nozzleInHolster[0]);
  Steps(20);
  EXPECT_EQ(Fp(2).state, forecourt::fpsIdle);
  EXPECT_EQ(Fp(2).transSeqNo, 0);
}

}  // namespace
}  // namespace vantor::test
