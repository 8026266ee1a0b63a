// Protocol coverage read from a journal written by hand: the requests by form, the replies,
// broadcasts and rejections, the states the POS acted in, the faults and checks, and what
// was never exercised; and the tables through their JSON and back.
#include <QJsonArray>
#include <gtest/gtest.h>

#include <algorithm>

#include "coverage/coverage.h"
#include "coverage/coverage_json.h"
#include "support/journal_entries.h"

namespace vantor::coverage {
namespace {

using test::JournalWriter;

// A short session: logon-less authorise of a calling point (once with a preset, once for
// all points), a rejection while it fuels, a sale cleared, a fault and a finding.
Coverage Session() {
  // The journal gets twelve entries, one for each call below. Their order matters, because a
  // request's state and a rejection's subject come from what was written before them.
  JournalWriter w;
  w.Broadcast(JournalWriter::Status(1, 4));  // Calling
  w.Rx(JournalWriter::Authorize(1));
  w.Tx(JournalWriter::AuthorizeReply(1));
  w.Broadcast(JournalWriter::Status(1, 9));  // Fuelling
  // Comes after the Fuelling broadcast, so this preset request is counted under Fuelling while the
  // plain one above stays under Calling.
  w.Rx(JournalWriter::Authorize(1, 1));
  // Only a code is passed here. The request name and point state that the tests expect in the
  // rejection have to come from the entries before it.
  w.Tx(JournalWriter::Reject(0x24));
  // Point 0 stands for all points, and the second address makes this a second client and a second
  // connection.
  w.Rx(JournalWriter::Authorize(0), "127.0.0.1:40001");
  w.Fault("delay");
  w.Broadcast(JournalWriter::Sale(1, 7));
  w.Rx(JournalWriter::ClearTrans(1, 7));
  w.Finding("no-logon");
  w.Broadcast(JournalWriter::Heartbeat());
  // The 1 is the number of the first entry and comes back as `from`. With twelve entries, `next`
  // is 1 + 12 = 13.
  return Of(test::EntriesOf(w.journal()), 1, false);
}

TEST(Coverage, CountsEveryRequestByItsFormAndThePointsItNamed) {
  const Coverage c = Session();
  // The key is request name, form number and all-points flag. `at` throws when a key is missing,
  // so a form that was not counted fails the test instead of reading as zero.
  const RequestUse& plain = c.requests.at({"AuthorizeRequest", 0, false});
  EXPECT_EQ(plain.count, 1u);
  EXPECT_EQ(plain.points, std::set<int>{1});
  EXPECT_EQ(c.requests.at({"AuthorizeRequest", 1, false}).count, 1u);
  EXPECT_EQ(c.requests.at({"AuthorizeRequest", 0, true}).count, 1u);
  EXPECT_EQ(c.requests.at({"ClearTransRequest", 0, false}).count, 1u);
  EXPECT_EQ(c.clients, (std::set<std::string>{"127.0.0.1:40000", "127.0.0.1:40001"}));
  EXPECT_EQ(c.from, 1u);
  EXPECT_EQ(c.next, 13u);
}

TEST(Coverage, TellsRepliesFromBroadcastsAndARejectionByWhatItRejectedAndTheState) {
  const Coverage c = Session();
  EXPECT_EQ(c.replies.at("AuthorizeReply"), 1u);
  EXPECT_EQ(c.replies.at("RejectReply"), 1u);
  EXPECT_EQ(c.broadcasts.at("FpStatusMessage"), 2u);
  EXPECT_EQ(c.broadcasts.at("TransactionMessage"), 1u);
  EXPECT_EQ(c.broadcasts.at("Heartbeat"), 1u);
  // Has to stop the test when the map is empty, since the next line dereferences `begin()`.
  ASSERT_EQ(c.rejections.size(), 1u);
  EXPECT_EQ(c.rejections.begin()->first, (Rejection{"AuthorizeRequest", 2, "Fuelling"}));
}

TEST(Coverage, TheStatesThePosActedInAreThoseItsRequestsCameIn) {
  const Coverage c = Session();
  EXPECT_EQ(c.states.at("Calling").at("AuthorizeRequest"), 1u);
  // Two authorise requests came after the Fuelling broadcast, but the count is 1: the all-points
  // one names no single point and adds nothing here.
  EXPECT_EQ(c.states.at("Fuelling").at("AuthorizeRequest"), 1u);
  // The sale came with the point still Fuelling as far as the journal shows.
  EXPECT_EQ(c.states.at("Fuelling").at("ClearTransRequest"), 1u);
  EXPECT_FALSE(c.states.count("Idle"));
}

TEST(Coverage, ChecksCountTheirOccasionsAndFindingsAndFaultsTheirActions) {
  const Coverage c = Session();
  EXPECT_EQ(c.faults.at("delay"), 1u);
  // Four Rx entries: three authorises and one clear. Replies and broadcasts do not add to it.
  EXPECT_EQ(c.checks.at("malformed-frame").judged, 4u);  // every frame received
  EXPECT_EQ(c.checks.at("no-logon").judged, 4u);         // every request
  // Occasions and findings are counted apart: four requests were judged, and the one Finding entry
  // raises only this number.
  EXPECT_EQ(c.checks.at("no-logon").findings, 1u);
  EXPECT_EQ(c.checks.at("calling-not-answered").judged, 1u);
  EXPECT_EQ(c.checks.at("sale-not-cleared").judged, 1u);
  EXPECT_EQ(c.checks.at("reconnect-churn").judged, 2u);  // two connections
  // A check without occasions still has its row, with zero, otherwise `at` would throw. That zero
  // is what puts it in the never list.
  EXPECT_EQ(c.checks.at("polling-storm").judged, 0u);
}

TEST(Coverage, NeverListsWhatCouldHaveBeenExercisedAndWasNot) {
  const Never n = NeverExercised(Session());
  // Generic in both arguments because the lists hold different types, RequestForm in one and
  // strings in the others.
  const auto has = [](const auto& list, const auto& v) { return std::find(list.begin(), list.end(), v) != list.end(); };
  EXPECT_TRUE(has(n.requests, RequestForm{"PrepayRequest", 0, false}));
  // Forms are listed one by one: the session used authorise forms 0 and 1, so form 2 is still
  // missing although the request itself was seen.
  EXPECT_TRUE(has(n.requests, RequestForm{"AuthorizeRequest", 2, false}));
  EXPECT_TRUE(has(n.requests, RequestForm{"FpStatusRequest", 1, false}));
  EXPECT_TRUE(has(n.requests, RequestForm{"DeauthorizeRequest", 0, true}));
  EXPECT_FALSE(has(n.requests, RequestForm{"AuthorizeRequest", 0, true}));
  EXPECT_FALSE(has(n.requests, RequestForm{"FpStatusRequest", 0, true})) << "status has no all-points form";
  EXPECT_TRUE(has(n.broadcasts, std::string("ConfigMessage")));
  EXPECT_FALSE(has(n.broadcasts, std::string("Heartbeat")));
  // No request arrived while a point was shown as Idle, so the state counts as never acted in.
  EXPECT_TRUE(has(n.states, std::string("Idle")));
  EXPECT_FALSE(has(n.states, std::string("Calling")));
  EXPECT_TRUE(has(n.faults, std::string("cut")));
  EXPECT_FALSE(has(n.faults, std::string("delay")));
  EXPECT_TRUE(has(n.checks, std::string("polling-storm")));
  EXPECT_FALSE(has(n.checks, std::string("no-logon")));
}

TEST(Coverage, AFrameWithAWrongChecksumStillCountsAsTheRequestItCarries) {
  JournalWriter w;
  TData frame = wire::EncodeFrame(JournalWriter::Authorize(3));
  // The swap yields a different digit whatever was there: '0' becomes '1' and anything else
  // becomes '0'. The message bytes stay as they were.
  frame[6] = frame[6] == '0' ? '1' : '0';  // the checksum's low nibble
  journal::Entry e;
  e.dir = journal::Dir::Rx;
  e.channel = 1;
  e.client = "127.0.0.1:5";
  // The length is given explicitly, so a zero byte in the frame could not cut the data short.
  e.data.assign({reinterpret_cast<const char*>(frame.data()), frame.size()});
  // The name is decoded from `frame` and not from `e`, so moving `e` in the same call cannot
  // affect it, whichever argument is evaluated first.
  w.journal().Append(std::move(e), wire::DecodeFrame(frame).name);
  const Coverage c = Of(test::EntriesOf(w.journal()), 0, false);
  // Proves the premise: if the changed digit had left the frame valid, the checks below would pass
  // without testing anything.
  ASSERT_EQ(w.journal().at(0).Name(), "BadChecksum");
  EXPECT_EQ(c.requests.size(), 1u);
  EXPECT_EQ(c.requests.begin()->first.name, "AuthorizeRequest");
}

TEST(CoverageJson, TheTablesComeBackFromTheirJsonAndWrongMembersAreLeftOut) {
  const Coverage c = Session();
  // Not const, because the second half of the test overwrites members of this same object with
  // wrong ones.
  QJsonObject json = ToJson(c);
  const Coverage back = FromJson(json);
  EXPECT_EQ(back.requests.size(), c.requests.size());
  EXPECT_EQ(back.requests.at({"AuthorizeRequest", 0, false}).points, std::set<int>{1});
  EXPECT_EQ(back.rejections, c.rejections);
  EXPECT_EQ(back.states, c.states);
  EXPECT_EQ(back.broadcasts, c.broadcasts);
  EXPECT_EQ(back.checks.at("no-logon").findings, 1u);
  // What was never exercised is written into the JSON as well, beside the tables it follows from.
  EXPECT_FALSE(json["never"].toObject()["requests"].toArray().isEmpty());

  // Of the three elements, the one with a numeric name and the bare text are dropped. The third
  // has a usable name and is kept, with its count of -3 read as 0.
  json["requests"] = QJsonArray{QJsonObject{{"name", 5}}, "text", QJsonObject{{"name", "X"}, {"count", -3}}};
  // A member of the wrong type gives an empty table and does not spoil the reading of the others.
  json["checks"] = "not a list";
  const Coverage odd = FromJson(json);
  ASSERT_EQ(odd.requests.size(), 1u);
  EXPECT_EQ(odd.requests.begin()->second.count, 0u);
  EXPECT_TRUE(odd.checks.empty());
}

}  // namespace
}  // namespace vantor::coverage
