// The APC channels end to end: POS clients on real sockets against a server with a
// temporary data folder. Covers the receive path (frames cut at ETX, split frames,
// short and broken frames), the traffic log, replies, broadcasts on APC2, the heartbeat,
// the second broadcast from the queue, a channel whose port is taken and the bound of
// the received-frame lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "forecourt/fp_record.h"
#include "net/simple_tcp.h"
#include "wire/frame_codec.h"
#include "support/event_loop.h"
#include "support/server_fixture.h"

using namespace vantor;
using namespace vantor::test;
using wire::EncodeFrame;
using wire::HexDump;

namespace {

const TData kHeartbeat = Bytes({0x01, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x02, 0x03});
const TData kFixedInfo = Bytes({0x01, 0x09, 0x00});
const TData kFixedInfoReply = Bytes({0x01, 0x89, 0x00, 0x01, 0x20, 0x07, 0x12, 0x18, 0x09, 0x41, 0x55});

// The "RX" line of a received frame: the frame is first written as text (two upper-case
// hex digits per byte, separated by blanks), and the log shows the codes of the
// characters of that text.
std::string RxLine(const TData& frame) {
  std::string text;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", frame[i]);
    text += buf;
  }
  return HexDump(TData(text.begin(), text.end()));
}

TData Concat(std::initializer_list<TData> parts) {
  TData out;
  for (const TData& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class ChannelService : public ServerFixture {
 protected:
  void SetUp() override { StartServer(); }
};

// Tests that build the server themselves, with options of their own.
using ChannelSetup = ServerFixture;

}  // namespace

// ---------------------------------------------------------------------------------------
// Receive path

TEST_F(ChannelService, TwoFramesInOneSendAreHandledInOrder) {
  auto pos = Connect(1);
  const TData first = EncodeFrame(Bytes({0x07, 0x0A, 0x00}));
  const TData second = EncodeFrame(kAck);
  pos->SendRaw(Concat({first, second}));

  EXPECT_EQ(Hex(pos->NextBody()), "07 8A 00");
  EXPECT_EQ(Hex(pos->NextBody()), "01 84 00");
  EXPECT_TRUE(pos->Silent(100));
  const auto rx = Lines("RX");
  ASSERT_EQ(rx.size(), 2u);
  EXPECT_EQ(rx[0].line, RxLine(first));
  EXPECT_EQ(rx[1].line, RxLine(second));
  EXPECT_EQ(Count("TX:"), 2u);
  EXPECT_EQ(ErrorCount(), 0u);
}

// Whatever drops a connection while one of its frames is handled (a reply that cannot be
// sent, a fault): the POS is gone, and the rest of what it sent is not handled for it.
TEST_F(ChannelService, TheRestOfAReadIsNotHandledOnceItsConnectionIsDropped) {
  struct DropOnFirstFrame final : wire::TrafficObserver {
    protocol::TProtocolServer* server = nullptr;
    void OnFrame(int, const wire::Peer* peer, wire::FrameDirection dir, std::span<const std::uint8_t>) override {
      if (dir == wire::FrameDirection::Received && peer) const_cast<wire::Peer*>(peer)->Close();
    }
    void OnClient(int, const wire::Peer&, bool) override {}
    void OnStatusBroadcast(int) override {}
    void OnSale(int, std::uint16_t, std::int32_t, std::int32_t) override {}
  } drop;
  drop.server = &srv();
  srv().SetObserver(&drop);
  auto pos = Connect(1);
  pos->SendRaw(Concat({EncodeFrame(kFixedInfo), EncodeFrame(kAck), EncodeFrame(kAck)}));
  EXPECT_TRUE(pos->WaitClosed());
  srv().SetObserver(nullptr);
  EXPECT_EQ(Lines("RX").size(), 1u);
  EXPECT_EQ(pos->receivedBytes(), 0u);
}

TEST_F(ChannelService, FrameSplitAcrossTwoSendsIsHandledOnceWhole) {
  auto pos = Connect(1);
  const TData frame = EncodeFrame(kFixedInfo);
  pos->SendRaw(TData(frame.begin(), frame.begin() + 7));
  EXPECT_TRUE(pos->Silent(50));  // the first piece alone is no frame
  pos->SendRaw(TData(frame.begin() + 7, frame.end()));

  EXPECT_EQ(pos->NextBody(), kFixedInfoReply);
  EXPECT_TRUE(pos->Silent(100));
  const auto rx = Lines("RX");
  ASSERT_EQ(rx.size(), 1u);
  EXPECT_EQ(rx[0].line, RxLine(frame));
  ASSERT_EQ(srv().msg(1).size(), 1u);
  EXPECT_EQ(srv().msg(1).front(), frame);
  EXPECT_EQ(ErrorCount(), 0u);
}

TEST_F(ChannelService, FrameAndTheStartOfTheNextThenItsRest) {
  auto pos = Connect(2);
  const TData first = EncodeFrame(kAck);
  const TData second = EncodeFrame(kFixedInfo);
  const std::size_t cut = 9;
  pos->SendRaw(Concat({first, TData(second.begin(), second.begin() + cut)}));
  EXPECT_EQ(pos->NextBody(), kAckReply);
  EXPECT_TRUE(pos->Silent(50));
  pos->SendRaw(TData(second.begin() + cut, second.end()));
  EXPECT_EQ(pos->NextBody(), kFixedInfoReply);

  const auto rx = Lines("RX");
  ASSERT_EQ(rx.size(), 2u);
  EXPECT_EQ(rx[1].line, RxLine(second));
  EXPECT_EQ(ErrorCount(), 0u);
}

TEST_F(ChannelService, StrayBytesBetweenFramesNeverShiftTheNextFrame) {
  // Bytes outside any frame (a CR LF after each frame, a NUL, line noise) are dropped up
  // to the next SOH, whether they end a read, fill one of their own or come before the
  // start of a frame whose rest follows later.
  struct Case {
    const char* what;
    TData firstRead;  // sent, then answered (or not) before the second read goes
    std::size_t cut;  // bytes of the next frame at the end of the first read
  };
  const TData crlf = Bytes({0x0D, 0x0A});
  const Case cases[] = {
      {"CR LF after a frame", Concat({EncodeFrame(kAck), crlf}), 0},
      {"a NUL after a frame", Concat({EncodeFrame(kAck), Bytes({0x00})}), 0},
      {"nibble characters after a frame", Concat({EncodeFrame(kAck), TData(5, '0')}), 0},
      {"CR LF in a read of its own", crlf, 0},
      {"CR LF, then the start of the next frame", Concat({EncodeFrame(kAck), crlf}), 9},
  };
  const TData next = EncodeFrame(kFixedInfo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    auto pos = Connect(1);
    pos->SendRaw(Concat({c.firstRead, TData(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(c.cut))}));
    const bool answered = c.firstRead.size() > crlf.size();
    if (answered) {
      EXPECT_EQ(pos->NextBody(), kAckReply);
    }
    EXPECT_TRUE(pos->Silent(50));
    pos->SendRaw(TData(next.begin() + static_cast<std::ptrdiff_t>(c.cut), next.end()));
    EXPECT_EQ(pos->NextBody(), kFixedInfoReply);
    EXPECT_EQ(Ask(*pos, kAck), kAckReply);
    EXPECT_EQ(ErrorCount(), 0u);
    const auto rx = Lines("RX");
    ASSERT_EQ(rx.size(), answered ? 3u : 2u);
    EXPECT_EQ(rx[rx.size() - 2].line, RxLine(next));
  }
}

TEST_F(ChannelService, ClientHeartbeatIsLoggedAndStoredButUnanswered) {
  auto pos = Connect(1);
  pos->SendRaw(kHeartbeat);
  PumpUntil([&] { return Count("RX") == 1; });
  pos->SendBody(kAck);
  // Frames are handled in order: had the heartbeat been answered, that reply would come
  // before the acknowledgement.
  EXPECT_EQ(pos->NextBody(), kAckReply);
  EXPECT_TRUE(pos->Silent(100));

  ASSERT_EQ(srv().msg(1).size(), 2u);
  EXPECT_EQ(srv().msg(1).front(), kHeartbeat);
  EXPECT_EQ(Count("RX"), 2u);
  EXPECT_EQ(Count("TX:"), 1u);
  EXPECT_EQ(ErrorCount(), 0u);
}

TEST_F(ChannelService, RxLineShowsTheCharactersOfTheFrameText) {
  // The heartbeat's text is "01 30 30 ... 30 02 03"; every character shows as two hex
  // digits, the blanks as 20.
  std::string expected = "30-31-20-";
  for (int i = 0; i < 10; ++i) expected += "33-30-20-";
  expected += "30-32-20-30-33.";

  auto pos = Connect(5);
  pos->SendRaw(kHeartbeat);
  ASSERT_TRUE(PumpUntil([&] { return Count("RX") == 1; }));
  EXPECT_EQ(Lines("RX")[0].line, expected);
  EXPECT_EQ(srv().msg(5).size(), 1u);
  EXPECT_TRUE(srv().msg(1).empty());
}

TEST_F(ChannelService, FramesWithWrongChecksumOrLengthAreServedAlike) {
  auto pos = Connect(1);
  TData badChecksum = EncodeFrame(kFixedInfo);
  badChecksum[5] = '?';
  TData badLength = EncodeFrame(kFixedInfo);
  badLength[9] = ':';
  for (const TData& frame : {badChecksum, badLength}) {
    pos->SendRaw(frame);
    EXPECT_EQ(pos->NextBody(), kFixedInfoReply);
  }
  EXPECT_EQ(ErrorCount(), 0u);
}

TEST_F(ChannelService, BrokenFramesAreLoggedWithTwoErrorLinesAndServingGoesOn) {
  struct Case {
    const char* what;
    TData frame;
    const char* caption;
  };
  TData cutStatus = EncodeFrame(Bytes({0x01, 0x15, 0x00, 0x12}));
  cutStatus.erase(cutStatus.end() - 3, cutStatus.end() - 1);  // FP id lost, ETX kept
  TData halfByte = EncodeFrame(Bytes({0x01, 0x15, 0x00, 0x12}));
  halfByte.erase(halfByte.end() - 2);  // only the high nibble of the FP id arrived
  TData garbage(19, '1');
  garbage.push_back(0x03);
  TData badNibble = EncodeFrame(Bytes({0x01, 0x24, 0x00, 0x01}));
  badNibble[15] = 'A';  // where the low nibble of the code belongs

  const Case cases[] = {
      {"logon text shorter than its length byte", EncodeFrame(Bytes({0x01, 0x01, 0x00, 0x05, 'A', 'B'})),
       "error add message apc 1, code, 1, subcode 0"},
      {"status request cut before its FP id", cutStatus, "error add message apc 1, code, 21, subcode 0"},
      {"status request with half a byte", halfByte, "error add message apc 1, code, 21, subcode 0"},
      // Not laid out as a frame (no SOH, no STX): malformed, and not taken apart at all.
      {"garbage without header", garbage, "error add message apc 0, code, 0, subcode 0"},
      {"a character outside 0x30..0x3F where a nibble belongs", badNibble,
       "error add message apc 0, code, 0, subcode 0"},
  };
  auto pos = Connect(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    pos->SendRaw(Concat({c.frame, EncodeFrame(kAck)}));
    EXPECT_EQ(pos->NextBody(), kAckReply);
    EXPECT_TRUE(pos->Silent(50));

    const int at = IndexOf(c.caption);
    ASSERT_GE(at, 0);
    EXPECT_EQ(log[static_cast<std::size_t>(at)].line, Hex(c.frame));
    ASSERT_LT(static_cast<std::size_t>(at) + 1, log.size());
    EXPECT_EQ(log[static_cast<std::size_t>(at) + 1].caption, "exception");
    EXPECT_FALSE(log[static_cast<std::size_t>(at) + 1].line.empty());
    EXPECT_EQ(ErrorCount(), 1u);
    EXPECT_EQ(Count("RX"), 2u);
    EXPECT_EQ(Count("TX:"), 1u);
  }
  EXPECT_TRUE(uncaught.empty());
}

TEST_F(ChannelService, BytesWithoutEtxBeyondTheLongestFrameAreDropped) {
  auto pos = Connect(1);
  // A frame that begins (SOH) and never ends.
  TData endless(wire::kMaxFrameSize + 1, '0');
  endless[0] = wire::kSOH;
  pos->SendRaw(endless);
  ASSERT_TRUE(PumpUntil([&] { return Count("error frame too long") == 1; }));
  EXPECT_NE(Lines("error frame too long")[0].line.find(std::to_string(wire::kMaxFrameSize + 1)), std::string::npos);
  // Nothing of the dropped bytes sticks to the next frame.
  EXPECT_EQ(Ask(*pos, kAck), kAckReply);
  EXPECT_EQ(Count("RX"), 1u);
  EXPECT_EQ(ErrorCount(), 1u);
}

TEST_F(ChannelService, ReceivedFrameListsKeepTheMostRecentThousand) {
  auto pos = Connect(1);
  const int sent = 1005;
  TData burst;
  for (int k = 0; k < sent; ++k) {
    const TData f = EncodeFrame(Bytes({k >> 8, k & 0xFF}));  // two-byte bodies reach no handler
    burst.insert(burst.end(), f.begin(), f.end());
  }
  pos->SendRaw(burst);
  EXPECT_EQ(Ask(*pos, kAck), kAckReply);

  const auto& frames = srv().msg(1);
  ASSERT_EQ(frames.size(), protocol::kMaxStoredFrames);
  // 1006 frames arrived; the first six have gone.
  EXPECT_EQ(frames.front(), EncodeFrame(Bytes({0x00, 0x06})));
  EXPECT_EQ(frames[frames.size() - 2], EncodeFrame(Bytes({(sent - 1) >> 8, (sent - 1) & 0xFF})));
  EXPECT_EQ(frames.back(), EncodeFrame(kAck));
  EXPECT_EQ(Count("RX"), static_cast<std::size_t>(sent + 1));
  EXPECT_TRUE(srv().msg(2).empty());
}

// ---------------------------------------------------------------------------------------
// Replies and broadcasts

TEST_F(ChannelService, RepliesAreLoggedAsTxAndBroadcastsAsTxB) {
  auto pos = Connect(1);
  EXPECT_EQ(Ask(*pos, kAck), kAckReply);
  const auto tx = Lines("TX:");
  ASSERT_EQ(tx.size(), 1u);
  EXPECT_EQ(tx[0].line, "01-30-30-30-30-38-35-30-30-30-33-02-30-31-38-34-30-30-03.");

  // No client on APC2: the broadcast is logged all the same and reaches nobody.
  const TData frame = EncodeFrame(Bytes({0x02, 0x95, 0x00, 0x01, 0x11, 0x02, 0x52, 0x00}));
  srv().BroadCastAdd(frame, false);
  const auto txb = Lines("TX-B:");
  ASSERT_EQ(txb.size(), 1u);
  EXPECT_EQ(txb[0].line, HexDump(frame));
  EXPECT_TRUE(pos->Silent(100));
}

TEST_F(ChannelService, BroadcastReachesEveryApc2ClientOnly) {
  auto a = Connect(2);
  auto b = Connect(2);
  auto c = Connect(2);
  auto other1 = Connect(1);
  auto other5 = Connect(5);
  const TData frame = EncodeFrame(Bytes({0x02, 0x95, 0x00, 0x03, 0x11, 0x02, 0x52, 0x00}));
  srv().BroadCastAdd(frame, false);
  for (PosClient* p : {a.get(), b.get(), c.get()}) EXPECT_EQ(p->NextFrame(), frame);
  EXPECT_TRUE(other1->Silent(100));
  EXPECT_TRUE(other5->Silent(0));
  EXPECT_EQ(Count("TX-B:"), 1u);
}

TEST_F(ChannelService, BroadcastGoesOnPastAClientThatHasGoneAway) {
  auto gone = Connect(2);
  auto b = Connect(2);
  auto c = Connect(2);
  // The first client of the list resets its connection; the server learns of it only
  // when it sends.
  gone->Abort();
  srv().forecourt().AddTransaction(1, 2, 1000, 67890, 1, EncodeDateTime(2024, 3, 5, 9, 7, 45, 0), 12345);

  const TData expected =
      Bytes({0x02, 0x96, 0x00, 0x01, 0x01, 0x00, 0x01, 0x11, 0x00, 0x94, 0x01, 0x23, 0x45, 0x06, 0x78, 0x90});
  EXPECT_EQ(Hex(b->NextBody()), Hex(expected));
  EXPECT_EQ(Hex(c->NextBody()), Hex(expected));
  ASSERT_EQ(uncaught.size(), 1u);
  EXPECT_EQ(uncaught[0], "Connection reset by peer");
  EXPECT_EQ(srv().APCSRV(2)->Connections().Count(), 2);
  // The sale that broadcast was stored and saved all the same.
  EXPECT_EQ(tables.fpTable.Find(1)->transSeqNo, 1);
  EXPECT_EQ(ReadFileBytes(File("fp.states")).size(), 32u * 68u);

  // The remaining clients keep getting broadcasts.
  srv().forecourt().StateChange(1);
  EXPECT_EQ(b->NextBody().at(1), 0x95);
  EXPECT_EQ(c->NextBody().at(1), 0x95);
  EXPECT_EQ(uncaught.size(), 1u);
}

TEST_F(ChannelService, EveryClientThatHasGoneAwayIsReported) {
  auto first = Connect(2);
  auto live = Connect(2);
  auto second = Connect(2);
  first->Abort();
  second->Abort();
  const TData frame = EncodeFrame(Bytes({0x02, 0x95, 0x00, 0x01, 0x11, 0x02, 0x52, 0x00}));
  srv().BroadCastAdd(frame, false);

  EXPECT_EQ(live->NextFrame(), frame);
  EXPECT_EQ(srv().APCSRV(2)->Connections().Count(), 1);
  EXPECT_EQ(uncaught, (std::vector<std::string>{"Connection reset by peer", "Connection reset by peer"}));
}

TEST_F(ChannelService, BroadCastAddOnceMoreSendsTheFrameTwice) {
  auto pos = Connect(2);
  const TData once = EncodeFrame(Bytes({0x02, 0x95, 0x00, 0x01, 0x11, 0x02, 0x52, 0x00}));
  const TData twice = EncodeFrame(Bytes({0x02, 0x95, 0x00, 0x02, 0x11, 0x02, 0x52, 0x00}));
  srv().BroadCastAdd(once, false);
  srv().BroadCastAdd(twice, true);

  ASSERT_TRUE(pos->WaitFrames(3));
  EXPECT_EQ(pos->NextFrame(), once);
  EXPECT_EQ(pos->NextFrame(), twice);
  EXPECT_EQ(pos->NextFrame(), twice);
  EXPECT_TRUE(pos->Silent(100));
  EXPECT_EQ(Count("TX-B:"), 3u);
}

TEST_F(ChannelService, HeartbeatGoesOnlyToChannelsWithClients) {
  auto on1 = Connect(1);
  auto on5a = Connect(5);
  auto on5b = Connect(5);
  srv().Timer1Timer();

  EXPECT_EQ(on1->NextFrame(), kHeartbeat);
  EXPECT_EQ(on5a->NextFrame(), kHeartbeat);
  EXPECT_EQ(on5b->NextFrame(), kHeartbeat);
  // One line per channel that has clients; APC2 has none.
  const auto txb = Lines("TX-B:");
  ASSERT_EQ(txb.size(), 2u);
  for (const LogLine& l : txb) EXPECT_EQ(l.line, HexDump(kHeartbeat));
  EXPECT_TRUE(on1->Silent(50));
}

TEST_F(ChannelSetup, HeartbeatTimerSendsOnItsOwn) {
  ServerOptions options;
  options.heartbeatIntervalMs = 20;
  StartServer(options);
  auto pos = Connect(2);
  ASSERT_TRUE(pos->WaitFrames(2));
  EXPECT_EQ(pos->NextFrame(), kHeartbeat);
  EXPECT_EQ(pos->NextFrame(), kHeartbeat);
}

TEST_F(ChannelService, SameRequestIsAnsweredAlikeOnEveryChannel) {
  const TData requests[] = {
      kFixedInfo,
      Bytes({0x05, 0x0A, 0x00}),
      Bytes({0x01, 0x15, 0x01, 0x02}),
      Bytes({0x03, 0x11, 0x04, 0x01}),
      Bytes({0x01, 0x0D, 0x00}),
  };
  std::vector<std::vector<TData>> replies;
  for (int channel : protocol::kChannels) {
    auto pos = Connect(channel);
    std::vector<TData> got;
    for (const TData& r : requests) got.push_back(Ask(*pos, r));
    replies.push_back(got);
    EXPECT_EQ(srv().msg(channel).size(), std::size(requests));
  }
  EXPECT_EQ(replies[0], replies[1]);
  EXPECT_EQ(replies[0], replies[2]);
  EXPECT_EQ(replies[0][0], kFixedInfoReply);
}

TEST_F(ChannelService, CloseAllShutsTheChannelsAndSavesTheStates) {
  auto on1 = Connect(1);
  auto on2 = Connect(2);
  on1->SendRaw(kHeartbeat);
  ASSERT_TRUE(PumpUntil([&] { return srv().msg(1).size() == 1; }));
  ASSERT_FALSE(std::filesystem::exists(File("fp.states")));
  tables.fpTable.Find(2)->state = forecourt::fpsCalling;

  srv().CloseAll();
  EXPECT_TRUE(on1->WaitClosed());
  EXPECT_TRUE(on2->WaitClosed());
  for (int n : protocol::kChannels) {
    EXPECT_EQ(srv().ChannelPort(n), 0);
    EXPECT_TRUE(srv().msg(n).empty());
  }
  const TData saved = ReadFileBytes(File("fp.states"));
  ASSERT_EQ(saved.size(), 32u * 68u);
  EXPECT_EQ(saved[68], forecourt::fpsCalling);

  // Broadcasts after the shutdown are logged and go nowhere.
  srv().BroadCastAdd(kHeartbeat, true);
  PumpFor(20);
  EXPECT_EQ(Count("TX-B:"), 1u);
  EXPECT_TRUE(uncaught.empty());
}

// ---------------------------------------------------------------------------------------
// A channel whose port is taken

namespace {

bool PortFree(std::uint16_t port) {
  net::TSimpleTCPServer probe;
  probe.OnError = [](QObject*, int, int, const std::string&) {};
  probe.SetPort(port);
  probe.SetActive(true);
  return probe.GetActive();
}

}  // namespace

TEST_F(ChannelSetup, ChannelWhosePortIsTakenStaysClosedAndTheOthersListen) {
  for (int taken : protocol::kChannels) {
    SCOPED_TRACE("APC" + std::to_string(taken));
    // Hold an ephemeral port and place the channels so that `taken` collides with it.
    std::unique_ptr<net::TSimpleTCPServer> blocker;
    std::uint16_t base = 0;
    for (int attempt = 0; attempt < 20 && base == 0; ++attempt) {
      blocker = std::make_unique<net::TSimpleTCPServer>();
      blocker->SetPort(0);
      blocker->SetActive(true);
      const int candidate = blocker->BoundPort() - taken;
      bool othersFree = candidate > 0 && candidate + 5 <= 65535;
      for (int n : protocol::kChannels)
        if (othersFree && n != taken) othersFree = PortFree(static_cast<std::uint16_t>(candidate + n));
      if (othersFree) base = static_cast<std::uint16_t>(candidate);
    }
    ASSERT_NE(base, 0);

    server.reset();
    uncaught.clear();
    ServerOptions options;
    options.basePort = base;
    StartServer(options);

    EXPECT_EQ(srv().ListenError(taken), 10048);
    EXPECT_EQ(srv().ChannelPort(taken), 0);
    ASSERT_EQ(uncaught.size(), 1u);
    EXPECT_EQ(uncaught[0], "Address already in use");
    for (int n : protocol::kChannels) {
      if (n == taken) continue;
      EXPECT_EQ(srv().ListenError(n), 0);
      ASSERT_EQ(srv().ChannelPort(n), base + n);
      auto pos = Connect(n);
      EXPECT_EQ(Ask(*pos, kAck), kAckReply);
    }
  }
}
