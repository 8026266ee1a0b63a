// Supervised transactions end to end: the transaction status of a point, locking and
// reading a stored sale, releasing and clearing it, between two POS clients (POS 3
// logged on to APC2, where the broadcasts go, and POS 5 on APC1).
#include <gtest/gtest.h>

#include <cstdio>

#include "common/datetime.h"
#include "support/fuelling_fixture.h"
#include "wire/frame_codec.h"
#include "support/server_fixture.h"

namespace vantor::test {
namespace {

using namespace forecourt;

// The lock notice of transaction 0001 on point 1 for a POS (0: released).
std::string Notice(int pos) {
  return "02 96 00 01 01 00 01 11 " + Hex(TData{wire::ToBcd(pos)}) + " 94 00 00 01 00 00 01";
}

class FuellingTransactions : public FuellingFixture {
 protected:
  void SetUp() override {
    FuellingFixture::SetUp();
    pos3 = LogOn();
    pos5 = Connect(1);
    // A sale of 1.20 units of ULP on point 1, stored as transaction 1.
    ASSERT_TRUE(sim().LiftNozzle(1, 1));
    sim().DoAuthorize(1, 0, 0, 0);
    sim().SetFlowRate(1, 10);
    Steps(12);
    sim().HangUp(1);
    ASSERT_EQ(Fp(1).transSeqNo, 1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(pos3->NextBody()[1], 0x95);
    EXPECT_EQ(Hex(pos3->NextBody()), "02 96 00 01 01 00 01 11 00 94 00 01 20 00 01 21");
  }

  // POS 3 locks transaction 1 of point 1 (reading no item).
  void LockBy3() {
    pos3->SendBody(Bytes({0x02, 0x2E, 0x00, 0x01, 0x00, 0x01, 0x03, 0x00}));
    EXPECT_EQ(Hex(pos3->NextBody()), Status1(1, fpsUnavailable, 0x43, 3));
    EXPECT_EQ(Hex(pos3->NextBody()), Notice(3));
    EXPECT_EQ(Hex(pos3->NextBody()), "01 AE 00 01 00 02 12");
    ASSERT_EQ(Fp(1).lockId, 3);
  }

  std::unique_ptr<PosClient> pos3, pos5;
};

TEST_F(FuellingTransactions, TransactionStatusOfAPoint) {
  EXPECT_EQ(Hex(Ask(*pos3, Bytes({0x02, 0x16, 0x00, 0x01}))), "02 96 00 01 01 00 01 14 00 94 00 01 20 00 01 21 01");
  // Subcode and apc are echoed; the lock holder shows.
  LockBy3();
  EXPECT_EQ(Hex(Ask(*pos5, Bytes({0x05, 0x16, 0x04, 0x01}))), "05 96 04 01 01 00 01 14 03 94 00 01 20 00 01 21 01");
  // Nothing buffered: number, volume and money are zero.
  EXPECT_EQ(Hex(Ask(*pos5, Bytes({0x01, 0x16, 0x00, 0x02}))), "01 96 00 02 01 00 00 14 00 94 00 00 00 00 00 00 01");
}

TEST_F(FuellingTransactions, ASecondPosTakesTheLockOver) {
  LockBy3();
  EXPECT_EQ(Hex(Ask(*pos5, Bytes({0x01, 0x2E, 0x00, 0x01, 0x00, 0x01, 0x05, 0x00, 0x53}))),
            "01 AE 00 01 00 02 12 53 00 01 20");
  EXPECT_EQ(Hex(pos3->NextBody()), Status1(1, fpsUnavailable, 0x43, 5));
  EXPECT_EQ(Hex(pos3->NextBody()), Notice(5));
  ExpectNothingMore(*pos3);
  EXPECT_EQ(Fp(1).lockId, 5);
}

// A POS id is a BCD byte whose nibbles are not checked: 0xF0 reads as 150. The lock keeps
// that number (not a negative byte), and the same POS clears its sale.
TEST_F(FuellingTransactions, APosIdAbove127IsKeptAsItsOwnNumber) {
  pos5->SendBody(Bytes({0x01, 0x2E, 0x00, 0x01, 0x00, 0x01, 0xF0, 0x00}));
  EXPECT_EQ(Hex(pos5->NextBody()), "01 AE 00 01 00 02 12");
  EXPECT_EQ(int(Fp(1).lockId), 150);
  EXPECT_EQ(Hex(Ask(*pos5, Bytes({0x01, 0x31, 0x00, 0x01, 0xF0, 0x00, 0x01}))), "01 B1 00 01");
  EXPECT_EQ(Fp(1).transSeqNo, 0);
}

TEST_F(FuellingTransactions, UnlockByAnotherPosIsNotAnswered) {
  LockBy3();
  pos5->SendBody(Bytes({0x01, 0x30, 0x00, 0x01, 0x04, 0x00, 0x01}));
  ExpectNothingMore(*pos5);
  ExpectNothingMore(*pos3);
  EXPECT_EQ(Fp(1).lockId, 3);
  EXPECT_EQ(Fp(1).substates, 0x43);
}

TEST_F(FuellingTransactions, UnlockByTheHolder) {
  LockBy3();
  pos3->SendBody(Bytes({0x02, 0x30, 0x00, 0x01, 0x03, 0x00, 0x01}));
  EXPECT_EQ(Hex(pos3->NextBody()), "02 B0 00 01");
  // The status still names the holder; the notice shows the lock released.
  EXPECT_EQ(Hex(pos3->NextBody()), Status1(1, fpsUnavailable, 0x42, 3));
  EXPECT_EQ(Hex(pos3->NextBody()), Notice(0));
  ExpectNothingMore(*pos3);
  EXPECT_EQ(Fp(1).lockId, 0);
  EXPECT_EQ(Fp(1).transSeqNo, 1);
}

TEST_F(FuellingTransactions, UnlockWithPosZeroOfAnUnlockedPoint) {
  EXPECT_EQ(Hex(Ask(*pos5, Bytes({0x01, 0x30, 0x00, 0x01, 0x00, 0x00, 0x01}))), "01 B0 00 01");
  EXPECT_EQ(Hex(pos3->NextBody()), Status1(1, fpsUnavailable, 0x42));
  EXPECT_EQ(Hex(pos3->NextBody()), Notice(0));
  ExpectNothingMore(*pos3);
}

TEST_F(FuellingTransactions, ClearByAnotherPosIsRefused) {
  LockBy3();
  EXPECT_EQ(Hex(Ask(*pos5, Bytes({0x01, 0x31, 0x00, 0x01, 0x05, 0x00, 0x01}))), "01 80 00 31 00 02 00");
  ExpectNothingMore(*pos3);
  EXPECT_EQ(Fp(1).state, fpsUnavailable);
  EXPECT_EQ(Fp(1).transSeqNo, 1);
  EXPECT_EQ(Fp(1).prevTransSeqNo, 0);
  EXPECT_EQ(Fp(1).lockId, 3);

  // The holder can.
  EXPECT_EQ(Hex(Ask(*pos3, Bytes({0x02, 0x31, 0x00, 0x01, 0x03, 0x00, 0x01}))), "01 B1 00 01");
  EXPECT_EQ(Hex(pos3->NextBody()), "02 96 00 01 00");
  EXPECT_EQ(Hex(pos3->NextBody()), Status1(1, fpsIdle, 0x52));
  EXPECT_EQ(Fp(1).prevTransSeqNo, 1);
}

TEST_F(FuellingTransactions, ClearThatNamesNoPosSettlesALockedSale) {
  // A POS that does not send its id in byte 4 clears the sale it locked.
  LockBy3();
  EXPECT_EQ(Hex(Ask(*pos3, Bytes({0x02, 0x31, 0x00, 0x01, 0x00, 0x00, 0x01}))), "01 B1 00 01");
  EXPECT_EQ(Hex(pos3->NextBody()), "02 96 00 01 00");
  EXPECT_EQ(Hex(pos3->NextBody()), Status1(1, fpsIdle, 0x52));
  ExpectNothingMore(*pos3);
  EXPECT_EQ(Fp(1).transSeqNo, 0);
  EXPECT_EQ(Fp(1).prevTransSeqNo, 1);
  EXPECT_EQ(Fp(1).lockId, 0);
}

TEST_F(FuellingTransactions, ClearSavesThePointOnlyOnceItsChangeIsWhole) {
  // Locked, then cleared: the file holds the point as it is now, idle with a free
  // buffer and neither lock id nor lock bit, so a crash right after reloads it alike.
  LockBy3();
  EXPECT_EQ(Hex(Ask(*pos3, Bytes({0x02, 0x31, 0x00, 0x01, 0x03, 0x00, 0x01}))), "01 B1 00 01");
  ASSERT_TRUE(pos3->WaitFrames(2));
  const TData bytes = ReadFileBytes(dir.path() / "fp.states");
  ASSERT_EQ(bytes.size(), kFpRecordSize * kFpCount);
  EXPECT_EQ(Hex(TData(bytes.begin(), bytes.begin() + 8)), "02 52 00 00 00 00 01 00");
}

TEST_F(FuellingTransactions, ClearFreesTheBufferAndAuthorisesNothing) {
  // Point 2 holds no sale; whatever its state, a clear changes only what a full buffer
  // held back. Point 1 is left as the fixture made it.
  struct Case {
    const char* what;
    std::uint8_t state, substates;
    std::uint8_t after, substatesAfter;
  };
  const Case cases[] = {
      {"idle", fpsIdle, 0x52, fpsIdle, 0x52},
      {"calling", fpsCalling, 0x52, fpsCalling, 0x52},
      {"authorised", fpsPreAuthorized, 0x52, fpsPreAuthorized, 0x52},
      {"starting", fpsStarting, 0x52, fpsStarting, 0x52},
      {"fuelling", fpsFuelling, 0x52, fpsFuelling, 0x52},
      {"closed", fpsClosed, 0x52, fpsClosed, 0x52},
      {"unavailable with a full buffer", fpsUnavailable, 0x42, fpsIdle, 0x52},
      {"lifted while unavailable", fpsUnavailableCalling, 0x42, fpsCalling, 0x52},
      {"unavailable by an emergency stop", fpsUnavailable, 0x4A, fpsUnavailable, 0x5A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fp(2).state = c.state;
    Fp(2).substates = c.substates;
    EXPECT_EQ(Hex(Ask(*pos5, Bytes({0x01, 0x31, 0x00, 0x02, 0x05, 0x00, 0x00}))), "01 B1 00 02");
    EXPECT_EQ(Hex(pos3->NextBody()), "02 96 00 02 00");
    EXPECT_EQ(Hex(pos3->NextBody()), Status1(2, c.after, c.substatesAfter));
    ExpectNothingMore(*pos3);
    EXPECT_EQ(Fp(2).state, c.after);
    EXPECT_EQ(sim().View(2).shownState, c.after);
  }
}

TEST_F(FuellingTransactions, ACustomerWhoLiftsBeforeTheSaleIsClearedIsServed) {
  ASSERT_TRUE(sim().LiftNozzle(1, 2));
  EXPECT_EQ(Hex(pos3->NextBody()), Status1(1, fpsUnavailableCalling, 0x42));
  // The cashier settles the sale: the point calls, and can be authorised.
  EXPECT_EQ(Hex(Ask(*pos5, Bytes({0x01, 0x31, 0x00, 0x01, 0x05, 0x00, 0x01}))), "01 B1 00 01");
  EXPECT_EQ(Hex(pos3->NextBody()), "02 96 00 01 00");
  EXPECT_EQ(Hex(pos3->NextBody()), Status1(1, fpsCalling, 0x52));
  EXPECT_EQ(Hex(Ask(*pos5, Bytes({0x01, 0x24, 0x00, 0x01, 0x05}))), "01 A4 00 01");
  EXPECT_EQ(Hex(pos3->NextBody()), Status1(1, fpsStarting, 0x52));
  sim().SetFlowRate(1, 10);
  Steps(10);
  sim().HangUp(1);
  EXPECT_EQ(Fp(1).transSeqNo, 2);
  EXPECT_EQ(Transaction(2).OptionNo, 2);
  EXPECT_EQ(Transaction(2).Volume, 100);
}

TEST_F(FuellingTransactions, ReplyToThousandsOfItemsKeepsWithinOneFrame) {
  // The items that fit in a body of 65535 bytes are answered, in order; the rest are left
  // out, so the length field always tells the body's true length.
  struct Case {
    std::uint8_t id;
    std::size_t entry;  // id byte and data bytes
  };
  for (const Case c : {Case{0x41, 2}, Case{0x47, 5}, Case{0x53, 4}}) {
    SCOPED_TRACE(Hex(TData{c.id}));
    TData request{0x01, 0x2E, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    request.insert(request.end(), 40000, c.id);
    pos5->SendBody(request);
    const TData frame = pos5->NextFrame(10000);
    const TData body = DecodeBody(frame);
    const std::size_t entries = (wire::kMaxBodySize - 7) / c.entry;
    ASSERT_EQ(body.size(), 7 + entries * c.entry);
    EXPECT_EQ(frame.size(), 2 * body.size() + wire::kFrameOverhead);
    // The length field: four nibble characters from frame byte 7.
    std::size_t length = 0;
    for (int k = 7; k < 11; ++k) length = length * 16 + (frame[static_cast<std::size_t>(k)] - 0x30u);
    EXPECT_EQ(length, body.size());
    EXPECT_EQ(Hex(TData(body.begin(), body.begin() + 7)), "01 AE 00 01 00 02 12");
    for (std::size_t e = 0; e < entries; e += 997) ASSERT_EQ(body[7 + e * c.entry], c.id) << e;
  }
  ExpectNothingMore(*pos5);
}

TEST_F(FuellingTransactions, ClearShiftsTheBufferAndSavesIt) {
  Fp(1).transSeqNo = 12;
  Fp(1).prevTransSeqNo = 11;
  Fp(1).olderTransSeqNo = 10;
  EXPECT_EQ(Hex(Ask(*pos5, Bytes({0x01, 0x31, 0x00, 0x01, 0x05, 0x00, 0x12}))), "01 B1 00 01");
  EXPECT_EQ(Fp(1).transSeqNo, 0);
  EXPECT_EQ(Fp(1).prevTransSeqNo, 12);
  EXPECT_EQ(Fp(1).olderTransSeqNo, 11);
  // The file holds the shifted numbers.
  std::vector<std::uint8_t> bytes(kFpRecordSize);
  {
    std::FILE* f = std::fopen((dir.path() / "fp.states").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  EXPECT_EQ(Hex(TData(bytes.begin() + 4, bytes.begin() + 10)), "00 00 0C 00 0B 00");
}

TEST_F(FuellingTransactions, ReadOfTransactionZeroTakesNoLockAndReadsAZeroRecord) {
  const TData reply =
      Ask(*pos5, Bytes({0x01, 0x2E, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x51, 0x53, 0x61, 0x62, 0x63, 0x73, 0x74}));
  EXPECT_EQ(Hex(reply),
            "01 AE 00 01 00 02 12 51 00 53 00 00 00 61 18 99 12 30 62 00 00 00 63 00 00 73 18 99 12 30 74 00 00 00");
  ExpectNothingMore(*pos3);
  EXPECT_EQ(Fp(1).lockId, 0);
  EXPECT_EQ(Fp(1).substates, 0x42);
}

TEST_F(FuellingTransactions, ReadWithPosZeroStillReadsTheSale) {
  const TData reply = Ask(*pos5, Bytes({0x01, 0x2E, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x51, 0x53, 0x63}));
  EXPECT_EQ(Hex(reply), "01 AE 00 01 00 02 12 51 01 53 00 01 20 63 00 01");
  ExpectNothingMore(*pos3);
  EXPECT_EQ(Fp(1).lockId, 0);
}

TEST_F(FuellingTransactions, ItemsWithoutDataAreLeftOut) {
  EXPECT_EQ(Hex(Ask(*pos5, Bytes({0x01, 0x2E, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x44, 0x99}))),
            "01 AE 00 01 00 02 12");
  // Without byte 7 the list is empty too.
  EXPECT_EQ(Hex(Ask(*pos5, Bytes({0x01, 0x2E, 0x00, 0x01, 0x00, 0x01, 0x00}))), "01 AE 00 01 00 02 12");
}

TEST_F(FuellingTransactions, EveryDataItemInRequestOrder) {
  // A stored sale with known times: started 5 March 2024 14:07:09, stored 14:09:58.
  TTransRecord t;
  t.gradeid = 4;
  t.price = 1000;
  t.money = 12345;
  t.OptionNo = 4;
  t.startdatetime = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
  t.enddatetime = EncodeDateTime(2024, 3, 5, 14, 9, 58, 0);
  t.Volume = 123450;
  ASSERT_EQ(srv().forecourt().store().StoreTransaction(t), 2);

  TData request{0x01, 0x2E, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00};
  for (int id = 40; id <= 75; ++id) request.push_back(wire::ToBcd(id));
  request.push_back(0x51);  // twice
  EXPECT_EQ(Hex(Ask(*pos5, request)),
            "01 AE 00 01 00 02 12 "
            "41 10 42 14 43 01 45 01 46 01 47 00 00 00 00 "
            "51 04 52 10 00 53 12 34 50 54 01 23 45 56 04 "
            "61 20 24 03 05 62 14 07 09 63 00 02 "
            "71 00 72 00 73 20 24 03 05 74 14 09 58 "
            "51 04");
}

}  // namespace
}  // namespace vantor::test
