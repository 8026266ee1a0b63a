// Requests that read a fuelling point (status, totals, pump totals, the fuelling in
// progress, acknowledgement), end to end with exact bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forecourt/fp_record.h"
#include "wire/frame_codec.h"
#include "support/server_fixture.h"

using namespace vantor;
using namespace vantor::test;
using wire::EncodeFrame;

namespace {

class FpReadRequests : public ServerFixture {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.nlines = 4;
    options.lineNozzles[0] = {1, 0, 2, 0, 0};  // nozzle 2 has no grade
    options.lineNozzles[1] = {1, 2, 3, 0, 0};
    // line 4 has no graded nozzle
    StartServer(options);
    pos = Connect(1);
  }

  // Sends a request that must stay unanswered, then an acknowledgement request whose
  // reply must be the next frame to arrive.
  void ExpectNoReply(const TData& request) {
    pos->SendRaw(EncodeFrame(request));
    pos->SendBody(kAck);
    EXPECT_EQ(pos->NextBody(), kAckReply) << "request " << Hex(request) << " was answered";
  }

  forecourt::TFpRecord& Fp(int fpid) { return *tables.fpTable.Find(fpid); }

  std::unique_ptr<PosClient> pos;
};

}  // namespace

TEST_F(FpReadRequests, StatusInTheLayoutOfTheSubcode) {
  Fp(2).gradeid = 3;
  Fp(15).lockId = 7;
  Fp(15).substates = 0x53;
  Fp(22).state = forecourt::fpsFuelling;
  struct Case {
    TData request;
    const char* reply;  // nullptr: no reply
  };
  const Case cases[] = {
      {Bytes({0x01, 0x15, 0x00, 0x02}), "01 95 00 02 11 02 52 00"},
      {Bytes({0x01, 0x15, 0x01, 0x02}), "01 95 01 02 11 02 52 00 03"},
      {Bytes({0x01, 0x15, 0x02, 0x02}), "01 95 02 02 11 02 52 00 00"},
      {Bytes({0x01, 0x15, 0x03, 0x02}), nullptr},
      {Bytes({0x01, 0x15, 0xFF, 0x02}), nullptr},
      // The apc byte is not echoed.
      {Bytes({0x05, 0x15, 0x00, 0x02}), "01 95 00 02 11 02 52 00"},
      // The FP id is BCD: 0x15 is point 15, not 21.
      {Bytes({0x01, 0x15, 0x00, 0x15}), "01 95 00 15 11 02 53 07"},
      // Nibbles above 9 count with their value: 1 and 12 give 22.
      {Bytes({0x01, 0x15, 0x00, 0x1C}), "01 95 00 22 11 09 52 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.request));
    if (c.reply)
      EXPECT_EQ(Hex(Ask(*pos, c.request)), c.reply);
    else
      ExpectNoReply(c.request);
  }
  EXPECT_EQ(ErrorCount(), 0u);
}

TEST_F(FpReadRequests, TotalsAndPumpTotals) {
  Fp(1).volumeTotals = {1500, 777, 250, 0, 0};  // 777 belongs to the ungraded nozzle 2
  Fp(1).moneyTotal = 98765;
  Fp(1).pumpTotals = {123456, 5, 42, 0, 0};
  Fp(4).volumeTotals = {10, 20, 30, 40, 50};
  Fp(4).moneyTotal = 5;
  struct Case {
    TData request;
    const char* reply;
  };
  const Case cases[] = {
      {Bytes({0x01, 0x11, 0x00, 0x01}),
       "01 91 00 01 00 00 00 00 17 50 00 00 00 09 87 65 02 "
       "01 01 00 00 00 00 15 00 "
       "03 02 00 00 00 00 02 50"},
      {Bytes({0x01, 0x12, 0x00, 0x01}),
       "01 92 00 01 00 00 00 00 00 00 00 00 00 00 00 00 02 "
       "01 01 00 00 00 12 34 56 "
       "03 02 00 00 00 00 00 42"},
      // apc and subcode are echoed.
      {Bytes({0x05, 0x11, 0x03, 0x01}),
       "05 91 03 01 00 00 00 00 17 50 00 00 00 09 87 65 02 "
       "01 01 00 00 00 00 15 00 "
       "03 02 00 00 00 00 02 50"},
      // A point without graded nozzles: no slots, and only graded nozzles count.
      {Bytes({0x01, 0x11, 0x00, 0x04}), "01 91 00 04 00 00 00 00 00 00 00 00 00 00 00 05 00"},
      {Bytes({0x02, 0x12, 0x01, 0x04}), "02 92 01 04 00 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.request));
    EXPECT_EQ(Hex(Ask(*pos, c.request)), c.reply);
  }
  EXPECT_EQ(Ask(*pos, Bytes({0x01, 0x11, 0x00, 0x01})).size(), 33u);
}

TEST_F(FpReadRequests, TotalTooLargeForBcdGivesNoReply) {
  Fp(1).volumeTotals[0] = 0x80000000u;
  ExpectNoReply(Bytes({0x01, 0x11, 0x00, 0x01}));
  EXPECT_EQ(IndexOf("error add message apc 1, code, 17, subcode 0"), 1);
}

TEST_F(FpReadRequests, FuellingDataComesFromTheSimulator) {
  struct Case {
    std::int32_t volume;
    std::int32_t money;
    const char* reply;  // nullptr: no reply
  };
  const Case cases[] = {
      {12345, 67890, "01 99 00 04 01 23 45 06 78 90"},
      {1234567, 0, "01 99 00 04 12 34 56 00 00 00"},  // the leading digits are kept
      {-1, 5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    fuellingVolume = c.volume;
    fuellingMoney = c.money;
    fuellingDataLines.clear();
    log.clear();
    const TData request = Bytes({0x07, 0x19, 0x00, 0x04});
    if (c.reply) {
      EXPECT_EQ(Hex(Ask(*pos, request)), c.reply);
      EXPECT_EQ(ErrorCount(), 0u);
    } else {
      ExpectNoReply(request);
      EXPECT_EQ(ErrorCount(), 1u);
    }
    EXPECT_EQ(fuellingDataLines, std::vector<int>{4});
  }
}

TEST_F(FpReadRequests, FpAck) { EXPECT_EQ(Hex(Ask(*pos, Bytes({0x03, 0x2D, 0x05, 0x12}))), "01 AD 00 12"); }

TEST_F(FpReadRequests, FpIdsThatAddressNoPointAreIgnored) {
  const int codes[] = {0x11, 0x12, 0x15, 0x16, 0x19, 0x2D};
  const int fpids[] = {0x00, 0x33, 0x99};
  const forecourt::FpTable before = tables.fpTable;
  for (int code : codes)
    for (int fpid : fpids) ExpectNoReply(Bytes({0x01, code, 0x00, fpid, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(fuellingDataLines.empty());
  EXPECT_EQ(ErrorCount(), 0u);
  EXPECT_EQ(tables.fpTable.records(), before.records());
}
