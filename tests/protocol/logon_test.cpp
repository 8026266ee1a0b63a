// Logon, the fixed replies and the dispatcher's handling of codes and short bodies, end
// to end with exact bytes.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "forecourt/fp_record.h"
#include "forecourt/transaction_store.h"
#include "wire/frame_codec.h"
#include "protocol/protocol_server.h"
#include "support/event_loop.h"
#include "support/server_fixture.h"

using namespace vantor;
using namespace vantor::test;
using wire::EncodeFrame;

namespace {

const TData kLogonSuccessBody =
    Bytes({0x01, 0x81, 0x00, 0x03, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41,
           0x03, 0x81, 0x10, 0x20, 0x06, 0x08, 0x25, 0x01, 0x02, 0x02, 0x03, 0x59, 0x73, 0xA0});

class Logon : public ServerFixture {
 protected:
  // Connects no client, because the tests differ in which channels they need and some must have an
  // observer in place before the logon.
  void SetUp() override {
    ServerOptions options;
    options.nlines = 4;
    options.lineNozzles[0] = {1, 2, 0, 0, 0};
    StartServer(options);
  }
};

using Dispatcher = Logon;

}  // namespace

// ---------------------------------------------------------------------------------------
// Logon

TEST_F(Logon, WithApc1TheReplyIsExactlyTheStoredFrame) {
  auto pos = Connect(1);
  pos->SendBody(LogonBody(1, "POS1"));
  const TData frame = pos->NextFrame();

  ASSERT_EQ(frame.size(), 69u);
  EXPECT_EQ(frame, srv().logonsuccess());
  EXPECT_EQ(frame, EncodeFrame(kLogonSuccessBody));
  // Taken as 0x30 plus a nibble, these bytes read 52 and 001C: the checksum, and 0x1C = 28, the
  // size of the body.
  EXPECT_EQ(Hex(TData(frame.begin() + 5, frame.begin() + 11)), "35 32 30 30 31 3C");
  // With APC 1 nothing follows the reply; the configuration and state messages belong to a logon
  // with APC 2.
  EXPECT_TRUE(pos->Silent(100));
  EXPECT_EQ(srv().fCountLogon, 1);
  EXPECT_EQ(tables.unsoFpStatusMode, 0);
}

TEST_F(Logon, WithApc2TheClientGetsConfigurationAndStatesAndApc2GetsBufferedTransactions) {
  // Point 2 is calling, point 3 has grade 12 under way; points 2 and 4 hold sales.
  tables.fpTable.Find(2)->state = forecourt::fpsCalling;
  tables.fpTable.Find(3)->gradeid = 12;
  auto& store = srv().forecourt().store();
  tables.fpTable.Find(2)->transSeqNo = store.StoreTransaction({1, 1000, 67890, 1, 0, 0, 12345});
  tables.fpTable.Find(4)->transSeqNo = store.StoreTransaction({2, 1000, 600, 2, 0, 0, 500});
  const std::string trans2 = "02 96 00 02 01 00 01 11 00 94 01 23 45 06 78 90";
  const std::string trans4 = "02 96 00 04 01 00 02 11 00 94 00 05 00 00 06 00";

  for (int channel : {1, 2}) {
    SCOPED_TRACE("logon on APC" + std::to_string(channel));
    auto observer = Connect(2);
    auto bystander = Connect(5);
    auto pos = Connect(channel);
    // "UNSO_FPSTA_1": status messages carry the grade id.
    pos->SendBody(
        Bytes({0x02, 0x01, 0x00, 0x0C, 0x55, 0x4E, 0x53, 0x4F, 0x5F, 0x46, 0x50, 0x53, 0x54, 0x41, 0x5F, 0x31}));

    TData expectedReply = kLogonSuccessBody;
    expectedReply[0] = 0x02;
    const TData reply = pos->NextFrame();
    EXPECT_EQ(reply, EncodeFrame(expectedReply));
    EXPECT_EQ(reply[5], 0x35);  // checksum 0x51: 0x52 with byte 0 changed from 01 to 02
    EXPECT_EQ(reply[6], 0x31);
    EXPECT_EQ(Hex(pos->NextBody()), "02 87 00 01 10 04 01 02 03 04");
    EXPECT_EQ(Hex(pos->NextBody()), "02 95 01 01 11 02 52 00 00");
    EXPECT_EQ(Hex(pos->NextBody()), "02 95 01 02 11 04 52 00 00");
    EXPECT_EQ(Hex(pos->NextBody()), "02 95 01 03 11 02 52 00 12");
    EXPECT_EQ(Hex(pos->NextBody()), "02 95 01 04 11 02 52 00 00");
    if (channel == 2) {
      // The transaction messages are broadcasts: the client gets them as an APC2 client.
      EXPECT_EQ(Hex(pos->NextBody()), trans2);
      EXPECT_EQ(Hex(pos->NextBody()), trans4);
    }
    EXPECT_TRUE(pos->Silent(100));

    EXPECT_EQ(Hex(observer->NextBody()), trans2);
    EXPECT_EQ(Hex(observer->NextBody()), trans4);
    EXPECT_TRUE(observer->Silent(0));
    EXPECT_TRUE(bystander->Silent(0));
    EXPECT_EQ(tables.unsoFpStatusMode, 1);
  }
  EXPECT_EQ(srv().fCountLogon, 2);
}

TEST_F(Logon, OptionsSetTheStatusLayoutOfEveryClient) {
  struct Case {
    const char* text;
    int mode;
  };
  const Case cases[] = {
      {"UNSO_FPSTA_2", 2}, {"POS UNSO_FPSTA_1 V2", 1}, {"UNSO_FPSTA_2,UNSO_FPSTA_1", 1},
      {"unso_fpsta_1", 0}, {"UNSO_FPSTA_2", 2},        {"", 0},
  };
  // The observer never logs on; the logons come from clients on the other channels.
  auto observer = Connect(2);
  auto on1 = Connect(1);
  auto on5 = Connect(5);
  tables.fpTable.Find(3)->gradeid = 12;
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PosClient& pos = (i++ % 2 == 0) ? *on1 : *on5;
    EXPECT_EQ(Ask(pos, LogonBody(1, c.text)), kLogonSuccessBody);
    EXPECT_EQ(tables.unsoFpStatusMode, c.mode);

    srv().forecourt().StateChange(3);
    const std::string expected = c.mode == 0   ? "02 95 00 03 11 02 52 00"
                                 : c.mode == 1 ? "02 95 01 03 11 02 52 00 12"
                                               : "02 95 02 03 11 02 52 00 00";
    EXPECT_EQ(Hex(observer->NextBody()), expected);
  }
}

TEST_F(Logon, MasterResetNoticeReachesApc2AboutOneSecondBeforeTheReply) {
  auto observer = Connect(2);
  auto pos = Connect(1);
  QElapsedTimer clock;
  clock.start();
  pos->SendBody(LogonBody(1, "MASTER-RESET"));
  EXPECT_EQ(pos->NextBody(5000), kLogonSuccessBody);
  EXPECT_GE(clock.elapsed(), 900);

  EXPECT_EQ(Hex(observer->NextBody()), "02 86 00 02 01 71 20 07 12 22 16 28 14 00 20 07 12 28 10 04 07 00");
  EXPECT_TRUE(observer->Silent(50));
  EXPECT_TRUE(pos->Silent(0));  // the notice goes to APC2 only

  const int rx = IndexOf("RX");
  const int notice = IndexOf("TX-B:");
  const int reply = IndexOf("TX:");
  ASSERT_GE(rx, 0);
  ASSERT_GT(notice, rx);
  ASSERT_GT(reply, notice);
  const auto wait = log[static_cast<std::size_t>(notice)].at - log[static_cast<std::size_t>(rx)].at;
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count(), 900);
}

// The second is a timer's: while a master-reset logon waits it out, another POS is
// served, and the logon's own connection keeps its next request until the logon is
// answered. A machine stalled for the whole second lets the timer fire first, so this is
// tried up to three times; a logon that held the loop for its second would never let the
// other POS in first, on any try.
TEST_F(Logon, WhileAMasterResetLogonWaitsTheOtherPosAreServed) {
  auto observer = Connect(2);
  const auto received = [this] {
    return std::count_if(log.begin(), log.end(), [](const LogLine& l) { return l.caption == "RX"; });
  };
  bool servedMeanwhile = false;
  for (int attempt = 0; attempt < 3 && !servedMeanwhile; ++attempt) {
    auto pos = Connect(1);
    auto other = Connect(1);
    const auto before = received();
    pos->SendBody(LogonBody(1, "MASTER-RESET"));
    pos->SendBody(Bytes({0x01, 0x15, 0x00, 0x02}));
    ASSERT_TRUE(PumpUntil([&] { return received() > before; })) << "the logon was not read";
    EXPECT_EQ(Hex(Ask(*other, Bytes({0x01, 0x15, 0x00, 0x02}))).substr(0, 11), "01 95 00 02");
    servedMeanwhile = pos->Silent(0) && observer->Silent(0);

    EXPECT_EQ(Hex(observer->NextBody(5000)), "02 86 00 02 01 71 20 07 12 22 16 28 14 00 20 07 12 28 10 04 07 00");
    EXPECT_EQ(pos->NextBody(5000), kLogonSuccessBody);
    EXPECT_EQ(Hex(pos->NextBody()).substr(0, 11), "01 95 00 02") << "the next request waits for the logon's answer";
    EXPECT_EQ(srv().fCountLogon, attempt + 1);
  }
  EXPECT_TRUE(servedMeanwhile) << "the logon was answered before the other POS, three times";
}

TEST_F(Logon, ShortLogonHasNoEffect) {
  auto observer = Connect(2);
  auto pos = Connect(1);
  // Starts from 2 because a logon that took effect without an option would set 0, making any
  // change visible.
  tables.unsoFpStatusMode = 2;
  // The length byte announces 20 characters; "MASTER-RESET" is among the 12 that came.
  TData shortLogon = LogonBody(1, "MASTER-RESET");
  // Byte 3 is the text length. The text is still searchable in what arrived, so the silent
  // observer shows that the length is checked before the reset option acts.
  shortLogon[3] = 20;
  pos->SendBody(shortLogon);
  pos->SendBody(kAck);
  EXPECT_EQ(pos->NextBody(), kAckReply);
  EXPECT_TRUE(observer->Silent(50));
  EXPECT_EQ(tables.unsoFpStatusMode, 2);
  EXPECT_EQ(srv().fCountLogon, 0);
  EXPECT_EQ(IndexOf("error add message apc 1, code, 1, subcode 0"), 1);
}

// ---------------------------------------------------------------------------------------
// Fixed replies and the dispatcher

TEST_F(Dispatcher, FixedReplies) {
  struct Case {
    TData request;
    const char* reply;
  };
  // Replies 84, 89 and AB carry 01 whatever APC asked, while 8A echoes it. The subcode is 00 in
  // all of them, and extra bytes are ignored. Code 0x2B needs at least one byte after the header,
  // so its rows have one.
  const Case cases[] = {
      {Bytes({0x01, 0x04, 0x00}), "01 84 00"},
      {Bytes({0x05, 0x04, 0x00}), "01 84 00"},
      {Bytes({0x07, 0x04, 0x03, 0x99}), "01 84 00"},
      {Bytes({0x01, 0x09, 0x00}), "01 89 00 01 20 07 12 18 09 41 55"},
      {Bytes({0x09, 0x09, 0x05}), "01 89 00 01 20 07 12 18 09 41 55"},
      {Bytes({0x01, 0x0A, 0x00}), "01 8A 00"},
      {Bytes({0x05, 0x0A, 0x00}), "05 8A 00"},
      {Bytes({0x07, 0x0A, 0x04}), "07 8A 00"},
      {Bytes({0x01, 0x2B, 0x00, 0x00}), "01 AB 00 01 00 00 00 00 00 00 00 00 00 20 20 20 20 20 20"},
      {Bytes({0x04, 0x2B, 0x02, 0x55, 0x66}), "01 AB 00 01 00 00 00 00 00 00 00 00 00 20 20 20 20 20 20"},
  };
  auto pos = Connect(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.request));
    EXPECT_EQ(Hex(Ask(*pos, c.request)), c.reply);
  }
  EXPECT_TRUE(pos->Silent(50));
  EXPECT_EQ(ErrorCount(), 0u);
}

TEST_F(Dispatcher, HeaderOnlyBodiesAreAnsweredOnlyByRequestsWithoutParameters) {
  // Together with the ignored codes of the next test, these two lists cover 0 to 255 once each: 5
  // + 19 + 232 = 256. A code that gains a handler has to move between the lists.
  const int answered[] = {4, 9, 10, 11, 13};
  const int failing[] = {1, 12, 17, 18, 21, 22, 25, 34, 35, 36, 37, 38, 39, 40, 43, 45, 46, 48, 49};
  auto pos = Connect(1);
  for (int code : answered) {
    SCOPED_TRACE(code);
    log.clear();
    pos->SendBody(Bytes({0x01, code, 0x00}));
    EXPECT_EQ(pos->NextBody().at(1), code + 0x80);
    EXPECT_EQ(ErrorCount(), 0u);
  }
  for (int code : failing) {
    SCOPED_TRACE(code);
    log.clear();
    // The request must fail without a reply and without harming the connection, so the
    // acknowledgement sent after it is the next frame. In the log, the error and then the
    // exception follow the first entry.
    pos->SendRaw(EncodeFrame(Bytes({0x01, code, 0x00})));
    pos->SendBody(kAck);
    EXPECT_EQ(pos->NextBody(), kAckReply);
    EXPECT_EQ(IndexOf("error add message apc 1, code, " + std::to_string(code) + ", subcode 0"), 1);
    EXPECT_EQ(IndexOf("exception"), 2);
    EXPECT_EQ(ErrorCount(), 1u);
  }
  EXPECT_TRUE(pos->Silent(50));
  // The handlers must fail before they act: no stop, no price check and no price file.
  EXPECT_TRUE(stops.empty());
  EXPECT_EQ(checkPricesCalls, 0);
  EXPECT_FALSE(std::filesystem::exists(File("prices.tmp")));
}

TEST_F(Dispatcher, IgnoredCodesAreSilent) {
  std::vector<int> ignored = {0,  2,  3,  5,  6,  7,  8,  14, 15, 16, 19, 20, 23,
                              24, 26, 27, 28, 29, 30, 31, 32, 33, 41, 42, 44, 47};
  for (int code = 50; code <= 255; ++code) ignored.push_back(code);
  auto observer = Connect(2);
  auto pos = Connect(1);
  const forecourt::FpTable before = tables.fpTable;
  TData burst;
  for (int code : ignored) {
    // With parameters that any handler would accept.
    const TData f = EncodeFrame(Bytes({0x01, code, 0x00, 0x01, 0x01, 0x00, 0x01, 0x01, 0x01}));
    burst.insert(burst.end(), f.begin(), f.end());
  }
  pos->SendRaw(burst);
  pos->SendBody(kAck);

  EXPECT_EQ(pos->NextBody(), kAckReply);
  EXPECT_TRUE(pos->Silent(100));
  EXPECT_TRUE(observer->Silent(0));
  EXPECT_EQ(Count("RX"), ignored.size() + 1);
  EXPECT_EQ(log.size(), ignored.size() + 2);  // the RX lines and the one TX: line
  EXPECT_EQ(Count("TX:"), 1u);
  EXPECT_EQ(tables.fpTable.records(), before.records());
}
