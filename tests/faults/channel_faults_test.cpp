// Channel faults seen from POS clients on real sockets: held replies, frames in pieces,
// wrong checksums and length fields, dropped replies, a silent controller, closed and
// refused connections. After each, the faults are removed and the forecourt serves as
// before.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <chrono>

#include "faults/fault.h"
#include "support/fuelling_fixture.h"
#include "wire/decoder/frame_decoder.h"
#include "wire/frame_codec.h"
#include "support/event_loop.h"

namespace vantor::test {
namespace {

const TData kAckBody = Bytes({0x01, 0x04, 0x00});
const std::string kAckReply = "01 84 00";
const TData kEchoBody = Bytes({0x09, 0x0A, 0x00});
const std::string kEchoReply = "09 8A 00";

std::string LocalEndpoint(const PosClient& pos) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(pos.fd(), reinterpret_cast<sockaddr*>(&sa), &len);
  return "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
}

class ChannelFaultsTest : public FuellingFixture {
 protected:
  // With every fault removed the server runs without an interceptor and answers as a
  // healthy one: a fresh POS on each channel gets its reply at once.
  void ExpectHealthyAfterClear() {
    emu().faults().Clear();
    EXPECT_TRUE(PumpUntil([&] { return srv().interceptor() == nullptr; }));
    for (int channel : {1, 2, 5}) {
      auto pos = Connect(channel);
      EXPECT_EQ(Hex(Ask(*pos, kAckBody)), kAckReply) << "APC" << channel;
      ExpectNothingMore(*pos);
    }
  }
};

TEST_F(ChannelFaultsTest, NoFaultMeansNoInterceptor) {
  EXPECT_EQ(srv().interceptor(), nullptr);
  const int id = AddFault(R"({"kind": "offline", "fp": 2})");
  EXPECT_EQ(srv().interceptor(), nullptr) << "a point fault does not touch the channels";
  AddFault(R"({"kind": "drop", "channel": 5, "every": 1})");
  EXPECT_NE(srv().interceptor(), nullptr);
  emu().faults().Remove(id);
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, DelayHoldsRepliesAtLeastTheTimeAndKeepsTheirOrder) {
  auto pos = Connect(1);
  AddFault(R"({"kind": "delay", "channel": 1, "ms": 300})");
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(Hex(Ask(*pos, kAckBody)), kAckReply);
  EXPECT_GE(t.elapsed(), 300);

  // A random delay per frame, yet the replies come in the order of the requests.
  emu().faults().Clear();
  AddFault(R"({"kind": "delay", "channel": 0, "ms": 20, "maxMs": 200})");
  for (int i = 0; i < 6; ++i) pos->SendBody(i % 2 ? kEchoBody : kAckBody);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Hex(pos->NextBody()), i % 2 ? kEchoReply : kAckReply) << i;
  EXPECT_GE(FaultLines("held"), 7u);
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, DelayHoldsBroadcastsOnlyWhenAsked) {
  auto pos = LogOn();
  AddFault(R"({"kind": "delay", "channel": 2, "ms": 250})");
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(sim().LiftNozzle(1, 1));
  EXPECT_EQ(pos->NextBody()[5], forecourt::fpsCalling);
  const qint64 notHeld = t.elapsed();
  sim().HangUp(1);
  EXPECT_EQ(pos->NextBody()[5], forecourt::fpsIdle);

  emu().faults().Clear();
  AddFault(R"({"kind": "delay", "channel": 2, "ms": 250, "broadcasts": true})");
  t.restart();
  ASSERT_TRUE(sim().LiftNozzle(1, 1));
  EXPECT_EQ(pos->NextBody()[5], forecourt::fpsCalling);
  EXPECT_GE(t.elapsed(), 250);
  EXPECT_LT(notHeld, 250) << "without broadcasts: true the status is not held";
  sim().HangUp(1);
  EXPECT_EQ(pos->NextBody()[5], forecourt::fpsIdle);
  ExpectHealthyAfterClear();
}

// Reads what arrives on the socket, counting the reads, until a whole frame is in.
struct Pieces {
  TData bytes;
  int reads = 0;
};
Pieces ReadPieces(PosClient& pos) {
  Pieces out;
  PumpUntil([&] {
    std::uint8_t tmp[4096];
    const ssize_t n = ::recv(pos.fd(), tmp, sizeof tmp, MSG_DONTWAIT);
    if (n > 0) {
      out.bytes.insert(out.bytes.end(), tmp, tmp + n);
      ++out.reads;
    }
    return !out.bytes.empty() && out.bytes.back() == wire::kETX;
  });
  return out;
}

TEST_F(ChannelFaultsTest, SplitSendsEveryFrameInPiecesWithGaps) {
  auto pos = Connect(5);
  AddFault(R"({"kind": "split", "channel": 5, "bytes": 5, "gapMs": 40})");
  QElapsedTimer t;
  t.start();
  pos->SendBody(kAckBody);
  const Pieces p = ReadPieces(*pos);
  // A 3-byte body makes a 19-byte frame: four pieces, three gaps.
  ASSERT_EQ(p.bytes.size(), 19u);
  EXPECT_EQ(p.reads, 4);
  EXPECT_GE(t.elapsed(), 3 * 40);
  EXPECT_EQ(Hex(DecodeBody(p.bytes)), kAckReply);
  EXPECT_EQ(p.bytes, wire::EncodeFrame(Bytes({0x01, 0x84, 0x00})));
  EXPECT_EQ(FaultLines("4 pieces of 5 bytes"), 1u);
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, CorruptSpoilsOneFrameInN) {
  struct Case {
    const char* what;
    wire::FrameVerdict verdict;
  };
  auto pos = Connect(1);
  for (const Case c :
       {Case{"checksum", wire::FrameVerdict::BadChecksum}, Case{"length", wire::FrameVerdict::BadLength}}) {
    SCOPED_TRACE(c.what);
    AddFault(std::string(R"({"kind": "corrupt", "channel": 1, "every": 2, "what": ")") + c.what + "\"}");
    for (int i = 1; i <= 4; ++i) {
      pos->SendBody(kAckBody);
      const TData frame = pos->NextFrame();
      const auto decoded = wire::DecodeFrame(frame);
      EXPECT_EQ(decoded.verdict, i % 2 ? wire::FrameVerdict::Ok : c.verdict) << "reply " << i;
      EXPECT_EQ(Hex(DecodeBody(frame)), kAckReply) << "the body itself is intact";
    }
    emu().faults().Clear();
  }
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, DropLeavesOneReplyInNUnsent) {
  auto pos = Connect(1);
  AddFault(R"({"kind": "drop", "channel": 1, "every": 2})");
  EXPECT_EQ(Hex(Ask(*pos, kAckBody)), kAckReply);
  pos->SendBody(kAckBody);
  EXPECT_TRUE(pos->Silent(300)) << "the second reply is dropped";
  EXPECT_EQ(Hex(Ask(*pos, kEchoBody)), kEchoReply);
  EXPECT_EQ(FaultLines("dropped"), 1u);
  EXPECT_EQ(Lines("RX").size(), 3u) << "every request was read";
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, SilentReadsAndLogsButAnswersNothingAndStopsHeartbeats) {
  auto pos = LogOn();
  AddFault(R"({"kind": "silent", "channel": 0})");
  const std::size_t rx = Lines("RX").size();
  pos->SendBody(kAckBody);
  EXPECT_TRUE(pos->Silent(300));
  EXPECT_EQ(Lines("RX").size(), rx + 1) << "the request is read and logged";
  srv().Timer1Timer();                  // a heartbeat
  ASSERT_TRUE(sim().LiftNozzle(1, 1));  // a status broadcast
  EXPECT_TRUE(pos->Silent(300));
  sim().HangUp(1);

  emu().faults().Clear();
  srv().Timer1Timer();
  EXPECT_TRUE(DecodeBody(pos->NextFrame()).empty()) << "the heartbeat is back";
  EXPECT_EQ(Hex(Ask(*pos, kAckBody)), kAckReply);
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, DisconnectNowClosesTheChannelsConnectionsAndIsDone) {
  auto one = Connect(1);
  auto five = Connect(5);
  AddFault(R"({"kind": "disconnect", "channel": 1, "when": "now"})");
  EXPECT_TRUE(one->WaitClosed());
  EXPECT_EQ(Hex(Ask(*five, kAckBody)), kAckReply) << "APC5 is not touched";
  EXPECT_TRUE(PumpUntil([&] { return emu().faults().empty(); })) << "a one-shot fault ends when it has acted";
  EXPECT_EQ(FaultLines("done"), 1u);
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, DisconnectNextClosesOnTheNextRequestOnce) {
  auto pos = Connect(1);
  AddFault(R"({"kind": "disconnect", "channel": 1, "when": "next"})");
  EXPECT_TRUE(pos->Silent(100)) << "nothing happens before a request";
  EXPECT_FALSE(pos->closedByPeer());
  pos->SendBody(kAckBody);
  EXPECT_TRUE(pos->WaitClosed());
  EXPECT_EQ(pos->pending(), 0u) << "the request is not answered";
  EXPECT_TRUE(emu().faults().empty());
  auto again = Connect(1);
  EXPECT_EQ(Hex(Ask(*again, kAckBody)), kAckReply);
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, RefuseTurnsNewConnectionsAwayForItsSeconds) {
  auto before = Connect(2);
  AddFault(R"({"kind": "refuse", "channel": 0, "seconds": 1})");
  PosClient refused(srv().ChannelPort(1));
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_EQ(refused.receivedBytes(), 0u);
  EXPECT_EQ(FaultLines("refused"), 1u);
  EXPECT_EQ(Hex(Ask(*before, kAckBody)), kAckReply) << "connections already open are served";
  // The fault ends by itself after its second.
  EXPECT_TRUE(PumpUntil([&] { return emu().faults().empty(); }, 5000));
  EXPECT_EQ(FaultLines("expired"), 1u);
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, AClientFaultActsOnThatConnectionOnly) {
  auto a = Connect(1);
  auto b = Connect(1);
  AddFault(R"({"kind": "drop", "channel": 1, "every": 1, "client": ")" + LocalEndpoint(*a) + "\"}");
  a->SendBody(kAckBody);
  EXPECT_EQ(Hex(Ask(*b, kAckBody)), kAckReply);
  EXPECT_TRUE(a->Silent(200));
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, FaultsOutlastARecreatedServer) {
  AddFault(R"({"kind": "delay", "channel": 1, "ms": 200})");
  emu().RecreateServer();
  ASSERT_NE(emu().server(), nullptr);
  EXPECT_NE(srv().interceptor(), nullptr);
  auto pos = Connect(1);
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(Hex(Ask(*pos, kAckBody)), kAckReply);
  EXPECT_GE(t.elapsed(), 200);
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, EveryFaultIsLoggedAsItComesActsAndGoes) {
  auto pos = Connect(1);
  const int id = AddFault(R"({"kind": "drop", "channel": 1, "every": 1})");
  pos->SendBody(kAckBody);
  EXPECT_TRUE(pos->Silent(200));
  emu().faults().Remove(id);
  std::vector<std::string> lines;
  for (const auto& [caption, line] : Lines("FAULT")) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "fault 1 added: drop one reply in 1 on APC1");
  EXPECT_EQ(lines[1].rfind("fault 1 drop: reply to APC1 127.0.0.1:", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "fault 1 removed: drop one reply in 1 on APC1");
}

}  // namespace
}  // namespace vantor::test
