// Faults of version 2 seen from a POS on real sockets: a table of (fault, what the POS
// sends, what it must get), then the faults that act on connections, the limits in count
// and time (on a clock the test moves), the draws of a seeded probability, an enforced
// offline point and a price that differs from the one the POS set. Every action is
// also a FAULT line of the traffic log and a journal entry with dir "fault".
#include <errno.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <functional>

#include "faults/fault.h"
#include "journal/match.h"
#include "support/event_loop.h"
#include "support/fuelling_fixture.h"
#include "wire/decoder/frame_decoder.h"
#include "wire/frame_codec.h"

namespace vantor::test {
namespace {

using namespace forecourt;
using namespace std::chrono_literals;

const TData kAckBody = Bytes({0x01, 0x04, 0x00});
const char* const kAckReply = "01 84 00";
const TData kEchoBody = Bytes({0x09, 0x0A, 0x00});
const char* const kEchoReply = "09 8A 00";
TData Authorize(int fp) { return Bytes({0x01, 0x24, 0x00, fp, 0x01}); }

class AimedFaultsTest : public FuellingFixture {
 protected:
  // Journal entries of faults that acted, of one kind.
  std::size_t FaultEntries(const std::string& kind) {
    std::size_t n = 0;
    const journal::Journal& j = emu().journal();
    for (std::size_t i = 0; i < j.size(); ++i)
      if (j.at(i).dir == journal::Dir::Fault && j.at(i).Name() == kind) ++n;
    return n;
  }
  // The bodies of every frame that comes within a short while, in order.
  static std::vector<std::string> Replies(PosClient& pos, std::size_t atLeast) {
    pos.WaitFrames(atLeast);
    pos.Silent(100);
    std::vector<std::string> out;
    while (pos.pending() > 0) {
      const TData frame = pos.NextFrame();
      EXPECT_EQ(wire::DecodeFrame(frame).verdict, wire::FrameVerdict::Ok) << Hex(frame);
      out.push_back(Hex(DecodeBody(frame)));
    }
    return out;
  }
};

// How the connection ended, as the POS's socket says it: "fin" (end of stream), "reset"
// (ECONNRESET), or "open".
std::string HowClosed(PosClient& pos) {
  std::string how = "open";
  PumpUntil([&] {
    std::uint8_t tmp[4096];
    const ssize_t n = ::recv(pos.fd(), tmp, sizeof tmp, MSG_DONTWAIT);
    if (n == 0) how = "fin";
    if (n < 0 && errno == ECONNRESET) how = "reset";
    return how != "open";
  });
  return how;
}

struct Case {
  const char* name;
  const char* fault;
  std::vector<TData> sent;            // on APC1, one after the other
  std::vector<std::string> expected;  // the bodies the POS gets, in order
  const char* kind;                   // the kind of the journal's fault entries
  std::size_t actions;                // and how many there are
};

const Case kCases[] = {
    {"RejectAimedAtOnePoint",
     R"({"kind": "reject", "channel": 1, "match": {"name": "AuthorizeRequest", "fp": 3}})",
     {Authorize(3), Authorize(2)},
     {"01 80 00 24 00 02 00", "01 A4 00 02"},
     "reject",
     1},
    {"ReplyWithAGivenBody",
     R"({"kind": "reply", "channel": 1, "bodyHex": "01A40009", "match": {"name": "AuthorizeRequest"}})",
     {Authorize(2), kAckBody},
     {"01 A4 00 09", kAckReply},
     "reply",
     1},
    {"DropOnlyTheAimedReply",
     R"({"kind": "drop", "channel": 1, "every": 1, "match": {"name": "AckRequest"}})",
     {kAckBody, kEchoBody},
     {kEchoReply},
     "drop",
     1},
    {"DuplicateSendsTwice",
     R"({"kind": "duplicate", "channel": 1, "match": {"name": "AckRequest"}})",
     {kAckBody, kEchoBody},
     {kAckReply, kAckReply, kEchoReply},
     "duplicate",
     1},
    {"ReorderSendsAfterTheNext",
     R"({"kind": "reorder", "channel": 1, "times": 1})",
     {kAckBody, kEchoBody},
     {kEchoReply, kAckReply},
     "reorder",
     1},
    {"SilentAimedByFields",
     R"({"kind": "silent", "channel": 1, "match": {"fields": {"fp": 4}}})",
     {Authorize(4), Authorize(2)},
     {"01 A4 00 02"},
     "silent",
     1},
    {"TimesEndsAfterTwo",
     R"({"kind": "reject", "channel": 1, "times": 2})",
     {kAckBody, kAckBody, kAckBody},
     {"01 80 00 04 00 02 00", "01 80 00 04 00 02 00", kAckReply},
     "reject",
     2},
};

class FaultTable : public AimedFaultsTest, public ::testing::WithParamInterface<Case> {};

TEST_P(FaultTable, ThePosSeesWhatTheFaultMakesOfItsRequests) {
  const Case& c = GetParam();
  auto pos = Connect(1);
  AddFault(c.fault);
  for (const TData& body : c.sent) {
    pos->SendBody(body);
    // One request at a time, so that the replies' order is the faults' doing.
    pos->Silent(30);
  }
  EXPECT_EQ(Replies(*pos, c.expected.size()), c.expected);
  EXPECT_EQ(FaultEntries(c.kind), c.actions);
  EXPECT_EQ(FaultLines(std::string(" ") + c.kind + ": "), c.actions);
  // Each entry says where the fault acted and on which frame.
  const journal::Journal& j = emu().journal();
  for (std::size_t i = 0; i < j.size(); ++i) {
    const journal::Entry& e = j.at(i);
    if (e.dir != journal::Dir::Fault) continue;
    EXPECT_EQ(e.channel, 1);
    EXPECT_EQ(e.client.rfind("127.0.0.1:", 0), 0u) << e.client;
    std::string fields;
    journal::AppendFieldsJson(fields, e);
    EXPECT_NE(fields.find(R"("name":"frame")"), std::string::npos) << fields;
  }
  // A reject or reply handles nothing: point 3 is still idle.
  EXPECT_EQ(Fp(3).state, fpsIdle);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(kCases), CaseName<Case>);

TEST_F(AimedFaultsTest, TimesEndsTheFaultAsDoneAndTheListingCountsDown) {
  AddFault(R"({"kind": "duplicate", "channel": 1, "times": 3})");
  const faults::Fault& f = emu().faults().faults().front();
  EXPECT_EQ(emu().faults().Listing(f)["left"].toInt(), 3);
  auto pos = Connect(1);
  EXPECT_EQ(Hex(Ask(*pos, kAckBody)), kAckReply);
  EXPECT_EQ(Hex(pos->NextBody()), kAckReply);
  EXPECT_EQ(emu().faults().Listing(emu().faults().faults().front())["acted"].toInt(), 1);
  for (int i = 0; i < 2; ++i) {
    pos->SendBody(kAckBody);
    pos->WaitFrames(2);
  }
  EXPECT_TRUE(PumpUntil([&] { return emu().faults().empty(); }));
  EXPECT_EQ(FaultLines("done: duplicate"), 1u);
}

TEST_F(AimedFaultsTest, AfterAndForFollowTheClock) {
  std::chrono::nanoseconds now = 1s;
  emu().faults().SetClock([&now] { return now; });
  const int id = AddFault(R"({"kind": "reject", "channel": 1, "afterS": 10, "forS": 5})");
  const QJsonObject listed = emu().faults().Listing(*emu().faults().Find(id));
  EXPECT_TRUE(listed.contains("startsAt"));
  EXPECT_TRUE(listed.contains("endsAt"));
  auto pos = Connect(1);
  EXPECT_EQ(Hex(Ask(*pos, kAckBody)), kAckReply) << "not switched on yet";
  now += 10s - 1ns;
  emu().faults().Tick();
  EXPECT_EQ(Hex(Ask(*pos, kAckBody)), kAckReply) << "a nanosecond before its time";
  now += 1ns;
  emu().faults().Tick();
  EXPECT_EQ(Hex(Ask(*pos, kAckBody)), "01 80 00 04 00 02 00");
  EXPECT_EQ(FaultLines("switched on"), 1u);
  now += 5s - 1ns;
  emu().faults().Tick();
  EXPECT_EQ(Hex(Ask(*pos, kAckBody)), "01 80 00 04 00 02 00") << "still on";
  now += 1ns;
  emu().faults().Tick();
  EXPECT_EQ(emu().faults().Find(id), nullptr);
  EXPECT_EQ(FaultLines("expired: reject"), 1u);
  EXPECT_EQ(Hex(Ask(*pos, kAckBody)), kAckReply);
}

TEST_F(AimedFaultsTest, APointFaultSwitchesOnLateAndEndsByItself) {
  std::chrono::milliseconds now{0};
  emu().faults().SetClock([&now] { return now; });
  auto pos = LogOn();
  const int id = AddFault(R"({"kind": "offline", "fp": 2, "afterS": 2, "forS": 3})");
  EXPECT_FALSE(Fp(2).substates & (1 << offLine)) << "not yet";
  now = 2s;
  emu().faults().Tick();
  EXPECT_TRUE(Fp(2).substates & (1 << offLine));
  EXPECT_EQ(pos->NextBody()[3], 2) << "the status broadcast as it switches on";
  now = 5s;
  emu().faults().Tick();
  EXPECT_EQ(emu().faults().Find(id), nullptr);
  EXPECT_FALSE(Fp(2).substates & (1 << offLine));
  EXPECT_EQ(FaultLines("expired: offline fp 2"), 1u);
}

TEST_F(AimedFaultsTest, ASeededProbabilityActsOnTheSameFramesRunAfterRun) {
  // Which of 24 acknowledgements get a second reply: an echo after each marks its end.
  std::vector<std::unique_ptr<PosClient>> clients;
  const auto run = [&] {
    emu().faults().Clear();
    AddFault(R"({"kind": "duplicate", "channel": 1, "probability": 0.5, "seed": 42, "match": {"name": "AckRequest"}})");
    clients.push_back(Connect(1));
    PosClient* pos = clients.back().get();
    std::string pattern;
    for (int i = 0; i < 24; ++i) {
      pos->SendBody(kAckBody);
      pos->SendBody(kEchoBody);
      int acks = 0;
      while (Hex(pos->NextBody()) != kEchoReply) ++acks;
      pattern += static_cast<char>('0' + acks);
    }
    return pattern;
  };
  const std::string first = run();
  EXPECT_EQ(run(), first);
  EXPECT_NE(first.find('1'), std::string::npos) << first;
  EXPECT_NE(first.find('2'), std::string::npos) << first;
}

TEST_F(AimedFaultsTest, CutClosesAfterTheBytesInTheMiddleOfAFrame) {
  auto pos = Connect(1);
  AddFault(R"({"kind": "cut", "channel": 1, "bytes": 25})");
  EXPECT_EQ(Hex(Ask(*pos, kAckBody)), kAckReply);  // 19 bytes
  pos->SendBody(kAckBody);
  EXPECT_TRUE(pos->WaitClosed());
  EXPECT_EQ(pos->receivedBytes(), 25u) << "6 bytes of the second reply, then the end";
  EXPECT_EQ(FaultEntries("cut"), 1u);
}

TEST_F(AimedFaultsTest, CloseChoosesBetweenAResetAndAnOrderlyEnd) {
  for (const char* how : {"reset", "orderly"}) {
    SCOPED_TRACE(how);
    auto pos = Connect(1);
    AddFault(std::string(R"({"kind": "close", "channel": 1, "how": ")") + how + "\"}");
    AddFault(R"({"kind": "disconnect", "channel": 1, "when": "next"})");
    pos->SendBody(kAckBody);
    EXPECT_EQ(HowClosed(*pos), std::string(how) == "reset" ? "reset" : "fin");
    emu().faults().Clear();
  }
}

TEST_F(AimedFaultsTest, HalfOpenReadsNothingUntilItEnds) {
  auto pos = Connect(1);
  const int id = AddFault(R"({"kind": "halfOpen", "channel": 1})");
  pos->SendBody(kAckBody);
  EXPECT_TRUE(pos->Silent(300));
  EXPECT_EQ(Lines("RX").size(), 0u) << "the request waits in the kernel, unread";
  emu().faults().Remove(id);
  EXPECT_EQ(Hex(pos->NextBody()), kAckReply) << "read and answered once the fault ends";
}

TEST_F(AimedFaultsTest, BandwidthTricklesAFrameInPieces) {
  // 50 bytes/s: pieces of 5 bytes, a tenth of a second apart on a clock the test moves.
  std::chrono::nanoseconds now{0};
  emu().faults().SetClock([&now] { return now; });
  auto pos = Connect(1);
  AddFault(R"({"kind": "bandwidth", "channel": 1, "bytesPerS": 50})");
  pos->SendBody(kAckBody);
  TData bytes;
  const auto arrived = [&] {
    std::uint8_t tmp[64];
    for (ssize_t n; (n = ::recv(pos->fd(), tmp, sizeof tmp, MSG_DONTWAIT)) > 0;)
      bytes.insert(bytes.end(), tmp, tmp + n);
    return bytes.size();
  };
  for (std::size_t piece = 1; piece <= 4; ++piece) {
    EXPECT_TRUE(PumpUntil([&] { return arrived() >= std::min<std::size_t>(5 * piece, 19); }, 10000)) << piece;
    PumpFor(30);
    EXPECT_EQ(arrived(), std::min<std::size_t>(5 * piece, 19)) << "nothing more before its time";
    now += 100ms;
    emu().faults().Tick();
  }
  EXPECT_EQ(bytes, wire::EncodeFrame(Bytes({0x01, 0x84, 0x00})));
}

TEST_F(AimedFaultsTest, AnEnforcedOfflinePointRefusesAuthorisationAndNoFuelFlows) {
  auto pos = Connect(1);
  AddFault(R"({"kind": "offline", "fp": 1, "enforce": true})");
  EXPECT_EQ(Hex(Ask(*pos, Authorize(1))), "01 80 00 24 00 02 00");
  EXPECT_EQ(Fp(1).state, fpsIdle);
  EXPECT_EQ(Hex(Ask(*pos, Authorize(2))), "01 A4 00 02") << "another point is served";
  // Authorised before the fault, lifted while it holds: nothing flows.
  emu().faults().Clear();
  ASSERT_TRUE(sim().LiftNozzle(1, 1));
  sim().DoAuthorize(1, 0, 0, 0);
  sim().SetFlowRate(1, 10);
  Steps(6);
  ASSERT_EQ(Fp(1).state, fpsFuelling);
  AddFault(R"({"kind": "error", "fp": 1, "enforce": true})");
  const std::int64_t volume = Pump(1).volume;
  Steps(20);
  EXPECT_EQ(Pump(1).volume, volume);
  EXPECT_EQ(FaultEntries("offline"), 1u);
}

// A request the server finds malformed (here a character outside 0x30..0x3F where the
// low nibble of its code belongs) is malformed for the faults too: none answers it in
// its stead (so no answer echoes a code the server never read), and the server logs it
// with its two error lines. The well-formed request after it is the fault's to answer.
TEST_F(AimedFaultsTest, AMalformedRequestIsAnsweredByNoFault) {
  struct Answering {
    const char* fault;
    const char* answer;  // to the well-formed authorisation of point 1
  };
  TData malformed = wire::EncodeFrame(Authorize(1));
  malformed[wire::kBodyOffset + 3] = 'A';
  auto pos = Connect(1);
  for (const Answering& c : {Answering{R"({"kind": "reject", "channel": 1})", "01 80 00 24 00 02 00"},
                             Answering{R"({"kind": "reply", "channel": 1, "bodyHex": "01A40009"})", "01 A4 00 09"},
                             Answering{R"({"kind": "offline", "fp": 1, "enforce": true})", "01 80 00 24 00 02 00"}}) {
    SCOPED_TRACE(c.fault);
    const std::size_t exceptions = Lines("exception").size();
    AddFault(c.fault);
    pos->SendRaw(malformed);
    pos->SendBody(Authorize(1));
    // The first frame to arrive is the answer to the well-formed request, and the last.
    EXPECT_EQ(Hex(pos->NextBody()), c.answer);
    EXPECT_TRUE(PumpUntil([&] { return Lines("exception").size() == exceptions + 1; }, 10000));
    emu().faults().Clear();
    ExpectNothingMore(*pos);
  }
  EXPECT_EQ(Fp(1).state, fpsIdle);
}

TEST_F(AimedFaultsTest, PriceMismatchBooksTheSaleAtAnotherPrice) {
  AddFault(R"({"kind": "priceMismatch", "fp": 1, "delta": 0.05})");
  ASSERT_TRUE(sim().LiftNozzle(1, 1));
  sim().DoAuthorize(1, 0, 0, 0);
  sim().SetFlowRate(1, 10);
  Steps(20);
  const auto sale = sim().HangUp(1);
  ASSERT_TRUE(sale);
  EXPECT_EQ(Transaction(sale->trans).price, 1010 + 50) << "ULP is set at 1.010";
}

}  // namespace
}  // namespace vantor::test
