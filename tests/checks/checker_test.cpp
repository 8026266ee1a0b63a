// The checks as pure code, with a clock of the test's own: the bounds of time and rate
// that separate a POS doing wrong from one that is merely busy.
#include <gtest/gtest.h>

#include "checks/checker.h"

namespace vantor::checks {
namespace {

struct Bench {
  std::vector<Finding> found;
  // Each finding as it is heard of, and whether it was already among the checker's then.
  Checker checker{[](int) {
                    return PointFacts{true, 2, 0};
                  },
                  [this](Finding& f) {
                    found.push_back(f);
                    kept = !checker.findings().empty() && checker.findings().back().id == f.id;
                  }};
  bool kept = false;
  std::uint64_t seq = 0;

  void Rx(std::int64_t t, const char* name, int fp = 1, const char* client = "10.0.0.1:4000") {
    wire::DecodedFrame d;
    d.name = name;
    d.fp = fp;
    checker.OnFrame(SeenFrame{++seq, t, 2, client, true, d});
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

TEST(Checker, APollingStormIsFiveSecondsInARowOverTheRateAndIsSaidOnce) {
  const struct {
    int seconds;
    int perSecond;
    std::size_t findings;
  } cases[] = {{4, 60, 0}, {5, 50, 0}, {5, 51, 1}, {9, 80, 1}};
  for (const auto& c : cases) {
    Bench b;
    b.checker.OnConnection("10.0.0.1:4000", 2, true, 0);
    b.Rx(0, "Logon");
    b.Poll(1, c.seconds, c.perSecond);
    EXPECT_EQ(b.found.size(), c.findings) << c.seconds << " s of " << c.perSecond;
  }
  // A quiet second breaks the run.
  Bench b;
  b.checker.OnConnection("10.0.0.1:4000", 2, true, 0);
  b.Rx(0, "Logon");
  b.Poll(1, 3, 60);
  b.Poll(5, 3, 60);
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

}  // namespace
}  // namespace vantor::checks
