// Faults switched on and off over the control API: HTTP over real sockets, a POS on real
// sockets that sees each fault act, and the event stream that reports every step.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "api/event_stream.h"
#include "api_site.h"
#include "faults/fault.h"
#include "forecourt/fp_record.h"
#include "protocol/protocol_server.h"
#include "support/event_loop.h"

namespace vantor::test {
namespace {

// The request sent throughout to see whether a fault acts. Undisturbed, it is answered with the
// same first byte and with 0x84 in place of 0x04.
const TData kAckBody{0x01, 0x04, 0x00};
const std::string kAckReply = "01 84 00";

// Fetches the list anew on each call, so it can stand in a wait condition and be compared whole,
// order and fields included.
QJsonArray Faults(ApiSite& site) { return site.Get("/api/v1/faults").json()["faults"].toArray(); }

// offLine is a bit number, not a mask, hence the shift. A point missing from the answer would read
// as 0 and so as not offline.
bool Offline(ApiSite& site, int fp) {
  return (site.Get(QString("/api/v1/points/%1").arg(fp)).json()["substates"].toInt() & (1 << forecourt::offLine)) != 0;
}

TEST(ApiFaults, ADropSwitchedOnOverHttpActsOnThePosIsStreamedAndEndsWithItsDelete) {
  ApiSite site;
  // Opened before the fault is added, because the test expects the "added" event to be the first
  // one received.
  EventListener events(site, "?types=fault");
  auto pos = site.Connect(1);

  const HttpAnswer added = site.Post("/api/v1/faults", R"({"kind": "drop", "channel": 1, "every": 1})");
  ASSERT_EQ(added.status, 201) << added.body.toStdString();
  const int id = added.json()["id"].toInt();
  EXPECT_GE(id, 1);
  // Two forms of one fault are compared below: this one, as the events and the answer to the
  // delete carry it, and the listed one, which also counts how often it acted.
  const QJsonObject fault{{"id", id}, {"kind", "drop"}, {"channel", 1}, {"every", 1}};
  QJsonObject listed = fault;
  listed["acted"] = 0;
  EXPECT_EQ(added.json(), listed) << "the fault as listed: it has not acted yet";
  EXPECT_EQ(Faults(site), QJsonArray{added.json()});

  pos->SendBody(kAckBody);
  // Silence can only be shown by waiting it out, so this line takes its full 300 ms when the test
  // passes.
  EXPECT_FALSE(pos->WaitFrames(1, 300)) << "the reply is dropped";

  listed["acted"] = 1;
  // The count is polled for, as nothing reaches the POS that could tell it when the drop has been
  // recorded.
  EXPECT_TRUE(PumpUntil([&] { return Faults(site) == QJsonArray{listed}; })) << "the listing counts the action";
  const HttpAnswer removed = site.Delete(QString("/api/v1/faults/%1").arg(id));
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.json(), fault);
  EXPECT_TRUE(Faults(site).isEmpty());
  // The first delete has ended the fault, so its id is no longer known and a repeat is answered
  // 404.
  EXPECT_EQ(site.Delete(QString("/api/v1/faults/%1").arg(id)).status, 404);

  // The forecourt answers as before, on the connection the fault acted on.
  EXPECT_TRUE(PumpUntil([&] { return site.emu().server()->interceptor() == nullptr; }));
  // Sent only once the interceptor is gone. While it was still in place, this request could be
  // dropped like the first and the wait for a reply would fail.
  pos->SendBody(kAckBody);
  EXPECT_EQ(Hex(pos->NextBody()), kAckReply);

  // Switched on, acted, switched off: each an event naming the fault.
  ASSERT_TRUE(PumpUntil([&] { return events.messages.size() >= 3; }));
  std::vector<QString> seen;
  for (const QJsonObject& m : events.messages) {
    EXPECT_EQ(m["type"], "fault");
    // The whole object is compared, so an extra field such as the acted count would fail here.
    EXPECT_EQ(m["fault"].toObject(), fault);
    seen.push_back(m["event"].toString());
  }
  EXPECT_EQ(seen, (std::vector<QString>{"added", "acted", "removed"}));
  // Indexing is in bounds because the wait above asserted at least three messages.
  EXPECT_TRUE(events.messages[1]["detail"].toString().contains("dropped"))
      << events.messages[1]["detail"].toString().toStdString();
  EXPECT_EQ(events.messages[2]["detail"], "removed");
}

// One refused request and its expected answer: the exact status, and a piece of text that the
// error must contain so that it points at the offending field.
struct BadRequest {
  const char* name;
  QByteArray method;
  const char* path;
  QByteArray body;
  int status;
  const char* errorContains;
};

// Each row of the table runs as a test of its own with its own site, so one failure does not hide
// the rows after it.
class ApiFaultsRefused : public ::testing::TestWithParam<BadRequest> {};

// A request that is refused changes nothing: the list stays as it was, no event goes out
// and the channels keep running without an interceptor.
TEST_P(ApiFaultsRefused, ChangesNothing) {
  const BadRequest& c = GetParam();
  ApiSite site;
  // Gives the list something to lose, so that "unchanged" means more than "still empty". An
  // offline fault is used because it needs no interceptor, which the last line relies on.
  const HttpAnswer kept = site.Post("/api/v1/faults", R"({"kind": "offline", "fp": 2})");
  ASSERT_EQ(kept.status, 201);
  // Opened after the fault above was added, so its "added" event does not count against the empty
  // stream expected below.
  EventListener events(site, "?types=fault");

  // Goes through the plain helper, because the method differs from row to row.
  const HttpAnswer a = Http("127.0.0.1", site.apiPort(), c.method, c.path, c.body);
  EXPECT_EQ(a.status, c.status) << a.body.toStdString();
  EXPECT_TRUE(a.json()["error"].toString().contains(c.errorContains)) << a.body.toStdString();
  EXPECT_EQ(Faults(site), QJsonArray{kept.json()});
  // Gives a wrongly sent event time to arrive. Without this pause the stream would look empty
  // simply because nothing had been read yet.
  PumpFor(50);
  EXPECT_TRUE(events.messages.empty());
  EXPECT_EQ(site.emu().server()->interceptor(), nullptr);
}

// The last argument names each test after its row. GoogleTest wants these names unique and made of
// letters, digits and underscores, so keep new rows to that.
INSTANTIATE_TEST_SUITE_P(
    Table, ApiFaultsRefused,
    ::testing::Values(
        BadRequest{"NotJson", "POST", "/api/v1/faults", "{kind: drop", 400, "JSON"},
        BadRequest{"NotAnObject", "POST", "/api/v1/faults", R"([{"kind": "silent", "channel": 1}])", 400, ""},
        BadRequest{"UnknownKind", "POST", "/api/v1/faults", R"({"kind": "explode", "channel": 1})", 400, "kind"},
        BadRequest{"MissingField", "POST", "/api/v1/faults", R"({"kind": "drop", "channel": 1})", 400, "every"},
        BadRequest{"FieldOfAnotherKind", "POST", "/api/v1/faults", R"({"kind": "silent", "channel": 1, "ms": 5})", 400,
                   "ms"},
        BadRequest{"NoSuchChannel", "POST", "/api/v1/faults", R"({"kind": "silent", "channel": 3})", 400, "channel"},
        BadRequest{"DelayTooLong", "POST", "/api/v1/faults", R"({"kind": "delay", "channel": 1, "ms": 600001})", 400,
                   "ms"},
        BadRequest{"BadClient", "POST", "/api/v1/faults", R"({"kind": "silent", "channel": 1, "client": "x:1"})", 400,
                   "client"},
        BadRequest{"ClientWithSignedParts", "POST", "/api/v1/faults",
                   R"({"kind": "silent", "channel": 1, "client": "-0.-0.-0.-0:80"})", 400, "client"},
        BadRequest{"ClientWithoutPort", "POST", "/api/v1/faults",
                   R"({"kind": "silent", "channel": 1, "client": "127.0.0.1:"})", 400, "client"},
        BadRequest{"PointNotConfigured", "POST", "/api/v1/faults", R"({"kind": "stuck", "fp": 9})", 400,
                   "not configured"},
        BadRequest{"BadMatch", "POST", "/api/v1/faults", R"({"kind": "reject", "channel": 1, "match": {"fq": 3}})", 400,
                   "match"},
        BadRequest{"ProbabilityAboveOne", "POST", "/api/v1/faults",
                   R"({"kind": "drop", "channel": 1, "every": 1, "probability": 2})", 400, "probability"},
        BadRequest{"TimesZero", "POST", "/api/v1/faults", R"({"kind": "duplicate", "channel": 1, "times": 0})", 400,
                   "times"},
        BadRequest{"ForNegative", "POST", "/api/v1/faults", R"({"kind": "halfOpen", "channel": 1, "forS": -2})", 400,
                   "forS"},
        BadRequest{"ReplyNotHex", "POST", "/api/v1/faults", R"({"kind": "reply", "channel": 1, "bodyHex": "xyz"})", 400,
                   "bodyHex"},
        BadRequest{"CloseHow", "POST", "/api/v1/faults", R"({"kind": "close", "channel": 1, "how": "slam"})", 400,
                   "how"},
        BadRequest{"EnforceOnAPointNotConfigured", "POST", "/api/v1/faults",
                   R"({"kind": "offline", "fp": 9, "enforce": true})", 400, "not configured"},
        BadRequest{"DeleteAllWithABody", "DELETE", "/api/v1/faults", R"({"all": true})", 400, "all"},
        BadRequest{"DeleteUnknownId", "DELETE", "/api/v1/faults/77", "", 404, "77"},
        BadRequest{"IdNotANumber", "DELETE", "/api/v1/faults/one", "", 404, "no such route"}),
    [](const ::testing::TestParamInfo<BadRequest>& p) { return std::string(p.param.name); });

TEST(ApiFaults, DeleteAllEndsEveryFaultAndAOneShotFaultIsAnsweredButNotListed) {
  ApiSite site;
  // Connected to channel 5 so that the disconnect fault further down has a connection to close.
  auto pos = site.Connect(5);
  ASSERT_EQ(site.Post("/api/v1/faults", R"({"kind": "offline", "fp": 2})").status, 201);
  ASSERT_EQ(site.Post("/api/v1/faults", R"({"kind": "delay", "channel": 0, "ms": 50, "maxMs": 80})").status, 201);
  EXPECT_TRUE(Offline(site, 2));

  // Closes the channel's connections at once; its answer carries the id it had.
  const HttpAnswer now = site.Post("/api/v1/faults", R"({"kind": "disconnect", "channel": 5, "when": "now"})");
  ASSERT_EQ(now.status, 201);
  // The two faults above took ids 1 and 2. A fault that ends at once still uses up a number.
  EXPECT_EQ(now.json()["id"], 3);
  EXPECT_TRUE(pos->WaitClosed(3000));
  // Two remain, the offline and the delay fault; the disconnect has done its work and is not
  // listed.
  EXPECT_TRUE(PumpUntil([&] { return Faults(site).size() == 2; }));

  const HttpAnswer cleared = site.Delete("/api/v1/faults");
  EXPECT_EQ(cleared.status, 200);
  EXPECT_EQ(cleared.json()["removed"].toArray().size(), 2);
  EXPECT_TRUE(Faults(site).isEmpty());
  // Ending the fault also undoes what it did to the point, which was offline before the delete.
  EXPECT_FALSE(Offline(site, 2));
  // Ids are never reused.
  EXPECT_EQ(site.Post("/api/v1/faults", R"({"kind": "silent", "channel": 2})").json()["id"], 4);
}

// Every active fault is looked at for every frame: their number is bounded, and a fault
// refused for it changes nothing.
TEST(ApiFaults, AnAimedAndLimitedFaultIsListedWithItsActionsAndItsEnd) {
  ApiSite site;
  auto pos = site.Connect(1);
  // Two limits at once, a count and a time. The count runs out first here, since 600 s is far
  // longer than the test takes.
  const HttpAnswer added = site.Post(
      "/api/v1/faults",
      R"({"kind": "reject", "channel": 1, "match": {"name": "AckRequest"}, "times": 2, "forS": 600, "version": 2})");
  ASSERT_EQ(added.status, 201) << added.body.toStdString();
  EXPECT_EQ(added.json()["match"].toObject(), (QJsonObject{{"name", "AckRequest"}}));
  // Counts down as the fault acts: 2 now, 1 after the first rejected request, and after the second
  // the fault leaves the list.
  EXPECT_EQ(added.json()["left"], 2);
  EXPECT_TRUE(added.json()["endsAt"].toString().endsWith("Z")) << added.body.toStdString();
  pos->SendBody(kAckBody);
  // 0x80 in the second byte marks the refusal, where an undisturbed answer has 0x84.
  EXPECT_EQ(Hex(pos->NextBody()), "01 80 00 04 00 02 00");
  // The check for an empty list comes first because the first element is read right after it.
  ASSERT_TRUE(PumpUntil([&] { return !Faults(site).isEmpty() && Faults(site)[0].toObject()["acted"] == 1; }));
  EXPECT_EQ(Faults(site)[0].toObject()["left"], 1);
  pos->SendBody(kAckBody);
  EXPECT_EQ(Hex(pos->NextBody()), "01 80 00 04 00 02 00");
  EXPECT_TRUE(PumpUntil([&] { return Faults(site).isEmpty(); })) << "done after its two times";
  // The same request a third time gets its normal answer, which shows that the spent fault no
  // longer acts.
  pos->SendBody(kAckBody);
  EXPECT_EQ(Hex(pos->NextBody()), kAckReply);
}

TEST(ApiFaults, AtMostSixtyFourAreActiveAndTheNextIsAConflict) {
  ApiSite site;
  // Fills the list to its limit with the mildest fault at hand, a delay of 1 ms. The index is
  // printed if one is refused early.
  for (int i = 0; i < faults::kMaxActiveFaults; ++i)
    ASSERT_EQ(site.Post("/api/v1/faults", R"({"kind": "delay", "channel": 1, "ms": 1})").status, 201) << i;
  const HttpAnswer more = site.Post("/api/v1/faults", R"({"kind": "offline", "fp": 1})");
  // 409 and not 400: the request itself is well formed, and the same body is accepted below once
  // there is room.
  EXPECT_EQ(more.status, 409);
  EXPECT_TRUE(more.json()["error"].toString().contains("64"));
  EXPECT_EQ(Faults(site).size(), faults::kMaxActiveFaults);
  // The refusal must come before any effect, so the point may not have been taken offline.
  EXPECT_FALSE(Offline(site, 1));
  // Ids start at 1 on a new site, so this removes the first delay and leaves 63, room for exactly
  // one more.
  ASSERT_EQ(site.Delete("/api/v1/faults/1").status, 200);
  EXPECT_EQ(site.Post("/api/v1/faults", R"({"kind": "offline", "fp": 1})").status, 201);
  EXPECT_TRUE(Offline(site, 1));
}

}  // namespace
}  // namespace vantor::test
