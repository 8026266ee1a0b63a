// What one POS client can take from the others, end to end on real sockets: connections
// past the caps are closed at once with a log line, a connection that sends without
// pause is served in turns of a bounded number of frames, and what all connections hold
// in unfinished frames is bounded together (the largest holder goes first).
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "protocol/refusal_log.h"
#include "wire/frame_codec.h"
#include "support/event_loop.h"
#include "support/server_fixture.h"

using namespace vantor;
using namespace vantor::test;

namespace {

using ConnectionLimits = ServerFixture;

// The "RX" line of a received frame: the codes of the characters of its frame text.
std::string RxLine(const TData& frame) {
  std::string text;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", frame[i]);
    text += buf;
  }
  return wire::HexDump(TData(text.begin(), text.end()));
}

bool LoggedWith(const std::vector<LogLine>& lines, const std::string& text) {
  for (const LogLine& l : lines)
    if (l.line.find(text) != std::string::npos) return true;
  return false;
}

// Whether the client is served: an acknowledgement answered.
bool Served(PosClient& pos) {
  pos.SendBody(kAck);
  try {
    return pos.NextBody(3000) == kAckReply;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

TEST_F(ConnectionLimits, PastAChannelsCapANewConnectionIsClosedAtOnceAndLogged) {
  ServerOptions options;
  options.caps = {2, 100};
  StartServer(options);
  auto first = Connect(1);
  auto second = Connect(1);
  PosClient third(srv().ChannelPort(1));
  EXPECT_TRUE(third.WaitClosed(3000)) << "the connection past the cap was served";
  const auto refused = Lines("connection refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].line.find("APC1: connection from 127.0.0.1:"), std::string::npos) << refused[0].line;
  EXPECT_NE(refused[0].line.find("refused: max number of clients reached (2 on APC1)"), std::string::npos)
      << refused[0].line;
  EXPECT_TRUE(Served(*first));
  EXPECT_TRUE(Served(*second));
  // The other channels have caps of their own.
  auto other = Connect(5);
  EXPECT_TRUE(Served(*other));
  // A place that comes free is taken again.
  first->Close();
  ASSERT_TRUE(PumpUntil([&] { return srv().APCSRV(1)->Connections().Count() == 1; }));
  auto again = Connect(1);
  EXPECT_TRUE(Served(*again));
}

TEST_F(ConnectionLimits, PastTheCapOfAllChannelsTogetherANewConnectionIsClosed) {
  ServerOptions options;
  options.caps = {10, 3};
  StartServer(options);
  auto a = Connect(1);
  auto b = Connect(2);
  auto c = Connect(5);
  for (int channel : {1, 2, 5}) {
    PosClient past(srv().ChannelPort(channel));
    EXPECT_TRUE(past.WaitClosed(3000)) << "APC" << channel;
  }
  EXPECT_EQ(srv().ConnectionCount(), 3);
  EXPECT_TRUE(LoggedWith(Lines("connection refused"), "max number of clients reached (3 on the three channels)"));
  EXPECT_TRUE(Served(*a));
  EXPECT_TRUE(Served(*b));
  EXPECT_TRUE(Served(*c));
}

TEST(RefusalLog, AFloodCostsALineASecond) {
  protocol::RefusalLog log;
  struct Case {
    std::int64_t at;
    const char* line;  // null: nothing said
  };
  const Case cases[] = {
      {0, "APC1: connection from 10.0.0.1:7 refused: full"},
      {1, nullptr},
      {999, nullptr},
      {1000, "APC1: connection from 10.0.0.1:7 refused: full (and 2 more refused since the last such line)"},
      {5000, "APC1: connection from 10.0.0.1:7 refused: full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    const auto line = log.Refused(1, "10.0.0.1", 7, "full", c.at);
    EXPECT_EQ(line.has_value(), c.line != nullptr);
    if (line && c.line) EXPECT_EQ(*line, c.line);
  }
  EXPECT_EQ(log.total(), 5u);
}

// A client that sends thousands of requests in one go is served a bounded number of them
// at a time: a request that another client sends meanwhile is answered long before the
// flood is.
TEST_F(ConnectionLimits, AClientThatFloodsIsServedInTurnsAndTheOthersInBetween) {
  StartServer();
  const TData kFixedInfo = Bytes({0x01, 0x09, 0x00});
  const std::string fixedInfoLine = RxLine(wire::EncodeFrame(kFixedInfo));
  auto flood = Connect(1);
  auto good = Connect(5);
  constexpr std::size_t kFlood = 3000;
  TData burst;
  const TData ack = wire::EncodeFrame(kAck);
  for (std::size_t i = 0; i < kFlood; ++i) burst.insert(burst.end(), ack.begin(), ack.end());
  flood->SendRaw(burst);
  good->SendBody(kFixedInfo);
  ASSERT_EQ(good->NextBody(5000)[1], 0x89);
  // Where the other client's request came among the flood's, as the server took them.
  ASSERT_TRUE(PumpUntil([&] { return Count("RX") == kFlood + 1; }, 20000));
  std::size_t before = 0;
  for (const LogLine& l : Lines("RX")) {
    if (l.line == fixedInfoLine) break;
    ++before;
  }
  EXPECT_LT(before, kFlood / 10) << "the other client waited for most of the flood";
  // And the flood is answered whole, in order.
  ASSERT_TRUE(flood->WaitFrames(kFlood, 20000)) << flood->pending();
  for (std::size_t i = 0; i < kFlood; ++i) ASSERT_EQ(DecodeBody(flood->NextFrame()), kAckReply) << i;
}

// A client that sends its requests and closes at once still has every one handled (the
// replies are sent; the close that follows resets the connection, as every close does).
TEST_F(ConnectionLimits, RequestsSentJustBeforeAHalfCloseAreAllHandled) {
  StartServer();
  auto pos = Connect(1);
  constexpr std::size_t kRequests = 500;
  TData burst;
  const TData ack = wire::EncodeFrame(kAck);
  for (std::size_t i = 0; i < kRequests; ++i) burst.insert(burst.end(), ack.begin(), ack.end());
  pos->SendRaw(burst);
  ::shutdown(pos->fd(), SHUT_WR);
  ASSERT_TRUE(PumpUntil([&] { return srv().APCSRV(1)->Connections().Count() == 0; }, 10000));
  EXPECT_EQ(Count("RX"), kRequests);
  EXPECT_EQ(Count("TX:"), kRequests);
}

// Unfinished frames on many connections: past the bound of all of them together, the
// connection holding the most is closed, with a log line; the others are still served.
TEST_F(ConnectionLimits, UnfinishedFramesPastTheBudgetCostTheLargestHolderItsConnection) {
  ServerOptions options;
  options.bufferBudget = 300 << 10;
  StartServer(options);
  auto good = Connect(1);
  std::vector<std::unique_ptr<PosClient>> holders;
  for (int i = 0; i < 4; ++i) {
    holders.push_back(Connect(2));
    TData unfinished(40 << 10, 0x30);
    unfinished[0] = wire::kSOH;
    holders.back()->SendRaw(unfinished);
  }
  ASSERT_TRUE(PumpUntil([&] { return srv().bufferBudget().held() >= std::size_t{160 << 10}; }));
  auto largest = Connect(5);
  TData huge(120 << 10, 0x30);  // a frame's beginning may be no longer than a frame
  huge[0] = wire::kSOH;
  largest->SendRaw(huge);
  // That still fits; the next holder's frame does not.
  ASSERT_TRUE(PumpUntil([&] { return srv().bufferBudget().held() >= std::size_t{280 << 10}; }));
  EXPECT_TRUE(Lines("connection dropped").empty());
  auto last = Connect(2);
  TData more(30 << 10, 0x30);
  more[0] = wire::kSOH;
  last->SendRaw(more);
  ASSERT_TRUE(largest->WaitClosed(5000)) << "the largest holder kept its connection";
  const auto dropped = Lines("connection dropped");
  ASSERT_FALSE(dropped.empty());
  EXPECT_NE(dropped[0].line.find("APC5: connection from 127.0.0.1:"), std::string::npos) << dropped[0].line;
  EXPECT_NE(dropped[0].line.find("the most of all"), std::string::npos) << dropped[0].line;
  EXPECT_LE(srv().bufferBudget().held(), srv().bufferBudget().bound());
  EXPECT_EQ(Lines("connection dropped").size(), 1u);
  EXPECT_TRUE(Served(*good));
  EXPECT_FALSE(last->WaitClosed(100));
}
