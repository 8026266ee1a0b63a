// The journal as pure code: its bounds and numbering, matches (fields included, as the
// decoder writes them) and the verdicts of verify.
#include <QJsonDocument>
#include <gtest/gtest.h>

#include "journal/journal.h"
#include "journal/match.h"
#include "journal/query.h"
#include "wire/frame_codec.h"

namespace vantor::journal {
namespace {

Entry Frame(const TData& body, Dir dir = Dir::Rx, std::string client = "127.0.0.1:4000") {
  const TData frame = wire::EncodeFrame(body);
  Entry e;
  e.dir = dir;
  e.channel = 1;
  e.client = std::move(client);
  e.data.assign({reinterpret_cast<const char*>(frame.data()), frame.size()});
  e.fp = static_cast<std::int16_t>(wire::DecodeFrame(frame).fp);
  return e;
}

// A status request for point fp, named as the decoder names it.
std::uint64_t Status(Journal& j, int fp) {
  return j.Append(Frame({0x02, 0x15, 0x00, wire::ToBcd(fp)}), "FpStatusRequest");
}

Match M(const char* json) {
  MatchParse p = ParseMatch(QJsonDocument::fromJson(json).object());
  EXPECT_TRUE(p.match) << p.error;
  return p.match.value_or(Match{});
}

TEST(Journal, KeepsTheLatestEntriesNumberedWithoutGapsAndTheNumberingSurvivesAClear) {
  Journal j(3);
  for (int fp = 1; fp <= 5; ++fp) EXPECT_EQ(Status(j, fp), static_cast<std::uint64_t>(fp));
  EXPECT_EQ(j.size(), 3u);
  EXPECT_EQ(j.oldest(), 3u);
  EXPECT_TRUE(j.Lost(2));
  EXPECT_FALSE(j.Lost(3));
  EXPECT_EQ(j.at(j.IndexOf(4)).seq, 4u);
  j.Clear();
  EXPECT_EQ(j.size(), 0u);
  EXPECT_EQ(Status(j, 1), 6u);
  EXPECT_TRUE(j.Lost(5));
}

// The store turns as a ring over chunks of slots: past a chunk's edge and round the ring
// again, every entry is still the one with its seq and its own bytes, short (kept inside
// the entry) or long (on the heap).
TEST(Journal, EntriesKeepTheirBytesAcrossChunksAndRoundsOfTheRing) {
  constexpr std::size_t kCapacity = EntryRing<Entry>::kChunk + 500;
  Journal j(kCapacity);
  auto body = [](std::uint64_t n) { return TData(n % 3 == 0 ? 80 : 4, static_cast<std::uint8_t>(n % 251)); };
  const std::uint64_t total = 3 * kCapacity + 17;
  for (std::uint64_t n = 1; n <= total; ++n) j.Append(Frame(body(n)), "Unknown");
  ASSERT_EQ(j.size(), kCapacity);
  EXPECT_EQ(j.oldest(), total - kCapacity + 1);
  for (std::size_t i = 0; i < j.size(); i += 97) {
    const Entry& e = j.at(i);
    const TData frame = wire::EncodeFrame(body(e.seq));
    EXPECT_EQ(e.data.view(), std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size())) << e.seq;
  }
  j.Clear();
  EXPECT_EQ(Status(j, 1), total + 1);
  EXPECT_EQ(j.at(0).seq, total + 1);
}

TEST(Journal, LongFramesMakeTheOldestGoWithinItsBytes) {
  Journal j(1000, 1000);
  const TData big(300, 0x11);
  for (int i = 0; i < 10; ++i) j.Append(Frame(big), "Unknown");
  EXPECT_LE(j.bytes(), 1000u);
  EXPECT_EQ(j.back().seq, 10u);
  // One frame longer than the bound is still kept, alone.
  j.Append(Frame(TData(1000, 0x11)), "Unknown");
  EXPECT_EQ(j.size(), 1u);
  EXPECT_EQ(Journal(0).on(), false);
}

// A journal of N entries holds N of a POS's usual frames, however large N is: its bytes
// are sized to it.
TEST(Journal, HoldsAsManyUsualFramesAsItsCapacitySays) {
  constexpr std::size_t kCapacity = 600000;  // 600 000 frames of 64 bytes: 38.4 MB
  Journal j(kCapacity);
  const Entry status = Frame(TData(24, 0x11));
  ASSERT_LE(status.data.size(), kBytesPerEntry);
  ASSERT_GE(status.data.size(), 60u);  // about as long as a sale's transaction message
  for (std::size_t n = 0; n < kCapacity + 10; ++n) {
    Entry e;
    e.data.assign(status.data.view());
    j.Append(std::move(e), "FpStatusRequest");
  }
  EXPECT_EQ(j.size(), kCapacity);
}

TEST(JournalMatch, EveryMemberGivenMustHoldFieldsAsTheDecoderWritesThem) {
  Journal j;
  // An authorisation of point 2 with a volume preset, and its broadcast status.
  j.Append(Frame({0x02, 0x24, 0x01, wire::ToBcd(2), 0x03, 0x01, 0x00, 0x10, 0x00}), "AuthorizeRequest");
  j.Append(Frame({0x02, 0x95, 0x01, wire::ToBcd(2), 0x00, 0x06, 0x10, 0x00, 0x01}, Dir::Tx, ""), "FpStatusMessage");
  const Entry& request = j.at(0);
  const Entry& broadcast = j.at(1);
  EXPECT_TRUE(Matches(M(R"({"name": "AuthorizeRequest", "dir": "rx", "fp": 2, "channel": 1})"), request));
  EXPECT_TRUE(Matches(M(R"({"client": "127.0.0.1:4000", "broadcast": false})"), request));
  EXPECT_FALSE(Matches(M(R"({"fp": 3})"), request));
  EXPECT_TRUE(Matches(M(R"j({"broadcast": true, "fields": {"state": "Starting(6)", "fp": 2}})j"), broadcast));
  EXPECT_FALSE(Matches(M(R"j({"fields": {"state": "Idle(2)"}})j"), broadcast));
  EXPECT_FALSE(Matches(M(R"({"fields": {"fp": "2"}})"), broadcast));    // a number, not a text
  EXPECT_FALSE(Matches(M(R"({"fields": {"nozzle": 1}})"), broadcast));  // no such field
}

TEST(JournalVerify, CountsWithinBoundsAndSequencesInOrderWithTheReasonWhenNot) {
  Journal j;
  for (int fp : {1, 2, 1, 3}) Status(j, fp);
  const Verdict twice = VerifyCount(j, 0, M(R"({"fp": 1})"), {2, 2});
  EXPECT_TRUE(twice.ok);
  EXPECT_EQ(twice.entries.size(), 2u);
  const Verdict none = VerifyCount(j, 0, M(R"({"fp": 4})"), {1, UINT64_MAX});
  EXPECT_FALSE(none.ok);
  EXPECT_NE(none.reason.find("at least 1"), std::string::npos) << none.reason;
  EXPECT_NE(none.reason.find("nearest"), std::string::npos) << none.reason;
  // From seq 3 on only the second request for 1 and the one for 3 are looked at.
  EXPECT_TRUE(VerifySequence(j, 3, {M(R"({"fp": 1})"), M(R"({"fp": 3})")}).ok);
  const Verdict order = VerifySequence(j, 3, {M(R"({"fp": 3})"), M(R"({"fp": 1})")});
  EXPECT_FALSE(order.ok);
  EXPECT_EQ(order.count, 1u);
  EXPECT_NE(order.reason.find("match 2 of 2 ({\"fp\":1})"), std::string::npos) << order.reason;
  EXPECT_NE(order.reason.find("after #4"), std::string::npos) << order.reason;
}

TEST(JournalQuery, APageEndsWhereTheNextBeginsAndNearestPrefersTheSameName) {
  Journal j;
  for (int fp = 1; fp <= 6; ++fp) Status(j, fp);
  j.Append(Frame({0x02, 0x01, 0x00, 0x00}), "Logon");
  const Page page = Query(j, 2, M(R"({"name": "FpStatusRequest"})"), 3);
  ASSERT_EQ(page.entries.size(), 3u);
  EXPECT_EQ(page.entries[0]->seq, 2u);
  EXPECT_EQ(page.next, 5u);
  EXPECT_EQ(Query(j, 0, Match{}, 100).next, j.next());
  const auto nearest = Nearest(j, M(R"({"name": "FpStatusRequest", "fp": 9})"));
  ASSERT_EQ(nearest.size(), 3u);
  EXPECT_EQ(nearest.back()->seq, 6u);
  EXPECT_EQ(Nearest(j, M(R"({"name": "ClearTransRequest"})")).back()->seq, 7u);  // the latest entries
}

}  // namespace
}  // namespace vantor::journal
