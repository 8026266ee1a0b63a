// The journal over real sockets and real HTTP: what a POS sends and gets is there in
// order, waits answer when the frame comes (or came), verify judges counts and order, and
// the journal keeps its bound.
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api_site.h"
#include "support/event_loop.h"
#include "wire/frame_codec.h"

namespace vantor::test {
namespace {

QByteArray Body(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QJsonObject Match(const char* name) { return QJsonObject{{"name", name}}; }

// Only starts the request and hands the call back, so a test can send the awaited frame while the
// wait is open and collect the answer later with Answer().
HttpCall StartWait(ApiSite& site, const QJsonObject& body) {
  return HttpCall(QString::fromStdString(site.address), site.apiPort(), "POST", "/api/v1/journal/wait", Body(body));
}

// The body is three fixed bytes and the point in BCD, so point 1 ends in 0x01. The journal names
// this frame FpStatusRequest, which is the name the matches below use.
TData StatusRequest(int fp) { return TData{0x02, 0x15, 0x00, wire::ToBcd(fp)}; }

TEST(ApiJournal, EveryFrameInOrderWithItsDecodedFieldsAndSeqsThatOnlyGrow) {
  ApiSite site;
  auto pos = site.LogOn();
  pos->SendBody(AuthoriseVolume(1, 1000));
  ASSERT_TRUE(pos->WaitFrames(1));
  const QJsonObject page = site.Get("/api/v1/journal?name=AuthorizeRequest").json();
  const QJsonArray entries = page["entries"].toArray();
  ASSERT_EQ(entries.size(), 1);
  const QJsonObject e = entries[0].toObject();
  EXPECT_EQ(e["dir"], "rx");
  EXPECT_EQ(e["channel"], 2);
  EXPECT_TRUE(e["client"].toString().startsWith("127.0.0.1:"));
  EXPECT_EQ(e["fp"], 1);
  EXPECT_EQ(e["broadcast"], false);
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)").match(e["time"].toString()).hasMatch());
  const TData frame = wire::EncodeFrame(AuthoriseVolume(1, 1000));
  EXPECT_EQ(
      e["hex"].toString(),
      QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size())).toHex().toUpper());
  // The fields as the frame event has them: the point a number, the preset's value too.
  bool sawFp = false;
  for (const QJsonValue& f : e["fields"].toArray())
    if (f["name"] == "fp") sawFp = f["value"] == 1;
  EXPECT_TRUE(sawFp);

  // Everything, in order: the logon, its reply, the configuration; seqs only grow.
  const QJsonArray all = site.Get("/api/v1/journal").json()["entries"].toArray();
  QStringList names;
  for (const QJsonValue& v : all) names << v.toObject()["name"].toString();
  const qsizetype logon = names.indexOf("Logon");
  ASSERT_GE(logon, 0) << names.join(' ').toStdString();
  EXPECT_EQ(names.mid(logon, 3), QStringList({"Logon", "LogonReply", "ConfigMessage"}))
      << names.join(' ').toStdString();
  for (qsizetype i = 1; i < all.size(); ++i)
    EXPECT_EQ(all[i].toObject()["seq"].toInteger(), all[i - 1].toObject()["seq"].toInteger() + 1);
  EXPECT_EQ(page["next"].toInteger(), all.last().toObject()["seq"].toInteger() + 1);

  // A broadcast is tx with no client; the filter finds it.
  const QJsonArray broadcasts = site.Get("/api/v1/journal?broadcast=true&fp=1").json()["entries"].toArray();
  ASSERT_FALSE(broadcasts.isEmpty());
  EXPECT_TRUE(broadcasts[0].toObject()["client"].isNull());
  EXPECT_EQ(broadcasts[0].toObject()["dir"], "tx");

  // Forgotten, and the numbering goes on, also across a recreation of the server.
  const qint64 next = site.Delete("/api/v1/journal").json()["next"].toInteger();
  EXPECT_TRUE(site.Get("/api/v1/journal").json()["entries"].toArray().isEmpty());
  ASSERT_EQ(site.Put("/api/v1/config", site.Get("/api/v1/config").body).status, 200);
  auto again = site.LogOn();
  const QJsonArray after = site.Get("/api/v1/journal").json()["entries"].toArray();
  ASSERT_FALSE(after.isEmpty());
  EXPECT_GE(after[0].toObject()["seq"].toInteger(), next);
}

TEST(ApiJournal, AWaitStartedBeforeTheFrameAndOneStartedAfterItBothGetIt) {
  ApiSite site;
  auto pos = site.LogOn();
  const qint64 since = site.Get("/api/v1/journal?limit=1").json()["next"].toInteger();
  HttpCall before = StartWait(site, {{"match", QJsonObject{{"name", "AuthorizeRequest"}, {"fp", 2}}}});
  ASSERT_TRUE(PumpUntil([&] { return site.api().pendingWaits() == 1; })) << "the wait has come";
  EXPECT_FALSE(before.done());
  pos->SendBody(AuthoriseVolume(2, 500));
  const HttpAnswer a = before.Answer();
  ASSERT_EQ(a.status, 200) << a.body.toStdString();
  const QJsonObject entry = a.json()["entry"].toObject();
  EXPECT_EQ(entry["name"], "AuthorizeRequest");
  EXPECT_EQ(a.json()["next"].toInteger(), entry["seq"].toInteger() + 1);
  EXPECT_EQ(site.api().pendingWaits(), 0);

  // After the frame, from an earlier seq: answered at once with the same entry.
  const HttpAnswer b = site.Post("/api/v1/journal/wait",
                                 Body({{"match", Match("AuthorizeRequest")}, {"since", since}, {"timeoutMs", 0}}));
  ASSERT_EQ(b.status, 200);
  EXPECT_EQ(b.json()["entry"].toObject()["seq"], entry["seq"]);
  // The reply is there too, with the fields the decoder gives.
  const HttpAnswer reply = site.Post(
      "/api/v1/journal/wait",
      Body({{"match", QJsonObject{{"name", "AuthorizeReply"}, {"dir", "tx"}, {"fields", QJsonObject{{"fp", 2}}}}},
            {"since", since}}));
  EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
}

TEST(ApiJournal, ATimeoutAnswers408WithWhatCameInsteadAndTheNextSeq) {
  ApiSite site;
  auto pos = site.LogOn();
  pos->SendBody(StatusRequest(1));
  ASSERT_TRUE(pos->WaitFrames(1));
  // With since at 0 the search covers the whole journal, including the request already sent for
  // point 1. That one agrees in name but not in fp, so the wait runs out its 100 ms and reports it
  // under nearest.
  const HttpAnswer a = site.Post(
      "/api/v1/journal/wait",
      Body({{"match", QJsonObject{{"name", "FpStatusRequest"}, {"fp", 3}}}, {"since", 0}, {"timeoutMs", 100}}));
  ASSERT_EQ(a.status, 408);
  const QJsonObject o = a.json();
  EXPECT_TRUE(o["error"].toString().contains("FpStatusRequest")) << o["error"].toString().toStdString();
  const QJsonArray nearest = o["nearest"].toArray();
  // The logon frames are in the searched range too, but they have another name and must not be
  // listed.
  ASSERT_EQ(nearest.size(), 1);  // the one status request there was, for point 1
  EXPECT_EQ(nearest[0].toObject()["fp"], 1);
  EXPECT_GT(o["next"].toInteger(), nearest[0].toObject()["seq"].toInteger());
}

TEST(ApiJournal, BadWaitsAndQueriesAre400AndChangeNothing) {
  ApiSite site;
  // Each body is well-formed JSON with one thing wrong, so the 400 is about its content. A
  // misspelt member has to be refused because ignoring it would silently widen the match.
  const struct {
    const char* what;
    QByteArray body;
  } cases[] = {
      {"no match", R"({"timeoutMs": 10})"},
      {"an unknown member of the match", R"({"match": {"nmae": "Logon"}})"},
      {"a wrong dir", R"({"match": {"dir": "sideways"}})"},
      {"a channel that is none", R"({"match": {"channel": 3}})"},
      {"fields that are not an object", R"({"match": {"fields": [1]}})"},
      {"a timeout too long", R"({"match": {}, "timeoutMs": 600001})"},
      {"a negative since", R"({"match": {}, "since": -1})"},
      {"an unknown field", R"({"match": {}, "until": 5})"},
  };
  for (const auto& c : cases) EXPECT_EQ(site.Post("/api/v1/journal/wait", c.body).status, 400) << c.what;
  // Values are refused rather than corrected or ignored: limit=0 lies just below the limit=1 used
  // elsewhere here, and broadcast takes true but not yes.
  for (const char* q : {"?limit=0", "?limit=10001", "?since=x", "?dir=up", "?broadcast=yes", "?color=red"})
    EXPECT_EQ(site.Get(QString("/api/v1/journal") + q).status, 400) << q;
  // A refused wait must not have been registered before its body was judged, or it would still be
  // counted here.
  EXPECT_EQ(site.api().pendingWaits(), 0);
}

TEST(ApiJournal, TwoHundredWaitsPendingWhileThePosIsServedAndClosedWaitsLeaveNothing) {
  ApiSite site;
  auto pos = site.LogOn();
  // The calls are held by pointer, so a growing vector moves only pointers and never a call in
  // progress.
  std::vector<std::unique_ptr<HttpCall>> waits;
  for (int i = 0; i < 200; ++i)
    waits.push_back(std::make_unique<HttpCall>(
        QString::fromStdString(site.address), site.apiPort(), "POST", "/api/v1/journal/wait",
        Body({{"match", QJsonObject{{"name", "ClearTransRequest"}, {"fp", 4}}}, {"timeoutMs", 60000}})));
  // All 200 must be registered before the test goes on, or the later counts would mean nothing.
  // Their own timeout of 60 s is far longer than this limit of 10 s, so none should expire
  // meanwhile.
  ASSERT_TRUE(PumpUntil([&] { return site.api().pendingWaits() == 200; }, 10000)) << site.api().pendingWaits();
  // The POS is served meanwhile, and so is the rest of the API.
  pos->SendBody(StatusRequest(1));
  // The second byte of the answer is that of the request with the high bit set: 0x15 + 0x80 =
  // 0x95.
  EXPECT_EQ(pos->NextBody()[1], 0x95);
  EXPECT_EQ(site.Get("/api/v1/points/1").status, 200);
  // Half of the clients give up: their waits go; the others still get their entry.
  for (int i = 0; i < 100; ++i) waits[static_cast<std::size_t>(i)]->Close();
  // The server learns of a closed connection only when the event loop runs. The clear is sent
  // after the count has reached 100, so the closed waits went because of the disconnect and not
  // because of a match.
  ASSERT_TRUE(PumpUntil([&] { return site.api().pendingWaits() == 100; }));
  // One frame has to answer all 100 remaining waits: a match does not use the entry up for the
  // others.
  pos->SendBody(Clear(4, 1, 1));
  for (int i = 100; i < 200; ++i) EXPECT_EQ(waits[static_cast<std::size_t>(i)]->Answer().status, 200);
  EXPECT_EQ(site.api().pendingWaits(), 0);
  // Destroying the calls closes the client side; the server's connection count follows once its
  // side has seen that, hence the pumping.
  waits.clear();
  EXPECT_TRUE(PumpUntil([&] { return site.api().connectionCount() == 0; }));
}

// 300 waits of ten minutes from one client: its waits last four hours together at most,
// so 24 are taken and the rest refused at once with the reason; the API serves every
// other request meanwhile, and another client's wait is taken.
TEST(ApiJournal, WaitsOfOneClientPastItsTimeBudgetAreRefusedAndTheRestIsServed) {
  ApiSite site;
  const QByteArray body =
      Body({{"match", QJsonObject{{"name", "ClearTransRequest"}, {"fp", 4}}}, {"timeoutMs", 600000}});
  std::vector<std::unique_ptr<HttpCall>> waits;
  int refused = 0;
  for (int i = 0; i < 300; ++i) {
    const int before = site.api().pendingWaits();
    waits.push_back(std::make_unique<HttpCall>(QString::fromStdString(site.address), site.apiPort(), "POST",
                                               "/api/v1/journal/wait", body));
    HttpCall& call = *waits.back();
    ASSERT_TRUE(PumpUntil([&] { return site.api().pendingWaits() > before || call.done(); }));
    if (site.api().pendingWaits() > before) continue;
    const HttpAnswer a = call.Answer();
    ASSERT_EQ(a.status, 429) << i;
    EXPECT_EQ(a.json()["error"],
              "the waits of one client may last 14400 s together; those of 127.0.0.1 take 14400 s, and this one asks "
              "for 600 s more");
    ++refused;
  }
  EXPECT_EQ(site.api().pendingWaits(), 24);
  EXPECT_EQ(refused, 276);
  EXPECT_EQ(site.Get("/api/v1/speed").status, 200);
  // Another client, from an address of its own.
  QTcpSocket other;
  ASSERT_TRUE(other.bind(QHostAddress("127.0.0.2"), 0));
  other.connectToHost(QString::fromStdString(site.address), site.apiPort());
  ASSERT_TRUE(PumpUntil([&] { return other.state() == QAbstractSocket::ConnectedState; }));
  other.write("POST /api/v1/journal/wait HTTP/1.1\r\nHost: " + QByteArray::fromStdString(site.address) +
              "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
              body);
  EXPECT_TRUE(PumpUntil([&] { return site.api().pendingWaits() == 25; }));
}

// Waits never take the last eighth of the API's connections: past 14 of 16, a wait is
// refused with 503, and a request that is answered at once still gets a connection.
TEST(ApiJournal, WaitsLeaveTheLastConnectionsToTheRest) {
  ApiSite site("127.0.0.1", {}, [](api::ApiOptions& o) { o.maxConnections = 16; });
  const QByteArray body =
      Body({{"match", QJsonObject{{"name", "ClearTransRequest"}, {"fp", 4}}}, {"timeoutMs", 60000}});
  std::vector<std::unique_ptr<HttpCall>> waits;
  for (int i = 0; i < 14; ++i) {
    waits.push_back(std::make_unique<HttpCall>(QString::fromStdString(site.address), site.apiPort(), "POST",
                                               "/api/v1/journal/wait", body));
    ASSERT_TRUE(PumpUntil([&] { return site.api().pendingWaits() == i + 1; })) << i;
  }
  HttpCall more(QString::fromStdString(site.address), site.apiPort(), "POST", "/api/v1/journal/wait", body);
  const HttpAnswer a = more.Answer();
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.json()["error"],
            "the API holds 15 connections; past 14 the rest are kept for requests that are answered at once, so no "
            "wait is taken; try again");
  // A point's wait as well.
  HttpCall point(QString::fromStdString(site.address), site.apiPort(), "POST", "/api/v1/points/1/wait",
                 R"({"state": "Calling", "timeoutMs": 60000})");
  EXPECT_EQ(point.Answer().status, 503);
  EXPECT_EQ(site.api().pendingWaits(), 14);
  EXPECT_EQ(site.Get("/api/v1/speed").status, 200);
  // One wait ends: another is taken.
  waits.front()->Close();
  ASSERT_TRUE(PumpUntil([&] { return site.api().pendingWaits() == 13; }));
  ASSERT_TRUE(PumpUntil([&] { return site.api().connectionCount() == 13; }));
  HttpCall again(QString::fromStdString(site.address), site.apiPort(), "POST", "/api/v1/journal/wait", body);
  EXPECT_TRUE(PumpUntil([&] { return site.api().pendingWaits() == 14; }));
}

TEST(ApiJournal, VerifyCountsBoundsAndOrderAndSaysWhatFailed) {
  ApiSite site;
  auto pos = site.LogOn();
  const qint64 since = site.Get("/api/v1/journal?limit=1").json()["next"].toInteger();
  for (int fp : {1, 2, 1}) pos->SendBody(StatusRequest(fp));
  ASSERT_TRUE(pos->WaitFrames(3));
  const auto verify = [&](const QJsonObject& body) {
    const HttpAnswer a = site.Post("/api/v1/journal/verify", Body(body));
    EXPECT_EQ(a.status, 200) << a.body.toStdString();
    return a.json();
  };
  const QJsonObject status{{"name", "FpStatusRequest"}};
  const QJsonObject fp1{{"name", "FpStatusRequest"}, {"fp", 1}};
  const QJsonObject fp2{{"name", "FpStatusRequest"}, {"fp", 2}};
  // Counts: exact, bounds, and the entries counted.
  QJsonObject v = verify({{"match", status}, {"since", since}, {"count", 3}});
  EXPECT_TRUE(v["ok"].toBool());
  EXPECT_EQ(v["count"], 3);
  EXPECT_EQ(v["entries"].toArray().size(), 3);
  EXPECT_FALSE(v.contains("reason"));
  EXPECT_TRUE(
      verify({{"match", fp1}, {"since", since}, {"count", QJsonObject{{"min", 2}, {"max", 2}}}})["ok"].toBool());
  v = verify({{"match", fp1}, {"since", since}, {"count", QJsonObject{{"max", 1}}}});
  EXPECT_FALSE(v["ok"].toBool());
  EXPECT_EQ(v["count"], 2);
  EXPECT_TRUE(v["reason"].toString().contains("expected 0 to 1")) << v["reason"].toString().toStdString();
  v = verify({{"match", QJsonObject{{"name", "ClearTransRequest"}}}, {"since", since}, {"count", 1}});
  EXPECT_FALSE(v["ok"].toBool());
  EXPECT_TRUE(v["reason"].toString().contains("found 0")) << v["reason"].toString().toStdString();
  // Order: 1 then 2 holds, and 2 then 1 (the second request for 1 came after); 2, 2 does not.
  EXPECT_TRUE(verify({{"sequence", QJsonArray{fp1, fp2}}, {"since", since}})["ok"].toBool());
  EXPECT_TRUE(verify({{"sequence", QJsonArray{fp2, fp1}}, {"since", since}})["ok"].toBool());
  v = verify({{"sequence", QJsonArray{fp1, fp2, fp2}}, {"since", since}});
  EXPECT_FALSE(v["ok"].toBool());
  EXPECT_EQ(v["count"], 2);
  const QString reason = v["reason"].toString();
  EXPECT_TRUE(reason.startsWith("match 3 of 3")) << reason.toStdString();
  EXPECT_TRUE(reason.contains("came instead")) << reason.toStdString();
  // Both forms at once, or neither, is a 400.
  EXPECT_EQ(site.Post("/api/v1/journal/verify", Body({{"match", status}, {"sequence", QJsonArray{status}}})).status,
            400);
  EXPECT_EQ(site.Post("/api/v1/journal/verify", "{}").status, 400);
}

TEST(ApiJournal, TheOldestEntriesGoAtTheBoundAndAReaderFromBeforeIsToldSo) {
  // Thirty requests alone overfill a journal of 20, even before their replies are counted.
  ApiSite site("127.0.0.1", {}, {}, [](emulator::EmulatorOptions& o) { o.journalSize = 20; });
  auto pos = site.LogOn();
  for (int i = 0; i < 30; ++i) pos->SendBody(StatusRequest(1));
  ASSERT_TRUE(pos->WaitFrames(30));
  const QJsonObject page = site.Get("/api/v1/journal?since=1").json();
  const QJsonArray entries = page["entries"].toArray();
  EXPECT_EQ(entries.size(), 20);
  // The reader asked from seq 1, which has been dropped, so truncated must tell it that the page
  // does not begin where it asked.
  EXPECT_TRUE(page["truncated"].toBool());
  EXPECT_GT(entries[0].toObject()["seq"].toInteger(), 1);
  // From the oldest kept on, nothing is missing.
  const qint64 oldest = entries[0].toObject()["seq"].toInteger();
  EXPECT_FALSE(site.Get(QString("/api/v1/journal?since=%1").arg(oldest)).json()["truncated"].toBool());
  // A page of a few: next is where the following page begins.
  const QJsonObject few = site.Get(QString("/api/v1/journal?since=%1&limit=5").arg(oldest)).json();
  // Here the limit cuts the page short, so next follows the last entry returned and not the end of
  // the journal: from 41 with a limit of 5 come 41 to 45, and next is 46.
  EXPECT_EQ(few["next"].toInteger(), oldest + 5);
}

TEST(ApiJournal, ActingFaultsAreEntries) {
  ApiSite site;
  auto pos = site.LogOn();
  // With every at 1 the first reply is hit already. Channel 0 also covers this POS, whose frames
  // are journaled with channel 2.
  ASSERT_EQ(site.Post("/api/v1/faults", R"({"kind": "drop", "channel": 0, "every": 1})").status, 201);
  pos->SendBody(StatusRequest(1));
  // The reply never reaches the POS, so WaitFrames could not be used here; the journal wait itself
  // is what lets the test go on at the right time.
  const HttpAnswer a =
      site.Post("/api/v1/journal/wait", Body({{"match", QJsonObject{{"dir", "fault"}}}, {"since", 0}}));
  ASSERT_EQ(a.status, 200) << a.body.toStdString();
  const QJsonObject e = a.json()["entry"].toObject();
  EXPECT_EQ(e["name"], "drop");
  EXPECT_TRUE(e["hex"].isNull());
  // The reply it dropped is in the journal just before it.
  const QJsonArray before =
      site.Get(QString("/api/v1/journal?since=%1&limit=1").arg(e["seq"].toInteger() - 1)).json()["entries"].toArray();
  EXPECT_EQ(before[0].toObject()["dir"], "tx");
  // The clients are compared only if the fault entry names one; with a null client the value is
  // compared with itself.
  EXPECT_EQ(before[0].toObject()["client"], e["client"].isNull() ? before[0].toObject()["client"] : e["client"]);
  EXPECT_EQ(before[0].toObject()["fp"], 1);
}

TEST(ApiPointWait, AnswersWhenThePointIsInTheStateAndOtherwise408WithThePoint) {
  ApiSite site;
  const QString host = QString::fromStdString(site.address);
  HttpCall calling(host, site.apiPort(), "POST", "/api/v1/points/1/wait",
                   R"({"state": "Calling", "timeoutMs": 60000})");
  ASSERT_TRUE(PumpUntil([&] { return site.api().pendingWaits() == 1; })) << "the wait has come";
  EXPECT_FALSE(calling.done());
  ASSERT_EQ(site.Post("/api/v1/points/1/lift", R"({"nozzle": 1})").status, 200);
  const HttpAnswer a = calling.Answer();
  ASSERT_EQ(a.status, 200) << a.body.toStdString();
  EXPECT_EQ(a.json()["state"], "Calling");
  // Already so: at once.
  EXPECT_EQ(site.Post("/api/v1/points/1/wait", R"({"states": ["Idle", "Calling"]})").status, 200);
  const HttpAnswer late = site.Post("/api/v1/points/1/wait", R"({"state": "Starting", "timeoutMs": 50})");
  EXPECT_EQ(late.status, 408);
  EXPECT_EQ(late.json()["point"].toObject()["state"], "Calling");
  EXPECT_EQ(site.Post("/api/v1/points/1/wait", R"({"state": "Sleeping"})").status, 400);
  EXPECT_EQ(site.Post("/api/v1/points/9/wait", R"({"state": "Idle"})").status, 404);
}

}  // namespace
}  // namespace vantor::test
