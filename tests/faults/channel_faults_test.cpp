// Channel faults seen from POS clients on real sockets: held replies, frames in pieces,
// wrong checksums and length fields, dropped replies, a silent controller, closed and
// refused connections. After each, the faults are removed and the forecourt serves as
// before. Where a fault is about time, the faults' clock is one the test moves: a frame
// must not leave a moment before its time, and must leave once it has come.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <algorithm>
#include <chrono>
#include <regex>

#include "faults/channel_faults.h"
#include "faults/fault.h"
#include "support/fuelling_fixture.h"
#include "wire/decoder/frame_decoder.h"
#include "wire/frame_codec.h"
#include "support/event_loop.h"

namespace vantor::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// The two probes have different answers, so a test can tell which request a reply belongs to. In
// both, the reply repeats the first byte and has the top bit set in the second: 04 comes back as
// 84, 0A as 8A.
const TData kAckBody = Bytes({0x01, 0x04, 0x00});
const std::string kAckReply = "01 84 00";
const TData kEchoBody = Bytes({0x09, 0x0A, 0x00});
const std::string kEchoReply = "09 8A 00";

// Gives the POS's own end of the connection as "address:port", the form the "client" member of a
// fault takes. The port is picked by the kernel at connect time and getsockname returns it in
// network byte order, hence ntohs. The address is fixed, so this fits loopback connections only.
std::string LocalEndpoint(const PosClient& pos) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(pos.fd(), reinterpret_cast<sockaddr*>(&sa), &len);
  return "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
}

class ChannelFaultsTest : public FuellingFixture {
 protected:
  // The faults' clock stands still at 0 until the test moves it.
  void HoldTheClock() {
    emu().faults().SetClock([this] { return now_; });
  }
  // Moves the clock and tells the faults, as their timer would.
  void ClockAt(nanoseconds at) {
    now_ = at;
    emu().faults().Tick();
  }
  // The channel faults at work (while a channel fault is listed).
  faults::ChannelFaults& Interceptor() {
    auto* faults = dynamic_cast<faults::ChannelFaults*>(srv().interceptor());
    EXPECT_NE(faults, nullptr);
    return *faults;
  }
  // The delays the faults chose, in the order of the frames, from their FAULT lines.
  std::vector<int> HeldMs() const {
    std::vector<int> out;
    const std::regex held("held ([0-9]+) ms");
    for (const auto& [caption, line] : Lines("FAULT")) {
      std::smatch m;
      if (std::regex_search(line, m, held)) out.push_back(std::stoi(m[1]));
    }
    return out;
  }

  // With every fault removed the server runs without an interceptor and answers as a
  // healthy one: a fresh POS on each channel gets its reply at once.
  void ExpectHealthyAfterClear() {
    // A test may call this with faults still active; clearing them is part of the check. The
    // interceptor is then polled while the event loop runs.
    emu().faults().Clear();
    EXPECT_TRUE(PumpUntil([&] { return srv().interceptor() == nullptr; }));
    // New connections are used because a test may have had its own one closed or left it waiting
    // for a reply that was dropped.
    for (int channel : {1, 2, 5}) {
      auto pos = Connect(channel);
      EXPECT_EQ(Hex(Ask(*pos, kAckBody)), kAckReply) << "APC" << channel;
      // Catches a reply that was held back or sent twice and would only show up after the expected
      // one.
      ExpectNothingMore(*pos);
    }
  }

  nanoseconds now_{0};
};

TEST_F(ChannelFaultsTest, NoFaultMeansNoInterceptor) {
  EXPECT_EQ(srv().interceptor(), nullptr);
  const int id = AddFault(R"({"kind": "offline", "fp": 2})");
  EXPECT_EQ(srv().interceptor(), nullptr) << "a point fault does not touch the channels";
  AddFault(R"({"kind": "drop", "channel": 5, "every": 1})");
  EXPECT_NE(srv().interceptor(), nullptr);
  // Removing the point fault by its id leaves the drop fault in place, so the clear that follows
  // still has an interceptor to take away.
  emu().faults().Remove(id);
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, DelayHoldsRepliesTheirTimeAndKeepsTheirOrder) {
  HoldTheClock();
  auto pos = Connect(1);
  AddFault(R"({"kind": "delay", "channel": 1, "ms": 300})");
  pos->SendBody(kAckBody);
  ASSERT_TRUE(PumpUntil([&] { return FaultLines("held 300 ms") == 1; }, 10000)) << "the request is handled";
  // The timer wakes the faults meanwhile (early, as the clock stands still): not yet.
  EXPECT_TRUE(pos->Silent(50));
  ClockAt(300ms - 1ns);
  EXPECT_TRUE(pos->Silent(50)) << "a nanosecond early";
  ClockAt(300ms);
  EXPECT_EQ(Hex(pos->NextBody(10000)), kAckReply);

  // A random delay per frame, yet the replies come in the order of the requests: one
  // whose own time has come waits behind one held longer.
  emu().faults().Clear();
  ClockAt(1s);
  AddFault(R"({"kind": "delay", "channel": 0, "ms": 20, "maxMs": 200})");
  for (int i = 0; i < 6; ++i) pos->SendBody(i % 2 ? kEchoBody : kAckBody);
  ASSERT_TRUE(PumpUntil([&] { return HeldMs().size() == 7; }, 10000));
  const std::vector<int> all = HeldMs();
  const std::vector<int> held(all.begin() + 1, all.end());
  for (const int at : {60, 110, 160}) {
    ClockAt(1s + std::chrono::milliseconds(at));
    // The frames that may go now: those before the first one still held.
    const auto due = static_cast<std::size_t>(std::find_if(held.begin(), held.end(), [&](int ms) { return ms > at; }) -
                                              held.begin());
    ASSERT_TRUE(pos->WaitFrames(due, 10000)) << at << " ms";
    PumpFor(30);
    pos->Poll();
    EXPECT_EQ(pos->pending(), due) << at << " ms";
  }
  ClockAt(1s + 200ms);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Hex(pos->NextBody(10000)), i % 2 ? kEchoReply : kAckReply) << i;
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, DelayHoldsBroadcastsOnlyWhenAsked) {
  HoldTheClock();
  auto pos = LogOn();
  AddFault(R"({"kind": "delay", "channel": 2, "ms": 250})");
  ASSERT_TRUE(sim().LiftNozzle(1, 1));
  EXPECT_EQ(pos->NextBody(10000)[5], forecourt::fpsCalling) << "not held: the clock stands still";
  sim().HangUp(1);
  EXPECT_EQ(pos->NextBody(10000)[5], forecourt::fpsIdle);

  emu().faults().Clear();
  AddFault(R"({"kind": "delay", "channel": 2, "ms": 250, "broadcasts": true})");
  ASSERT_TRUE(sim().LiftNozzle(1, 1));
  ASSERT_TRUE(PumpUntil([&] { return FaultLines("broadcast to APC2") == 1; }, 10000));
  EXPECT_TRUE(pos->Silent(50));
  ClockAt(250ms - 1ns);
  EXPECT_TRUE(pos->Silent(50));
  ClockAt(250ms);
  EXPECT_EQ(pos->NextBody(10000)[5], forecourt::fpsCalling);
  sim().HangUp(1);
  ClockAt(500ms);
  EXPECT_EQ(pos->NextBody(10000)[5], forecourt::fpsIdle);
  ExpectHealthyAfterClear();
}

// Takes in what has arrived on the socket so far, without waiting; the bytes in all.
std::size_t Arrived(PosClient& pos, TData& bytes) {
  std::uint8_t tmp[4096];
  for (ssize_t n; (n = ::recv(pos.fd(), tmp, sizeof tmp, MSG_DONTWAIT)) > 0;) bytes.insert(bytes.end(), tmp, tmp + n);
  return bytes.size();
}

// Waits until `count` bytes have arrived (generously: only a broken fault keeps them
// away), then looks a while longer that no more follow while the clock stands still.
void ExpectBytes(PosClient& pos, TData& bytes, std::size_t count) {
  EXPECT_TRUE(PumpUntil([&] { return Arrived(pos, bytes) >= count; }, 10000)) << bytes.size() << " of " << count;
  PumpFor(30);
  EXPECT_EQ(Arrived(pos, bytes), count);
}

TEST_F(ChannelFaultsTest, SplitSendsEveryFrameInPiecesWithGaps) {
  HoldTheClock();
  auto pos = Connect(5);
  AddFault(R"({"kind": "split", "channel": 5, "bytes": 5, "gapMs": 40})");
  pos->SendBody(kAckBody);
  // A 3-byte body makes a 19-byte frame: four pieces, three gaps. The first goes at once.
  TData bytes;
  ExpectBytes(*pos, bytes, 5);
  ClockAt(40ms - 1ns);
  ExpectBytes(*pos, bytes, 5);
  ClockAt(40ms);
  ExpectBytes(*pos, bytes, 10);
  // A piece that leaves late moves the next one on: the gap counts from when it left.
  ClockAt(100ms);
  ExpectBytes(*pos, bytes, 15);
  ClockAt(140ms - 1ns);
  ExpectBytes(*pos, bytes, 15);
  ClockAt(140ms);
  ExpectBytes(*pos, bytes, 19);
  EXPECT_EQ(bytes, wire::EncodeFrame(Bytes({0x01, 0x84, 0x00})));
  EXPECT_EQ(FaultLines("4 pieces of 5 bytes"), 1u);
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, BandwidthIsNeverExceededWithinAFrameOrBetweenFrames) {
  HoldTheClock();
  auto pos = Connect(1);
  // 7 bytes a second: pieces of one byte, 1/7 s apart (142.857143 ms, not 142 ms).
  AddFault(R"({"kind": "bandwidth", "channel": 1, "bytesPerS": 7})");
  const nanoseconds perByte(142'857'143);
  pos->SendBody(kAckBody);
  TData bytes;
  ExpectBytes(*pos, bytes, 1);
  ClockAt(perByte - 1ns);
  ExpectBytes(*pos, bytes, 1);
  // Each byte a seventh of a second after the one before it left.
  for (int k = 1; k < 19; ++k) {
    ClockAt(k * perByte);
    ExpectBytes(*pos, bytes, static_cast<std::size_t>(k) + 1);
  }
  EXPECT_EQ(bytes, wire::EncodeFrame(Bytes({0x01, 0x84, 0x00})));
  // The next frame's first byte keeps the rate after the last byte of the one before.
  pos->SendBody(kAckBody);
  ASSERT_TRUE(PumpUntil([&] { return FaultLines("trickled") == 2; }, 10000));
  ExpectBytes(*pos, bytes, 19);
  for (int k = 19; k < 38; ++k) {
    ClockAt(k * perByte);
    ExpectBytes(*pos, bytes, static_cast<std::size_t>(k) + 1);
  }
  EXPECT_EQ(TData(bytes.begin() + 19, bytes.end()), wire::EncodeFrame(Bytes({0x01, 0x84, 0x00})));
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
  // The third request is an echo, so a late acknowledgement could not pass for its answer.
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
  EXPECT_TRUE(PumpUntil([&] { return Lines("RX").size() == rx + 1; }, 10000)) << "the request is read and logged";
  EXPECT_TRUE(pos->Silent(300));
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
  // Both are open before the fault is added, because "now" acts on the connections that exist at
  // that moment.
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
  // Checked without pumping: by the time the POS sees the close, the fault has already gone from
  // the list.
  EXPECT_TRUE(emu().faults().empty());
  auto again = Connect(1);
  EXPECT_EQ(Hex(Ask(*again, kAckBody)), kAckReply);
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, RefuseTurnsNewConnectionsAwayForItsSeconds) {
  HoldTheClock();
  auto before = Connect(2);
  AddFault(R"({"kind": "refuse", "channel": 0, "seconds": 1})");
  PosClient refused(srv().ChannelPort(1));
  EXPECT_TRUE(refused.WaitClosed(10000));
  EXPECT_EQ(refused.receivedBytes(), 0u);
  EXPECT_EQ(FaultLines("refused"), 1u);
  EXPECT_EQ(Hex(Ask(*before, kAckBody)), kAckReply) << "connections already open are served";
  // The fault ends by itself after its second, not before.
  ClockAt(1s - 1ns);
  EXPECT_FALSE(emu().faults().empty());
  PosClient stillRefused(srv().ChannelPort(1));
  EXPECT_TRUE(stillRefused.WaitClosed(10000));
  ClockAt(1s);
  EXPECT_TRUE(emu().faults().empty());
  EXPECT_EQ(FaultLines("expired"), 1u);
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, AClientFaultActsOnThatConnectionOnly) {
  // Both share APC1 and the loopback address, so only the port tells them apart.
  auto a = Connect(1);
  auto b = Connect(1);
  AddFault(R"({"kind": "drop", "channel": 1, "every": 1, "client": ")" + LocalEndpoint(*a) + "\"}");
  a->SendBody(kAckBody);
  EXPECT_EQ(Hex(Ask(*b, kAckBody)), kAckReply);
  EXPECT_TRUE(a->Silent(200));
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, FaultsOutlastARecreatedServer) {
  HoldTheClock();
  AddFault(R"({"kind": "delay", "channel": 1, "ms": 200})");
  emu().RecreateServer();
  ASSERT_NE(emu().server(), nullptr);
  EXPECT_NE(srv().interceptor(), nullptr);
  auto pos = Connect(1);
  pos->SendBody(kAckBody);
  ASSERT_TRUE(PumpUntil([&] { return FaultLines("held 200 ms") == 1; }, 10000));
  EXPECT_TRUE(pos->Silent(50));
  ClockAt(200ms);
  EXPECT_EQ(Hex(pos->NextBody(10000)), kAckReply);
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, AnOrderlyCloseSendsWhatIsQueuedThenWaitsItsTimeForThePos) {
  HoldTheClock();
  auto a = Connect(1);
  auto b = Connect(1);
  const net::TSimpleTCPServer& apc1 = *srv().APCSRV(1);
  AddFault(R"({"kind": "close", "channel": 1, "how": "orderly"})");
  AddFault(R"({"kind": "delay", "channel": 1, "ms": 250})");
  a->SendBody(kAckBody);
  b->SendBody(kAckBody);
  ASSERT_TRUE(PumpUntil([&] { return FaultLines("held 250 ms") == 2; }, 10000));
  AddFault(R"({"kind": "disconnect", "channel": 1, "when": "now"})");
  // The held replies go first, then the end of the stream.
  EXPECT_TRUE(a->Silent(50));
  EXPECT_FALSE(a->closedByPeer());
  ClockAt(250ms);
  EXPECT_EQ(Hex(a->NextBody(10000)), kAckReply);
  EXPECT_EQ(Hex(b->NextBody(10000)), kAckReply);
  EXPECT_TRUE(a->WaitClosed(10000));
  EXPECT_TRUE(b->WaitClosed(10000));
  // One POS closes its side: its connection ends as a normal close.
  a->Close();
  EXPECT_TRUE(PumpUntil([&] { return apc1.Connections().Count() == 1; }, 10000));
  // The other never does: it is closed hard once 5 s have passed on the clock, not before.
  ClockAt(250ms + 5s - 1ns);
  PumpFor(30);
  EXPECT_EQ(apc1.Connections().Count(), 1u);
  ClockAt(250ms + 5s);
  EXPECT_TRUE(PumpUntil([&] { return apc1.Connections().Count() == 0; }, 10000));
  // Nothing of either close is left waiting.
  EXPECT_TRUE(PumpUntil([&] { return Interceptor().findChildren<faults::ClockWait*>().empty(); }, 10000));
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, ACutCountsTheBytesOfEachConnectionFromItsStartAndForgetsThemWithIt) {
  auto first = Connect(1);
  AddFault(R"({"kind": "cut", "channel": 1, "bytes": 40})");
  EXPECT_EQ(Hex(Ask(*first, kAckBody)), kAckReply);  // 19 of its 40 bytes
  EXPECT_EQ(Interceptor().ConnectionsKept(), 1u);
  first->Close();
  ASSERT_TRUE(PumpUntil([&] { return srv().APCSRV(1)->Connections().Count() == 0; }));
  EXPECT_TRUE(PumpUntil([&] { return Interceptor().ConnectionsKept() == 0; })) << "forgotten with the connection";
  // The next connection (at whatever address and port) starts from nothing.
  auto again = Connect(1);
  EXPECT_EQ(Hex(Ask(*again, kAckBody)), kAckReply);
  EXPECT_EQ(Hex(Ask(*again, kAckBody)), kAckReply) << "38 bytes";
  again->SendBody(kAckBody);
  EXPECT_TRUE(again->WaitClosed());
  EXPECT_EQ(again->receivedBytes(), 40u);
  EXPECT_TRUE(PumpUntil([&] { return Interceptor().findChildren<faults::ClockWait*>().empty(); }));
  EXPECT_TRUE(PumpUntil([&] { return Interceptor().ConnectionsKept() == 0; }));
  ExpectHealthyAfterClear();
}

TEST_F(ChannelFaultsTest, EveryFaultIsLoggedAsItComesActsAndGoes) {
  auto pos = Connect(1);
  const int id = AddFault(R"({"kind": "drop", "channel": 1, "every": 1})");
  pos->SendBody(kAckBody);
  EXPECT_TRUE(PumpUntil([&] { return FaultLines("drop: reply") == 1; }, 10000));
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
