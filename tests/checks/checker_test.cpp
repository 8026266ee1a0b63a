// The checks as pure code, with a clock of the test's own: the bounds of time and rate
// that separate a POS doing wrong from one that is merely busy.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "checks/checker.h"

namespace vantor::checks {
namespace {

struct Bench {
  std::vector<Finding> found;
  std::map<int, PointFacts> facts;  // by point; configured, Idle, no lock, no sale otherwise
  // Each finding as it is heard of, and whether it was already among the checker's then.
  Checker checker{[this](int fp) {
                    const auto it = facts.find(fp);
                    return it != facts.end() ? it->second : PointFacts{true, 2, 0, 0};
                  },
                  [this](Finding& f) {
                    found.push_back(f);
                    kept = !checker.findings().empty() && checker.findings().back().id == f.id;
                  }};
  bool kept = false;
  std::uint64_t seq = 0;

  void Rx(std::int64_t t, const char* name, int fp = 1, const char* client = "10.0.0.1:4000",
          std::vector<wire::FrameField> fields = {}, int channel = 2) {
    wire::DecodedFrame d;
    d.name = name;
    d.fp = fp;
    d.fields = std::move(fields);
    checker.OnFrame(SeenFrame{++seq, t, channel, client, true, d});
  }
  void Tx(std::int64_t t, const char* name, int fp, std::vector<wire::FrameField> fields) {
    wire::DecodedFrame d;
    d.name = name;
    d.fp = fp;
    d.fields = std::move(fields);
    checker.OnFrame(SeenFrame{++seq, t, 2, "", false, d});
  }
  // `seconds` seconds of `perSecond` status requests, from second `from` on.
  void Poll(int from, int seconds, int perSecond) {
    for (int s = from; s < from + seconds; ++s)
      for (int i = 0; i < perSecond; ++i) Rx(s * 1000LL + i, "FpStatusRequest");
  }
};

wire::FrameField Text(const char* name, const char* value) {
  wire::FrameField f;
  f.name = name;
  f.value = value;
  return f;
}

wire::FrameField Number(const char* name, int n) {
  wire::FrameField f = Text(name, std::to_string(n).c_str());
  f.kind = wire::FieldKind::Number;
  f.number = n;
  return f;
}

TEST(Checker, APollingStormIsOnePointPolledOverTheRateWithinTheSlidingWindowAndIsSaidOnce) {
  // The defaults: more than 5 requests a second for one point over 2 s.
  const struct {
    int points;
    int seconds;
    int perSecond;
    std::size_t findings;
  } cases[] = {{1, 5, 50, 1}, {1, 10, 5, 0}, {5, 10, 2, 0}, {20, 3, 1, 0}, {1, 2, 6, 1}, {3, 5, 50, 3}};
  for (const auto& c : cases) {
    Bench b;
    b.checker.OnConnection("10.0.0.1:4000", 2, true, 0);
    b.Rx(0, "Logon");
    for (int t = 0; t < c.seconds * c.perSecond; ++t)
      for (int fp = 1; fp <= c.points; ++fp) b.Rx(1000 + t * 1000LL / c.perSecond, "FpStatusRequest", fp);
    EXPECT_EQ(b.found.size(), c.findings) << c.points << " points, " << c.seconds << " s of " << c.perSecond;
    if (c.findings == 0) continue;
    EXPECT_EQ(b.found[0].code, "polling-storm");
    EXPECT_EQ(b.found[0].fp, 1);
    EXPECT_TRUE(b.found[0].detail.starts_with("fuelling point 1 polled 11 times within 2 s")) << b.found[0].detail;
  }
  // A window held by the thresholds: 50 a second over 5 s is not too many at 60 a second.
  Bench b;
  Thresholds t;
  t.pollPerS = 60;
  t.pollWindowS = 5;
  b.checker.SetThresholds(t);
  b.checker.OnConnection("10.0.0.1:4000", 2, true, 0);
  b.Rx(0, "Logon");
  for (int i = 0; i < 250; ++i) b.Rx(1000 + i * 20, "FpStatusRequest", 1);
  EXPECT_TRUE(b.found.empty());
}

TEST(Checker, TimeBoundsCountFromTheBroadcastAndOnlyWhileAPosIsLoggedOn) {
  Bench b;
  // A point calls and a sale is broadcast with nobody logged on: nobody is to blame.
  b.Tx(0, "FpStatusMessage", 1, {Text("state", "Calling(4)")});
  b.Tx(0, "TransactionMessage", 2, {Number("trans", 7)});
  b.checker.Tick(3600000);
  EXPECT_TRUE(b.found.empty());
  // Once a POS logs on, the calling point has 30 s from then.
  b.checker.OnConnection("10.0.0.1:4000", 2, true, 3600000);
  b.Rx(3600000, "Logon");
  b.checker.Tick(3629999);
  EXPECT_TRUE(b.found.empty());
  b.checker.Tick(3630000);
  ASSERT_EQ(b.found.size(), 1u);
  EXPECT_EQ(b.found[0].code, "calling-not-answered");
  EXPECT_EQ(b.found[0].entries, std::vector<std::uint64_t>{1});
  b.checker.Tick(3700000);
  EXPECT_EQ(b.found.size(), 1u);  // said once
}

TEST(Checker, ChurnIsMoreConnectionsThanTheBoundWithinAMinuteFromOneAddress) {
  Bench b;
  for (int i = 0; i < 20; ++i) b.checker.OnConnection("10.0.0.2:" + std::to_string(5000 + i), 1, true, i * 2999LL);
  EXPECT_TRUE(b.found.empty());
  // The 21st within the minute, and from another address nothing.
  b.checker.OnConnection("10.0.0.3:6000", 1, true, 59000);
  EXPECT_TRUE(b.found.empty());
  b.checker.OnConnection("10.0.0.2:6000", 1, true, 59000);
  ASSERT_EQ(b.found.size(), 1u);
  EXPECT_EQ(b.found[0].code, "reconnect-churn");
  EXPECT_TRUE(b.kept) << "told of a finding before it was kept";
}

// A frame with a wrong checksum is handled as the request it carries: it is the
// connection's last request (a refusal after it names it), and a logon so sent counts.
TEST(Checker, ABadChecksumFrameIsStillTheRequestItCarries) {
  const auto badChecksum = [](const char* message, int fp) {
    wire::DecodedFrame d;
    d.verdict = wire::FrameVerdict::BadChecksum;
    d.name = "BadChecksum";
    d.fp = fp;
    d.fields = {Text("checksumField", "0x00"), Text("checksum", "0x17"), Text("message", message)};
    return d;
  };
  Bench b;
  b.checker.OnConnection("10.0.0.1:4000", 1, true, 0);
  b.checker.OnFrame(SeenFrame{++b.seq, 10, 1, "10.0.0.1:4000", true, badChecksum("Logon", -1)});
  b.Rx(20, "FpStatusRequest");
  b.checker.OnFrame(SeenFrame{++b.seq, 30, 1, "10.0.0.1:4000", true, badChecksum("ClearTransRequest", 3)});
  wire::DecodedFrame reject;
  reject.name = "RejectReply";
  b.checker.OnFrame(SeenFrame{++b.seq, 40, 1, "10.0.0.1:4000", false, reject});
  std::vector<std::string> codes;
  for (const Finding& f : b.found) codes.push_back(f.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"malformed-frame", "malformed-frame", "request-refused"}));
  ASSERT_EQ(b.found.size(), 3u);
  EXPECT_EQ(b.found[2].detail.rfind("ClearTransRequest for fuelling point 3 refused", 0), 0u) << b.found[2].detail;
  EXPECT_EQ(b.found[2].entries, (std::vector<std::uint64_t>{3, 4}));
}

// Each new check: a POS that does the thing raises it, naming the point, the sale and the
// frames; the same steps done right raise nothing.
struct Doing {
  const char* name;
  std::function<void(Bench&)> wrong;
  std::function<void(Bench&)> right;
  const char* code;
  const char* detail;  // a part of the wrong one's detail
};

void LoggedOn(Bench& b) {
  b.checker.OnConnection("10.0.0.1:4000", 2, true, 0);
  b.Rx(0, "Logon", -1, "10.0.0.1:4000", {Number("apc", 2)});
}

// Sale 7 of point 1 is finished and broadcast; the point's table holds it.
void SaleSeven(Bench& b, std::int64_t t = 100) {
  b.Tx(t, "TransactionMessage", 1, {Number("trans", 7)});
  b.facts[1] = PointFacts{true, 12, 0, 7};
}

void ReadSeven(Bench& b, std::int64_t t = 200) {
  b.Rx(t, "ReadTransRequest", 1, "10.0.0.1:4000", {Number("trans", 7)});
}

// A clear the controller carries out: the request, then the notice it broadcasts.
void ClearSeven(Bench& b, std::int64_t t = 300) {
  b.Rx(t, "ClearTransRequest", 1, "10.0.0.1:4000", {Number("trans", 7)});
  b.Tx(t, "TransClearNotice", 1, {});
  b.facts[1] = PointFacts{true, 2, 0, 0};
}

const Doing kDoings[] = {
    {"ClearsTheSameSaleTwice",
     [](Bench& b) {
       LoggedOn(b);
       SaleSeven(b);
       ReadSeven(b);
       ClearSeven(b, 300);
       ClearSeven(b, 400);
     },
     [](Bench& b) {
       LoggedOn(b);
       SaleSeven(b);
       ReadSeven(b);
       ClearSeven(b, 300);
     },
     "clear-without-sale",
     "ClearTransRequest #6 for fuelling point 1 (sale 7) cleared nothing: no sale was buffered "
     "(sale 7 was cleared already, by #4)"},
    {"ClearsASaleItNeverRead",
     [](Bench& b) {
       LoggedOn(b);
       SaleSeven(b);
       ClearSeven(b);
     },
     [](Bench& b) {
       LoggedOn(b);
       SaleSeven(b);
       b.Rx(200, "FpTransStatusRequest", 1);  // the buffered sale's volume and amount
       ClearSeven(b);
     },
     "cleared-unread",
     "sale 7 of fuelling point 1 cleared by ClearTransRequest #3 without being read after it was "
     "finished (transaction message #2)"},
    {"LogsOnToTheBroadcastChannelNamingAnother",
     [](Bench& b) {
       b.checker.OnConnection("10.0.0.1:4000", 2, true, 0);
       b.Rx(0, "Logon", -1, "10.0.0.1:4000", {Number("apc", 1)});
     },
     [](Bench& b) {
       b.checker.OnConnection("10.0.0.1:4000", 2, true, 0);
       b.Rx(0, "Logon", -1, "10.0.0.1:4000", {Number("apc", 2)});
       b.checker.OnConnection("10.0.0.1:4001", 1, true, 0);
       b.Rx(0, "Logon", -1, "10.0.0.1:4001", {Number("apc", 1)}, 1);
     },
     "logon-wrong-channel", "logon #1 on APC2 names channel 1"},
    {"TakesSecondsToAuthoriseACallingPoint",
     [](Bench& b) {
       LoggedOn(b);
       b.Tx(1000, "FpStatusMessage", 1, {Text("state", "Calling(4)")});
       b.Rx(3500, "AuthorizeRequest", 1);
     },
     [](Bench& b) {
       LoggedOn(b);
       b.Tx(1000, "FpStatusMessage", 1, {Text("state", "Calling(4)")});
       b.Rx(1300, "AuthorizeRequest", 1);
       // A second authorisation of the same call is not the first one late.
       b.Rx(9000, "AuthorizeRequest", 1);
     },
     "slow-to-act", "fuelling point 1 was authorised 2.5 s after it started calling (status #2, AuthorizeRequest #3)"},
    {"TakesSecondsToCarryOutAPrompt",
     [](Bench& b) {
       LoggedOn(b);
       b.checker.ExpectAction({4, "preset on fuelling point 2", {"AuthorizeRequest"}, 2, 1000});
       b.Rx(4200, "AuthorizeRequest", 2);
     },
     [](Bench& b) {
       LoggedOn(b);
       b.checker.ExpectAction({4, "preset on fuelling point 2", {"AuthorizeRequest"}, 2, 1000});
       b.Rx(1200, "AuthorizeRequest", 2);
       // One never carried out is forgotten with its scenario.
       b.checker.ExpectAction({5, "clear on fuelling point 2", {"ClearTransRequest"}, 2, 2000});
       b.checker.ForgetActions();
       b.Rx(9000, "ClearTransRequest", 2);
     },
     "slow-to-act",
     "prompt 4 (preset on fuelling point 2) was carried out 3.2 s after it was given (AuthorizeRequest #2)"},
};

TEST(Checker, EachNewCheckIsRaisedByAPosThatDoesItAndNotByOneThatDoesNot) {
  for (const Doing& d : kDoings) {
    SCOPED_TRACE(d.name);
    Bench wrong;
    d.wrong(wrong);
    ASSERT_EQ(wrong.found.size(), 1u) << (wrong.found.empty() ? "" : wrong.found[0].code);
    EXPECT_EQ(wrong.found[0].code, d.code);
    EXPECT_NE(wrong.found[0].detail.find(d.detail), std::string::npos) << wrong.found[0].detail;
    EXPECT_FALSE(wrong.found[0].entries.empty());
    Bench right;
    d.right(right);
    EXPECT_TRUE(right.found.empty()) << right.found[0].code << ": " << right.found[0].detail;
  }
}

// A reset of the forecourt deletes the sales: a clear the POS still sends for one, or the
// time it would have had to clear it, raises nothing; a cleared sale is one a POS cleared.
TEST(Checker, NothingIsSaidOfASaleAResetDeletedAndClearedMeansClearedByAPos) {
  Bench b;
  LoggedOn(b);
  SaleSeven(b);
  EXPECT_FALSE(b.checker.ClearedByPos(1, 7));
  b.checker.ForecourtCleared();
  b.facts[1] = PointFacts{true, 2, 0, 0};
  ClearSeven(b, 500);
  b.checker.Tick(3600000);
  EXPECT_TRUE(b.found.empty()) << b.found[0].code << ": " << b.found[0].detail;
  EXPECT_FALSE(b.checker.ClearedByPos(1, 7));
  // A sale overwritten by a newer one is never cleared, and is said not to be.
  b.Tx(4000000, "TransactionMessage", 2, {Number("trans", 8)});
  b.Tx(4000100, "TransactionMessage", 2, {Number("trans", 9)});
  b.facts[2] = PointFacts{true, 12, 0, 9};
  b.Rx(4000200, "ReadTransRequest", 2, "10.0.0.1:4000", {Number("trans", 9)});
  b.Rx(4000300, "ClearTransRequest", 2, "10.0.0.1:4000", {Number("trans", 9)});
  b.Tx(4000300, "TransClearNotice", 2, {});
  EXPECT_TRUE(b.checker.ClearedByPos(2, 9));
  EXPECT_FALSE(b.checker.ClearedByPos(2, 8));
  b.checker.Tick(4100000);
  ASSERT_EQ(b.found.size(), 1u);
  EXPECT_EQ(b.found[0].code, "sale-not-cleared");
  EXPECT_EQ(b.found[0].trans, 8);
  EXPECT_NE(b.found[0].detail.find("a newer sale has taken its place"), std::string::npos) << b.found[0].detail;
}

}  // namespace
}  // namespace vantor::checks
