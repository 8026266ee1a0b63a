// The control API end to end: HTTP over real sockets, a POS on real sockets, the event
// stream through Qt's WebSocket client, and the real program as a child process.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <algorithm>
#include <filesystem>

#include "api/event_stream.h"
#include "api_site.h"
#include "common/file_io.h"
#include "forecourt/fp_record.h"
#include "wire/frame_codec.h"
#include "protocol/protocol_server.h"
#include "support/event_loop.h"
#include "support/server_fixture.h"
#include "support/child_process.h"

namespace vantor::test {
namespace {

// Test names from the `name` field of a table of cases.
template <class Case>
std::string NameOf(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

using namespace forecourt;

QString PointPath(int fp, const char* gesture = nullptr) {
  return QString("/api/v1/points/%1").arg(fp) + (gesture ? QString("/") + gesture : QString());
}

// Every body a POS received, except the transaction read reply, whose time differs, until
// none has come for a while. The caller has waited for what it sent to be handled: what is
// still to come is what the event loop sends on its own (the second copy of a status).
std::vector<std::string> Bodies(PosClient& pos) {
  std::vector<std::string> out;
  while (pos.WaitFrames(1, 300)) {
    const TData body = pos.NextBody();
    out.push_back(body.size() > 1 && body[1] == 0xAE ? "read reply" : Hex(body));
  }
  return out;
}

// The POS side of a sale on point 1: it authorises with a 40.00 volume preset once the
// point calls, then `fuel` makes the fuel flow; the POS locks, reads and clears the sale.
std::vector<std::string> Sale(ApiSite& site, const std::function<void()>& lift, const std::function<void()>& fuel) {
  auto pos = site.LogOn();
  lift();
  pos->SendBody(AuthoriseVolume(1, 4000));
  EXPECT_TRUE(PumpUntil([&] { return site.emu().tables().fpTable.Find(1)->state == fpsStarting; }));
  fuel();
  PumpUntil([&] { return site.emu().tables().fpTable.Find(1)->transSeqNo == 1; });
  pos->SendBody(LockAndRead(1, 1, 3));
  pos->SendBody(Clear(1, 1, 3));
  EXPECT_TRUE(PumpUntil([&] {
    const QJsonArray last = site.Get("/api/v1/transactions?fp=1&last=1").json()["transactions"].toArray();
    return !last.isEmpty() && last[0].toObject()["state"] == "cleared";
  })) << "the POS's clear is handled";
  return Bodies(*pos);
}

TEST(ApiSale, ScriptedSaleGivesThePosTheFramesOfAWindowSale) {
  std::vector<std::string> byWindow, byApi;
  {
    ApiSite site;
    simulator::SimulatorModel& sim = site.emu().sim();
    byWindow = Sale(
        site, [&] { ASSERT_TRUE(sim.LiftNozzle(1, 1)); },
        [&] {
          sim.SetFlowRate(1, 10);
          for (int i = 0; i < 10000 && sim.View(1).stopVisible; ++i) sim.Timer1Timer();
        });
  }
  ApiSite site;
  QJsonObject dispensed;
  byApi = Sale(
      site, [&] { ASSERT_EQ(site.Post(PointPath(1, "lift"), R"({"nozzle": 1})").status, 200); },
      [&] {
        const HttpAnswer a = site.Post(PointPath(1, "dispense"), R"({"volume": "40.00"})");
        ASSERT_EQ(a.status, 200) << a.body.toStdString();
        dispensed = a.json();
      });
  EXPECT_EQ(byApi, byWindow);
  ASSERT_GT(byApi.size(), 5u);
  EXPECT_EQ(dispensed["sale"].toObject(),
            (QJsonObject{{"trans", 1}, {"volume", "40.00"}, {"amount", "40.40"}, {"price", 1010}}));
  EXPECT_EQ(dispensed["point"].toObject()["state"], "Unavailable");
  EXPECT_EQ(dispensed["point"].toObject()["display"].toObject()["volume"], "40.00");

  // The sale as the transaction list shows it, cleared by the POS.
  const QJsonArray list = site.Get("/api/v1/transactions?fp=1&last=5").json()["transactions"].toArray();
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].toObject()["trans"], 1);
  EXPECT_EQ(list[0].toObject()["volume"], "40.00");
  EXPECT_EQ(list[0].toObject()["state"], "cleared");
  EXPECT_EQ(site.Get("/api/v1/points/1").json()["state"], "Idle");
}

TEST(ApiSale, DispenseStopsWhereAnAmountPresetWouldAndAtAnEarlierAuthorisedLimit) {
  ApiSite site;
  auto pos = site.LogOn();
  ASSERT_EQ(site.Post(PointPath(2, "lift"), R"({"nozzle": 1})").status, 200);
  pos->SendBody(AuthoriseVolume(2, 150));  // 1.50 units authorised
  ASSERT_TRUE(PumpUntil([&] { return site.emu().tables().fpTable.Find(2)->state == fpsStarting; }));
  const QJsonObject a = site.Post(PointPath(2, "dispense"), R"({"amount": "20.00"})").json();
  EXPECT_EQ(a["sale"].toObject()["volume"], "1.50");
  // By amount, with no authorised limit: the slow-down zone brings it to the cent.
  ASSERT_EQ(site.Post(PointPath(3, "lift"), R"({"nozzle": 2})").status, 200);
  pos->SendBody(TData{0x02, 0x24, 0x00, 0x03, 0x03});
  ASSERT_TRUE(PumpUntil([&] { return site.emu().tables().fpTable.Find(3)->state == fpsStarting; }));
  const QJsonObject b = site.Post(PointPath(3, "dispense"), R"({"amount": "10.25"})").json();
  EXPECT_EQ(b["sale"].toObject()["amount"], "10.25");
  EXPECT_EQ(b["sale"].toObject()["volume"], "10.00");
  EXPECT_EQ(b["sale"].toObject()["price"], 1025);
}

TEST(ApiSale, ForecourtConfigSpeedAndClients) {
  ApiSite site;
  auto pos = site.Connect(5);
  const QJsonObject f = site.Get("/api/v1/forecourt").json();
  EXPECT_EQ(f["points"].toArray().size(), 5);
  EXPECT_EQ(f["grades"].toArray()[4].toObject(), (QJsonObject{{"id", 5}, {"name", "LPG"}, {"price", 652}}));
  EXPECT_EQ(f["decimals"].toObject(), (QJsonObject{{"volume", 2}, {"price", 3}, {"money", 2}}));
  EXPECT_EQ(f["speed"], 1);
  const QJsonObject p4 = site.Get(PointPath(4)).json();
  EXPECT_EQ(p4["nozzles"].toArray(), QJsonArray({QJsonObject{{"nozzle", 1}, {"grade", 5}, {"gradeName", "LPG"}}}));

  const QJsonArray clients = site.Get("/api/v1/clients").json()["clients"].toArray();
  ASSERT_EQ(clients.size(), 1);
  EXPECT_EQ(clients[0].toObject()["channel"], 5);
  EXPECT_EQ(clients[0].toObject()["address"], "127.0.0.1");
  EXPECT_GT(clients[0].toObject()["port"].toInt(), 0);

  EXPECT_EQ(site.Put("/api/v1/speed", R"({"speed": 20})").json()["speed"], 20);
  EXPECT_EQ(site.Get("/api/v1/speed").json()["speed"], 20);
  EXPECT_EQ(site.emu().sim().Speed(), 20);

  // A configuration in force is served back as it was put; the POS is dropped.
  QJsonObject config = site.Get("/api/v1/config").json();
  QJsonArray points = config["points"].toArray();
  points.append(QJsonObject{{"fp", 7}, {"nozzles", QJsonArray{2, 0, 0, 0, 1}}});
  config["points"] = points;
  const HttpAnswer put = site.Put("/api/v1/config", QJsonDocument(config).toJson());
  ASSERT_EQ(put.status, 200) << put.body.toStdString();
  EXPECT_EQ(put.json(), config);
  EXPECT_TRUE(pos->WaitClosed());
  EXPECT_EQ(site.Get(PointPath(7)).json()["nozzles"].toArray().size(), 2);

  const HttpAnswer reset = site.Post("/api/v1/reset", "{}");
  ASSERT_EQ(reset.status, 200);
  EXPECT_EQ(reset.json()["points"].toArray().size(), 5);
  EXPECT_EQ(site.Get(PointPath(7)).status, 404);
}

// The whole view of a point with a nozzle lifted, a volume preset and a grade name outside
// ASCII, over HTTP and on the event stream alike.
TEST(ApiPoint, ShowsTheLiftedNozzlePresetAndGradeNamesWholeOnGetAndStream) {
  ApiSite site;
  QJsonObject config = site.Get("/api/v1/config").json();
  QJsonArray grades = config["grades"].toArray();
  QJsonObject g1 = grades[0].toObject();
  g1["name"] = QString::fromUtf8("P\xC3\xA9trole");
  grades[0] = g1;
  config["grades"] = grades;
  ASSERT_EQ(site.Put("/api/v1/config", QJsonDocument(config).toJson()).status, 200);
  EventListener events(site, "?types=point");
  auto pos = site.LogOn();
  ASSERT_EQ(site.Post(PointPath(1, "lift"), R"({"nozzle": 1})").status, 200);
  pos->SendBody(AuthoriseVolume(1, 4000));
  ASSERT_TRUE(PumpUntil([&] { return site.emu().tables().fpTable.Find(1)->state == fpsStarting; }));

  const QJsonObject p = site.Get(PointPath(1)).json();
  EXPECT_EQ(p["state"], "Starting");
  EXPECT_EQ(p["stateCode"], fpsStarting);
  EXPECT_EQ(p["liftedNozzle"], 1);
  EXPECT_EQ(p["nozzles"].toArray()[0].toObject()["gradeName"], QString::fromUtf8("P\xC3\xA9trole"));
  EXPECT_EQ(p["preset"].toObject(),
            (QJsonObject{{"volume", "40.00"}, {"amount", QJsonValue::Null}, {"grade", QJsonValue::Null}}));
  EXPECT_EQ(p["sale"].toObject(), (QJsonObject{{"trans", 0}, {"locked", false}, {"lockId", 0}}));
  EXPECT_EQ(p["display"].toObject().keys(), (QStringList{"amount", "price", "volume"}));
  EXPECT_EQ(p.keys(), (QStringList{"display", "flowRate", "fp", "liftedNozzle", "nozzles", "preset", "sale", "state",
                                   "stateCode", "substates"}));
  ASSERT_TRUE(PumpUntil(
      [&] { return !events.messages.empty() && events.messages.back()["point"].toObject()["state"] == "Starting"; }));
  EXPECT_EQ(events.messages.back()["point"].toObject(), p);
}

// Status answers for gestures: 404, then 400, then 409, by the window's rules.
struct GestureCase {
  const char* name;
  std::function<void(ApiSite&)> setup;
  const char* path;
  const char* body;
  int status;
};

void Lift(ApiSite& s, int fp) { ASSERT_TRUE(s.emu().sim().LiftNozzle(fp, 1)); }
void Authorise(ApiSite& s, int fp) { s.emu().sim().DoAuthorize(static_cast<std::uint8_t>(fp), 0, 0, 0); }

class ApiGestures : public ::testing::TestWithParam<GestureCase> {};

TEST_P(ApiGestures, Status) {
  const GestureCase& c = GetParam();
  ApiSite site;
  if (c.setup) c.setup(site);
  const QJsonObject before = site.Get(PointPath(1)).json();
  const HttpAnswer a = site.Post(c.path, c.body);
  EXPECT_EQ(a.status, c.status) << a.body.toStdString();
  if (c.status != 200) {
    EXPECT_TRUE(a.json()["error"].isString());
    EXPECT_EQ(site.Get(PointPath(1)).json(), before);  // nothing changed
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApiGestures,
    ::testing::Values(
        GestureCase{"LiftIdle", {}, "/api/v1/points/1/lift", R"({"nozzle": 1})", 200},
        GestureCase{"LiftWhileCalling", [](ApiSite& s) { Lift(s, 1); }, "/api/v1/points/1/lift", R"({"nozzle": 2})",
                    409},
        GestureCase{"LiftWhileFuelling",
                    [](ApiSite& s) {
                      Lift(s, 1);
                      Authorise(s, 1);
                      s.emu().tables().fpTable.Find(1)->state = fpsFuelling;
                    },
                    "/api/v1/points/1/lift", R"({"nozzle": 2})", 409},
        GestureCase{"LiftNozzleThePointLacksIs400BeforeTheState", [](ApiSite& s) { Lift(s, 1); },
                    "/api/v1/points/1/lift", R"({"nozzle": 5})", 400},
        GestureCase{"LiftUnknownField", {}, "/api/v1/points/1/lift", R"({"nozzle": 1, "hand": "left"})", 400},
        GestureCase{"LiftPointNotConfigured", {}, "/api/v1/points/6/lift", R"({"nozzle": 1})", 404},
        GestureCase{"LiftPointOutOfRange", {}, "/api/v1/points/21/lift", R"({"nozzle": 1})", 404},
        GestureCase{"HangupNothingLifted", {}, "/api/v1/points/1/hangup", "{}", 409},
        GestureCase{"HangupWithABody", [](ApiSite& s) { Lift(s, 1); }, "/api/v1/points/1/hangup", R"({"now": 1})", 400},
        GestureCase{"FlowWhileIdle", {}, "/api/v1/points/1/flow", R"({"rate": 5})", 409},
        GestureCase{"FlowWhileCalling", [](ApiSite& s) { Lift(s, 1); }, "/api/v1/points/1/flow", R"({"rate": 5})", 409},
        GestureCase{"FlowWhilePaused",
                    [](ApiSite& s) {
                      Lift(s, 1);
                      Authorise(s, 1);
                      s.emu().server()->forecourt().EmergencyStop(1, 1, true);
                    },
                    "/api/v1/points/1/flow", R"({"rate": 5})", 409},
        GestureCase{"FlowOutOfRangeIs400BeforeTheState", {}, "/api/v1/points/1/flow", R"({"rate": 11})", 400},
        GestureCase{"FlowWhileStarting",
                    [](ApiSite& s) {
                      Lift(s, 1);
                      Authorise(s, 1);
                    },
                    "/api/v1/points/1/flow", R"({"rate": 5})", 200},
        GestureCase{"DispenseWhileCalling", [](ApiSite& s) { Lift(s, 1); }, "/api/v1/points/1/dispense",
                    R"({"volume": "1.00"})", 409},
        GestureCase{
            "DispenseBadFigureIs400BeforeTheState", {}, "/api/v1/points/1/dispense", R"({"volume": "1.001"})", 400},
        GestureCase{"NoSuchRoute", {}, "/api/v1/points/1/wave", "{}", 404}),
    NameOf<GestureCase>);

TEST(ApiConfig, ABadPutChangesNothing) {
  ApiSite site;
  auto pos = site.Connect(1);
  const QJsonObject good = site.Get("/api/v1/config").json();
  const TData initBefore = ReadFileBytes(site.dir.path() / "init.dat");
  const auto* server = site.emu().server();
  const auto edit = [&](const std::function<void(QJsonObject&)>& change) {
    QJsonObject c = good;
    change(c);
    return QJsonDocument(c).toJson();
  };
  const auto setGrade = [](QJsonObject& c, int i, const QJsonObject& g) {
    QJsonArray a = c["grades"].toArray();
    a[i] = g;
    c["grades"] = a;
  };
  const std::vector<QByteArray> bad{
      "[]",
      edit([](QJsonObject& c) { c["extra"] = 1; }),
      edit([](QJsonObject& c) { c.remove("decimals"); }),
      edit([](QJsonObject& c) {
        c["decimals"] = QJsonObject{{"volume", 4}, {"price", 3}, {"money", 2}};
      }),
      edit([&](QJsonObject& c) {
        setGrade(c, 0, {{"slot", 1}, {"name", "ULP"}, {"price", 10000}});
      }),
      edit([&](QJsonObject& c) {
        setGrade(c, 0, {{"slot", 1}, {"name", "A name too long"}, {"price", 1}});
      }),
      edit([&](QJsonObject& c) {
        setGrade(c, 1, {{"slot", 1}, {"name", "X"}, {"price", 1}});
      }),
      edit([&](QJsonObject& c) {
        setGrade(c, 7, {{"slot", 8}, {"name", "Gap"}, {"price", 1}});
      }),
      edit([](QJsonObject& c) {
        c["points"] = QJsonArray{QJsonObject{{"fp", 21}, {"nozzles", QJsonArray{1, 0, 0, 0, 0}}}};
      }),
      edit([](QJsonObject& c) {
        c["points"] = QJsonArray{QJsonObject{{"fp", 1}, {"nozzles", QJsonArray{7, 0, 0, 0, 0}}}};
      }),
      edit([](QJsonObject& c) {
        c["points"] = QJsonArray{QJsonObject{{"fp", 1}, {"nozzles", QJsonArray{1, 0}}}};
      }),
  };
  for (const QByteArray& body : bad) {
    const HttpAnswer a = site.Put("/api/v1/config", body);
    EXPECT_EQ(a.status, 400) << body.toStdString();
    EXPECT_FALSE(a.json()["error"].toString().isEmpty());
  }
  EXPECT_EQ(ReadFileBytes(site.dir.path() / "init.dat"), initBefore);
  EXPECT_EQ(site.emu().server(), server);
  EXPECT_FALSE(pos->WaitClosed(200));
  EXPECT_EQ(site.Get("/api/v1/config").json(), good);
}

TEST(ApiAccess, TokenOriginAndMediaTypeOverHttpAndWebSocket) {
  ApiSite site("127.0.0.1", "s3cret");
  const QString host = "127.0.0.1";
  const quint16 port = site.apiPort();
  const QByteArray own = "http://localhost:" + QByteArray::number(port);
  EXPECT_EQ(Http(host, port, "GET", "/api/v1/speed").status, 401);
  EXPECT_EQ(Http(host, port, "GET", "/api/v1/speed", {}, {{"Authorization", "Bearer wrong"}}).status, 401);
  EXPECT_EQ(site.Get("/api/v1/speed").status, 200);
  EXPECT_EQ(site.Get("/api/v1/speed", {{"Origin", own}}).status, 200);
  EXPECT_EQ(site.Get("/api/v1/speed", {{"Origin", "http://example.com"}}).status, 403);
  EXPECT_EQ(site.Get("/api/v1/speed", {{"Origin", "null"}}).status, 403);
  EXPECT_EQ(site.Put("/api/v1/speed", R"({"speed": 2})", {{"Content-Type", "text/plain"}}).status, 415);
  EXPECT_EQ(site.Put("/api/v1/speed", R"({"speed": 2})", {{"Content-Type", "application/json; charset=utf-8"}}).status,
            200);
  EXPECT_EQ(site.Post(PointPath(1, "lift"), R"({"nozzle": 1})", {{"Content-Type", "text/plain"}}).status, 415);
  EXPECT_EQ(site.Get(PointPath(1)).json()["state"], "Idle");

  // The upgrade to the event stream passes the same rules before it is made.
  const auto upgrade = [&](const Headers& headers) {
    Headers h = headers;
    h += Headers{{"Upgrade", "websocket"},
                 {"Connection", "Upgrade"},
                 {"Sec-WebSocket-Version", "13"},
                 {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    return Http(host, port, "GET", "/api/v1/events", {}, h).status;
  };
  EXPECT_EQ(upgrade({}), 401);
  EXPECT_EQ(upgrade({{"Authorization", "Bearer s3cret"}, {"Origin", "http://example.com"}}), 403);
  EXPECT_EQ(upgrade({{"Authorization", "Bearer s3cret"}, {"Origin", own}}), 101);
}

TEST(ApiConsole, ThePageComesFromTheApiPortWithoutTheTokenUnderTheOriginRule) {
  ApiSite site("127.0.0.1", "s3cret");
  const QString host = "127.0.0.1";
  const quint16 port = site.apiPort();
  const QByteArray own = "http://127.0.0.1:" + QByteArray::number(port);
  const HttpAnswer page = Http(host, port, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.head.toLower().contains("content-type: text/html")) << page.head.toStdString();
  EXPECT_TRUE(page.head.contains("frame-ancestors 'none'")) << page.head.toStdString();
  EXPECT_TRUE(page.body.contains(R"(<script type="module" src="console.js">)"));
  // The files the page loads, scripts with a JavaScript media type (modules need one).
  for (const char* name : {"/console.js", "/api.js", "/point.js", "/frames.js"}) {
    const HttpAnswer js = Http(host, port, "GET", name, {}, {{"Origin", own}});
    EXPECT_EQ(js.status, 200) << name;
    EXPECT_TRUE(js.head.toLower().contains("content-type: text/javascript")) << name;
  }
  EXPECT_EQ(Http(host, port, "GET", "/console.css").status, 200);
  EXPECT_EQ(Http(host, port, "GET", "/index.html").status, 200);
  // Nothing but the shipped files, and only to be read.
  EXPECT_EQ(Http(host, port, "GET", "/missing.js").status, 404);
  EXPECT_EQ(Http(host, port, "GET", "/web/index.html").status, 404);
  EXPECT_EQ(Http(host, port, "GET", "/vantor_web.qrc").status, 404);
  EXPECT_EQ(Http(host, port, "POST", "/", "{}").status, 404);
  EXPECT_EQ(Http(host, port, "GET", "/console.js", {}, {{"Origin", "http://example.com"}}).status, 403);
  // The API behind it still wants the token.
  EXPECT_EQ(Http(host, port, "GET", "/api/v1/speed").status, 401);

  // A page offers the token for the event stream as a subprotocol.
  const auto upgrade = [&](const QByteArray& protocols) {
    const Headers h{{"Origin", own},
                    {"Upgrade", "websocket"},
                    {"Connection", "Upgrade"},
                    {"Sec-WebSocket-Version", "13"},
                    {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                    {"Sec-WebSocket-Protocol", protocols}};
    return Http(host, port, "GET", "/api/v1/events", {}, h);
  };
  const QByteArray good = QByteArray("s3cret").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  const HttpAnswer opened = upgrade("vantor.v1, vantor.bearer." + good);
  EXPECT_EQ(opened.status, 101);
  EXPECT_TRUE(opened.head.toLower().contains("sec-websocket-protocol: vantor.v1")) << opened.head.toStdString();
  EXPECT_EQ(upgrade("vantor.v1, vantor.bearer." + QByteArray("wrong").toBase64(QByteArray::Base64UrlEncoding)).status,
            401);
  EXPECT_EQ(upgrade("vantor.v1, vantor.bearer.!!").status, 401);
  EXPECT_EQ(upgrade("vantor.v1").status, 401);
}

TEST(ApiEvents, InTheOrderOfThePosBroadcasts) {
  ApiSite site;
  EventListener all(site, "");
  EventListener some(site, "?types=point,sale");
  auto pos = site.LogOn();
  ASSERT_EQ(site.Post(PointPath(1, "lift"), R"({"nozzle": 1})").status, 200);
  pos->SendBody(AuthoriseVolume(1, 120));
  ASSERT_TRUE(PumpUntil([&] { return site.emu().tables().fpTable.Find(1)->state == fpsStarting; }));
  ASSERT_EQ(site.Post(PointPath(1, "dispense"), R"({"volume": "5.00"})").status, 200);
  const std::vector<std::string> received = Bodies(*pos);
  PumpUntil([&] { return some.OfType("sale").size() == 1; });

  // Status broadcasts: the point events carry the same states, in the same order.
  std::vector<int> posStates, eventStates;
  for (const std::string& b : received)
    if (b.rfind("02 95", 0) == 0) posStates.push_back(std::stoi(b.substr(15, 2), nullptr, 16));
  for (const auto& m : some.OfType("point")) eventStates.push_back(m["point"].toObject()["stateCode"].toInt());
  EXPECT_EQ(eventStates, posStates);
  EXPECT_EQ(posStates, (std::vector<int>{fpsCalling, fpsStarting, fpsFuelling, fpsUnavailable}));
  EXPECT_EQ(some.OfType("sale").front(),
            (QJsonObject{{"type", "sale"}, {"fp", 1}, {"trans", 1}, {"volume", "1.20"}, {"amount", "1.21"}}));
  EXPECT_TRUE(some.OfType("frame").empty());
  EXPECT_TRUE(some.OfType("client").empty());

  // Frame events: every frame the POS got, whole and in order, among the rest.
  std::vector<std::string> txToPos;
  for (const auto& m : all.OfType("frame")) {
    if (m["dir"] != "tx" || m["channel"] != 2) continue;
    const TData frame = [&] {
      const QByteArray raw = QByteArray::fromHex(m["hex"].toString().toLatin1());
      return TData(raw.begin(), raw.end());
    }();
    txToPos.push_back(Hex(DecodeBody(frame)));
  }
  // The listener joined before the POS logged on, so it saw the logon answers too.
  ASSERT_GE(txToPos.size(), received.size());
  EXPECT_EQ(std::vector<std::string>(txToPos.end() - static_cast<std::ptrdiff_t>(received.size()), txToPos.end()),
            received);
  ASSERT_FALSE(all.OfType("client").empty());
  EXPECT_EQ(all.OfType("client").front()["event"], "connected");
  EXPECT_EQ(all.OfType("client").front()["channel"], 2);
  // Broadcasts are one event with no client; replies name the POS.
  bool broadcast = false, reply = false;
  for (const auto& m : all.OfType("frame")) {
    broadcast = broadcast || m["client"].isNull();
    reply = reply || m["client"].toString().startsWith("127.0.0.1:");
  }
  EXPECT_TRUE(broadcast && reply);

  // Each frame event carries the decoder's name and fields: the status broadcasts are
  // named as such, with the point and the state in words.
  std::vector<std::string> statusStates;
  for (const auto& m : all.OfType("frame")) {
    if (m["client"].isNull() && m["name"] == "FpStatusMessage") {
      for (const auto& f : m["fields"].toArray())
        if (f.toObject()["name"] == "state") statusStates.push_back(f.toObject()["value"].toString().toStdString());
    }
    EXPECT_FALSE(m["name"].toString().isEmpty());
    EXPECT_TRUE(m["fields"].isArray());
  }
  ASSERT_FALSE(statusStates.empty());
  EXPECT_NE(std::find_if(statusStates.begin(), statusStates.end(),
                         [](const std::string& v) { return v.find("Calling") != std::string::npos; }),
            statusStates.end());
}

// A frame event's fields carry typed JSON: numbers as numbers, texts as strings without
// the quotes of the line, decimals as their strings with the configured places, lists and
// records as arrays and objects.
TEST(ApiEvents, FrameFieldsAreTypedJson) {
  ApiSite site;
  EventListener frames(site, "?types=frame");
  auto pos = site.LogOn();
  pos->SendBody(AuthoriseVolume(1, 120));
  pos->SendBody(TData{0x02, 0x0D, 0x00});  // grade prices
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& m : frames.OfType("frame"))
      if (m["name"] == "GradePricesReply") return true;
    return false;
  }));

  // The fields of the first frame event with that name, by field name.
  auto fields = [&](const char* name) {
    QJsonObject byName;
    for (const auto& m : frames.OfType("frame")) {
      if (m["name"] != name) continue;
      for (const auto& f : m["fields"].toArray()) byName.insert(f.toObject()["name"].toString(), f.toObject());
      break;
    }
    return byName;
  };
  const QJsonObject logon = fields("Logon");
  EXPECT_EQ(logon["apc"].toObject()["value"], QJsonValue(2));
  EXPECT_EQ(logon["text"].toObject(), (QJsonObject{{"name", "text"}, {"kind", "text"}, {"value", "UNSO_FPSTA_1"}}));

  const QJsonObject authorize = fields("AuthorizeRequest");
  EXPECT_EQ(authorize["fp"].toObject(), (QJsonObject{{"name", "fp"}, {"kind", "number"}, {"value", 1}}));
  EXPECT_EQ(authorize["presetKind"].toObject()["value"], QJsonValue("volume(1)"));
  EXPECT_EQ(authorize["presetValue"].toObject(),
            (QJsonObject{{"name", "presetValue"}, {"kind", "decimal"}, {"value", "1.20"}}));

  const QJsonArray prices = fields("GradePricesReply")["prices"].toObject()["value"].toArray();
  ASSERT_FALSE(prices.isEmpty());
  EXPECT_EQ(prices[0].toObject()["grade"], QJsonValue(1));
  EXPECT_TRUE(prices[0].toObject()["price"].isString());
}

// The displays move at every flow step: a listener for "display" events sees each new
// reading once, rising, and the last one is the booked sale; point listeners see none.
TEST(ApiEvents, DisplaysFollowEveryFlowStepOnce) {
  ApiSite site;
  EventListener displays(site, "?types=display");
  EventListener points(site, "?types=point");
  auto pos = site.LogOn();
  site.emu().sim().StartTimer();  // the site stops the flow timer; here fuel flows by time
  ASSERT_EQ(site.Put("/api/v1/speed", R"({"speed": 10})").status, 200);
  ASSERT_EQ(site.Post(PointPath(1, "lift"), R"({"nozzle": 1})").status, 200);
  pos->SendBody(AuthoriseVolume(1, 4000));
  ASSERT_TRUE(PumpUntil([&] { return site.emu().tables().fpTable.Find(1)->state == fpsStarting; }));
  ASSERT_EQ(site.Post(PointPath(1, "flow"), R"({"rate": 10})").status, 200);
  ASSERT_TRUE(PumpUntil([&] { return displays.OfType("display").size() >= 5; }));
  ASSERT_EQ(site.Post(PointPath(1, "flow"), R"({"rate": 0})").status, 200);
  // Paused: once the reading it stands at has come, the displays stand still, and no
  // event repeats them.
  const auto shows = [&](const QJsonObject& display) {
    const auto events = displays.OfType("display");
    return !events.empty() && events.back()["display"].toObject() == display;
  };
  const QJsonObject paused = site.Get(PointPath(1)).json()["display"].toObject();
  ASSERT_TRUE(PumpUntil([&] { return shows(paused); }));
  const std::size_t whilePaused = displays.messages.size();
  PumpFor(300);
  EXPECT_EQ(displays.messages.size(), whilePaused);
  ASSERT_EQ(site.Post(PointPath(1, "hangup"), "{}").status, 200);
  EXPECT_TRUE(PumpUntil([&] { return shows(site.Get(PointPath(1)).json()["display"].toObject()); }));

  const auto events = displays.OfType("display");
  ASSERT_EQ(events.size(), displays.messages.size());
  double last = -1;
  for (const QJsonObject& e : events) {
    EXPECT_EQ(e["fp"], 1);
    const double volume = e["display"].toObject()["volume"].toString().toDouble();
    EXPECT_GT(volume, last);
    last = volume;
  }
  EXPECT_EQ(events.back()["display"].toObject(), site.Get(PointPath(1)).json()["display"].toObject());
  const QJsonObject sale = site.Get("/api/v1/transactions?last=1").json()["transactions"].toArray()[0].toObject();
  EXPECT_EQ(events.back()["display"].toObject()["volume"], sale["volume"]);
  EXPECT_TRUE(points.OfType("display").empty());
  EXPECT_FALSE(points.OfType("point").empty());
}

// A burst of long frames: events of over 64 KiB each (the longest length form), several
// outboxes full before the loop comes round; every event arrives whole and in order.
TEST(ApiEvents, ABurstOfLongEventsArrivesWholeAndInOrder) {
  ApiSite site;
  EventListener frames(site, "?types=frame");
  auto pos = site.Connect(1);
  std::vector<QString> sent;
  for (int i = 0; i < 20; ++i) {
    const TData frame = wire::EncodeFrame(TData(20000, static_cast<std::uint8_t>(0x20 + i)));
    sent.push_back(QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size())).toHex()));
    pos->SendRaw(frame);
  }
  std::vector<QString> received;
  ASSERT_TRUE(PumpUntil(
      [&] {
        received.clear();
        for (const auto& m : frames.OfType("frame"))
          if (m["dir"] == "rx") received.push_back(m["hex"].toString());
        return received.size() >= sent.size();
      },
      10000));
  EXPECT_EQ(received, sent);
  EXPECT_EQ(site.api().events().ListenerCount(), 1);
}

// Events wait up to 10 ms to be sent together; one that waits when a listener joins
// belongs to those that were there, not to the newcomer.
TEST(ApiEvents, AListenerGetsOnlyEventsFromAfterItJoined) {
  ApiSite site;
  EventListener first(site, "?types=point");
  simulator::SimulatorModel& sim = site.emu().sim();
  sim.LiftNozzle(1, 1);
  ASSERT_TRUE(PumpUntil([&] { return first.messages.size() == 1; }));
  sim.HangUp(1);  // sent with the next batch, up to 10 ms from now
  EventListener second(site, "?types=point");
  ASSERT_TRUE(PumpUntil([&] { return first.messages.size() == 2; }));
  PumpFor(50);
  EXPECT_EQ(first.messages.back()["point"].toObject()["state"], "Idle");
  EXPECT_TRUE(second.messages.empty());
}

TEST(ApiEvents, AListenerThatDoesNotReadIsDroppedAndNothingWaitsForIt) {
  // Without the journal, which otherwise watches every frame itself.
  ApiSite site("127.0.0.1", {}, {}, [](emulator::EmulatorOptions& o) { o.journalSize = 0; });
  // A raw WebSocket handshake, then never a read.
  QTcpSocket stuck;
  stuck.setReadBufferSize(1);
  stuck.connectToHost("127.0.0.1", site.apiPort());
  ASSERT_TRUE(PumpUntil([&] { return stuck.state() == QAbstractSocket::ConnectedState; }));
  stuck.write("GET /api/v1/events?types=frame HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(site.apiPort()) +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  ASSERT_TRUE(PumpUntil([&] { return site.api().events().ListenerCount() == 1; }));
  int dropped = 0;
  QObject::connect(&site.api().events(), &api::EventStream::listenerDropped, [&] { ++dropped; });
  // Long frames from a POS until the listener's backlog passes 4 MiB.
  auto pos = site.Connect(1);
  const TData big = wire::EncodeFrame(TData(60000, 0x11));
  for (int i = 0; i < 400 && dropped == 0; ++i) {
    pos->SendRaw(big);
    PumpFor(5);
  }
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(site.api().events().ListenerCount(), 0);
  // The forecourt answers as ever, and with nobody listening the server has no observer.
  EXPECT_EQ(site.emu().server()->observer(), nullptr);
  EXPECT_EQ(site.Get(PointPath(1)).status, 200);
}

TEST(ApiOpenApi, DescribesEveryRouteServedAndServesEveryRouteDescribed) {
  ApiSite site;
  const HttpAnswer a = site.Get("/api/v1/openapi.json");
  ASSERT_EQ(a.status, 200);
  const QJsonObject doc = a.json();
  EXPECT_TRUE(doc["openapi"].toString().startsWith("3."));
  QSet<QString> described, served;
  const QJsonObject paths = doc["paths"].toObject();
  for (auto p = paths.begin(); p != paths.end(); ++p)
    for (const QString& method : p.value().toObject().keys()) described.insert(method.toUpper() + " " + p.key());
  for (const auto& r : api::ApiServer::Routes()) served.insert(QString::fromLatin1(r.method) + " " + r.pattern);
  EXPECT_EQ(described, served);
  // And every route served answers something other than "no such route".
  for (const QString& route : served) {
    const QString method = route.section(' ', 0, 0);
    const QString path = route.section(' ', 1).replace("{fp}", "1").replace("{id}", "1");
    if (method == "POST" && path.endsWith("reset")) continue;  // would recreate the server
    const HttpAnswer r = Http("127.0.0.1", site.apiPort(), method.toLatin1(), path, method == "GET" ? "" : "{}");
    EXPECT_FALSE(r.status == 404 && r.json()["error"].toString().startsWith("no such route")) << route.toStdString();
  }
}

TEST(ApiSites, TwoSitesSideBySideOnTheirOwnAddressesAndDataFolders) {
  ApiSite a("127.0.0.2"), b("127.0.0.3");
  ASSERT_EQ(a.Post(PointPath(1, "lift"), R"({"nozzle": 2})").status, 200);
  EXPECT_EQ(a.Get(PointPath(1)).json()["state"], "Calling");
  EXPECT_EQ(b.Get(PointPath(1)).json()["state"], "Idle");
  auto posB = b.LogOn();
  EXPECT_EQ(b.Get("/api/v1/clients").json()["clients"].toArray().size(), 1);
  EXPECT_TRUE(a.Get("/api/v1/clients").json()["clients"].toArray().isEmpty());
  EXPECT_NE(a.dir.path(), b.dir.path());
  EXPECT_TRUE(std::filesystem::exists(b.dir.path() / "init.dat"));
  // Each API listens on its own address only.
  EXPECT_EQ(Http("127.0.0.1", a.apiPort(), "GET", "/api/v1/speed").status, 0);
}

// The real program: options refused, and an API port in use.
TEST(ApiProgram, NonLoopbackBindWithoutATokenIsRefused) {
  TempDir home;
  const ChildResult r =
      RunChild({VANTOR_PROGRAM, "--headless", "--api-bind", "0.0.0.0", "--data-dir", home.dir()}, 10000);
  EXPECT_EQ(r.exitCode, 2);
}

TEST(ApiProgram, AnApiPortInUseIsReportedAndThePosChannelsStillOpen) {
  // The program's POS ports are fixed; on an address of its own they are normally free.
  {
    QTcpServer probe;
    if (!probe.listen(QHostAddress("127.0.0.7"), 5001)) GTEST_SKIP() << "port 5001 of 127.0.0.7 is taken";
  }
  TempDir home;
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  const std::string port = std::to_string(taken.serverPort());
  // Through a shell, so that standard error is collected with standard output.
  ChildProcess child({"/bin/sh", "-c",
                      "HOME=\"$1\" exec \"$0\" --headless --listen 127.0.0.7 --api-port \"$2\" "
                      "--data-dir \"$1/data\" 2>&1",
                      VANTOR_PROGRAM, home.path().string(), port});
  EXPECT_TRUE(child.WaitForOutput("API (127.0.0.1 port " + port + ") not listening", 20000)) << child.Output();
  // Without a window a listening failure ends the program (exit code 3) once it has
  // started, naming what does not listen: the API only, as the POS channels did open.
  // (A connection to them is no test: it races the program's end.)
  const ChildResult end = child.Wait(20000);
  EXPECT_EQ(end.exitCode, 3) << end.out;
  EXPECT_NE(end.out.find("cannot listen on 127.0.0.1:" + port + " (API)"), std::string::npos) << end.out;
  EXPECT_EQ(end.out.find("(APC"), std::string::npos) << end.out;
}

}  // namespace
}  // namespace vantor::test
