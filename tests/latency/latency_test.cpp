// The POS's reply latency and the times of a sale, read from journals written by hand, and
// the figures made of them.
#include <gtest/gtest.h>

#include "latency/reply_clock.h"
#include "latency/sale_times.h"
#include "latency/stats.h"
#include "support/journal_entries.h"

namespace vantor::latency {
namespace {

using test::JournalWriter;

std::vector<Sample> SamplesOf(const journal::Journal& j) {
  ReplyClock clock;
  std::vector<Sample> out;
  for (std::size_t i = 0; i < j.size(); ++i)
    if (auto s = clock.Add(j.at(i))) out.push_back(*s);
  return out;
}

TEST(ReplyClock, ARequestIsTimedFromTheLatestFrameAboutItsPointThePosHeard) {
  JournalWriter w;
  w.Broadcast(JournalWriter::Status(1, 4));  // point 1 calls
  w.After(30);
  w.Broadcast(JournalWriter::Status(2, 4));  // point 2 calls: not what the next request answers
  w.After(20);
  w.Rx(JournalWriter::Authorize(1));  // 50 ms after point 1's status
  w.After(2);
  w.Tx(JournalWriter::AuthorizeReply(1));
  w.After(7);
  w.Rx(JournalWriter::StatusRequest(1));  // 7 ms after the reply about point 1
  w.After(1000);
  w.Broadcast(JournalWriter::Heartbeat());  // answers nothing
  w.After(5);
  w.Rx(JournalWriter::Authorize(2), "127.0.0.1:40001");  // 1034 ms after point 2's status
  const std::vector<Sample> s = SamplesOf(w.journal());
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].request, "AuthorizeRequest");
  EXPECT_EQ(s[0].ms, 50);
  EXPECT_EQ(s[1].request, "FpStatusRequest");
  EXPECT_EQ(s[1].ms, 7);
  EXPECT_EQ(s[2].ms, 1034);
}

TEST(ReplyClock, ARequestAnsweringNothingOrTooLateGetsNoTime) {
  JournalWriter w;
  w.Rx(JournalWriter::StatusRequest(1));               // nothing heard yet
  w.Tx(JournalWriter::Status(1, 2, 1), "10.0.0.9:1");  // a reply to another address
  w.After(5);
  w.Rx(JournalWriter::StatusRequest(1));
  w.Broadcast(JournalWriter::Status(1, 2));
  w.After(kMaxReplyMs + 1);
  w.Rx(JournalWriter::StatusRequest(1));
  EXPECT_TRUE(SamplesOf(w.journal()).empty());
}

TEST(SaleTimes, CallingToAuthorisedAndSaleToClearEachGetTheirTime) {
  JournalWriter w;
  SaleTimes t;
  w.Broadcast(JournalWriter::Status(1, 4));
  w.After(120);
  w.Broadcast(JournalWriter::Status(1, 6));  // Starting: authorised after 120 ms
  w.Broadcast(JournalWriter::Status(2, 4));
  w.After(500);
  w.Broadcast(JournalWriter::Status(2, 2));  // back to Idle: a walk-off
  w.Broadcast(JournalWriter::Sale(1, 12));
  w.After(300);
  w.Rx(JournalWriter::ClearTrans(1, 11));  // another sale: not this one
  w.After(40);
  w.Rx(JournalWriter::ClearTrans(1, 12));
  for (std::size_t i = 0; i < w.journal().size(); ++i) t.Add(w.journal().at(i));
  EXPECT_EQ(t.callingToAuthorisedMs(), std::vector<double>{120});
  EXPECT_EQ(t.unanswered(), 1u);
  EXPECT_EQ(t.finishedToClearedMs(), std::vector<double>{340});
}

TEST(Stats, MedianAndP95AreNearestRanksAndTheBucketsHoldEveryTime) {
  std::vector<double> ms;
  for (int i = 1; i <= 100; ++i) ms.push_back(i);
  const Figures f = Summarise(ms);
  EXPECT_EQ(f.count, 100u);
  EXPECT_EQ(f.medianMs, 50);
  EXPECT_EQ(f.p95Ms, 95);
  EXPECT_EQ(f.maxMs, 100);
  EXPECT_EQ(Summarise({7}).p95Ms, 7);
  EXPECT_EQ(Summarise({}).count, 0u);
  const auto b = Buckets({0.5, 1, 1.5, 20000});
  EXPECT_EQ(b[0], 2u);  // <= 1 ms
  EXPECT_EQ(b[1], 1u);  // <= 2 ms
  EXPECT_EQ(b.back(), 1u);
}

}  // namespace
}  // namespace vantor::latency
