// Nothing re-enters a frame, and nothing the API is asked ends the program or passes a
// failure off as success, over real sockets: requests pipelined behind a wait run only
// once the frame that answered the wait is over; a route that meets an I/O error answers
// with the reason and the POS is still served; configuration, reset and clear say when the
// channels do not listen again, as the health does.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <filesystem>

#include "api_site.h"
#include "forecourt/fp_record.h"
#include "protocol/protocol_server.h"
#include "support/event_loop.h"
#include "wire/frame_codec.h"

namespace vantor::test {
namespace {

namespace fs = std::filesystem;

QByteArray Request(const QByteArray& method, const QByteArray& path, const QByteArray& host,
                   const QByteArray& body = {}) {
  QByteArray out = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (method != "GET")
    out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

// A wait for the next status broadcast of point 1, which a lift sends.
QByteArray WaitForPointOne(const QByteArray& host, std::uint64_t since) {
  return Request("POST", "/api/v1/journal/wait", host,
                 R"({"match": {"name": "FpStatusMessage", "fp": 1, "broadcast": true}, "since": )" +
                     QByteArray::number(since) + R"(, "timeoutMs": 5000})");
}

// Behind a wait on one kept-alive connection, a request that changes what the frame that
// answers the wait is in the middle of: the journal being written, the forecourt being
// changed. The lift that answers it comes from another connection.
struct Behind {
  const char* name;
  QByteArray method;
  QByteArray path;
  QByteArray body;
};

TEST(NothingReentersAFrame, ARequestBehindAWaitRunsOnlyOnceTheFrameThatAnsweredItIsOver) {
  ApiSite site;
  const QByteArray config = site.Get("/api/v1/config").body;
  const Behind cases[] = {
      {"the journal forgotten", "DELETE", "/api/v1/journal", {}},
      {"the configuration replaced (the forecourt rebuilt)", "PUT", "/api/v1/config", config},
      {"a reset to the defaults", "POST", "/api/v1/reset", {}},
      {"the forecourt cleared", "POST", "/api/v1/forecourt/clear", {}},
  };
  for (const Behind& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient waiter(site, site.apiPort());
    waiter.Send(WaitForPointOne(waiter.host(), site.emu().journal().next()) +
                Request(c.method, c.path, waiter.host(), c.body));
    PumpUntil([&] { return site.api().pendingWaits() == 1; });
    ASSERT_EQ(site.api().pendingWaits(), 1) << waiter.WaitAnswers(1, 100).front().body.toStdString();
    const HttpAnswer lift = site.Post("/api/v1/points/1/lift", R"({"nozzle": 1})");
    EXPECT_EQ(lift.status, 200) << lift.body.toStdString();
    const std::vector<HttpAnswer> answers = waiter.WaitAnswers(2, 10000);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].status, 200) << answers[0].body.toStdString();
    EXPECT_EQ(answers[1].status, 200) << answers[1].body.toStdString();
    // Still whole: the API answers and a POS is served.
    EXPECT_EQ(site.Get("/api/v1/health").status, 200);
    auto pos = site.LogOn();
    pos->SendBody(TData{0x01, 0x15, 0x00, 0x01});
    EXPECT_TRUE(pos->WaitFrames(1));
    pos->Close();
    ASSERT_TRUE(PumpUntil([&] { return site.emu().server()->APCSRV(2)->Connections().Count() == 0; }));
    ASSERT_EQ(site.Post("/api/v1/forecourt/clear", "").status, 200);
  }
}

TEST(NothingReentersAFrame, TheWatchersHearOfAFrameOnlyAfterItsHandling) {
  ApiSite site;
  int appendedInside = 0;
  bool inside = false;
  QObject::connect(&site.emu().bench(), &emulator::TestBench::appended, [&] {
    if (inside) ++appendedInside;
  });
  int gesturesInside = 0;
  QObject::connect(&site.emu(), &emulator::Emulator::gestureDone, [&] {
    if (inside) ++gesturesInside;
  });
  int told = 0;
  QObject::connect(&site.emu(), &emulator::Emulator::gestureDone, [&] { ++told; });
  inside = true;
  ASSERT_TRUE(site.emu().Lift(1, 1).ok());
  ASSERT_TRUE(site.emu().HangUp(1).ok());
  inside = false;
  EXPECT_EQ(appendedInside, 0);
  EXPECT_EQ(gesturesInside, 0);
  EXPECT_TRUE(PumpUntil([&] { return told == 2; }));
}

// A folder where a file must be written makes that write fail as a full or broken disk
// does, whoever runs as.
void InTheWay(const fs::path& p) {
  fs::remove_all(p);
  fs::create_directories(p / "in-the-way");
}

TEST(ErrorBoundary, AnIoErrorInARouteIsAnsweredWithItsReasonAndChangesNothing) {
  ApiSite site;
  auto pos = site.LogOn();
  const QByteArray before = site.Get("/api/v1/config").body;
  QJsonObject changed = QJsonDocument::fromJson(before).object();
  changed["decimals"] = QJsonObject{{"volume", 3}, {"price", 3}, {"money", 2}};
  InTheWay(fs::path(site.dir.dir()) / "init.dat.tmp~");
  const HttpAnswer put = site.Put("/api/v1/config", QJsonDocument(changed).toJson());
  EXPECT_EQ(put.status, 503) << put.body.toStdString();
  EXPECT_TRUE(put.json()["error"].toString().contains("configuration cannot be saved")) << put.body.toStdString();
  EXPECT_EQ(site.Get("/api/v1/config").body, before);
  const HttpAnswer reset = site.Post("/api/v1/reset", "");
  EXPECT_EQ(reset.status, 503) << reset.body.toStdString();
  // The POS was never dropped and is still served.
  pos->SendBody(TData{0x01, 0x15, 0x00, 0x01});
  EXPECT_TRUE(pos->WaitFrames(1));
  fs::remove_all(fs::path(site.dir.dir()) / "init.dat.tmp~");
  EXPECT_EQ(site.Put("/api/v1/config", QJsonDocument(changed).toJson()).status, 200);
}

TEST(ErrorBoundary, ClearingAForecourtWhosePointsCannotBeSavedSaysSo) {
  ApiSite site;
  InTheWay(fs::path(site.dir.dir()) / "fp.states.tmp~");
  const HttpAnswer clear = site.Post("/api/v1/forecourt/clear", "");
  EXPECT_EQ(clear.status, 503) << clear.body.toStdString();
  EXPECT_TRUE(clear.json()["error"].toString().contains("cannot be saved")) << clear.body.toStdString();
  fs::remove_all(fs::path(site.dir.dir()) / "fp.states.tmp~");
  EXPECT_EQ(site.Post("/api/v1/forecourt/clear", "").status, 200);
}

TEST(HonestOutcomes, AServerThatCannotStartIsA503AndTheHealthSaysWhy) {
  ApiSite site;
  const QByteArray config = site.Get("/api/v1/config").body;
  InTheWay(fs::path(site.dir.dir()) / "grades");
  const HttpAnswer put = site.Put("/api/v1/config", config);
  EXPECT_EQ(put.status, 503) << put.body.toStdString();
  const QString why = put.json()["error"].toString();
  EXPECT_TRUE(why.contains("not running")) << why.toStdString();
  const HttpAnswer health = site.Get("/api/v1/health");
  EXPECT_EQ(health.status, 503);
  EXPECT_EQ(health.json()["reason"].toString(), why) << health.body.toStdString();
  // Once the file can be had again, the next configuration brings the channels back.
  fs::remove_all(fs::path(site.dir.dir()) / "grades");
  EXPECT_EQ(site.Put("/api/v1/config", config).status, 200);
  EXPECT_EQ(site.Get("/api/v1/health").status, 200);
  EXPECT_NE(site.LogOn(), nullptr);
}

TEST(ErrorBoundary, AForeignOriginUpgradeIsRefusedAlsoAsTheSecondRequestOfAConnection) {
  ApiSite site;
  const QByteArray upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://evil.example\r\n";
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "behind another request" : "on a fresh connection");
    RawClient c(site, site.apiPort());
    if (second) {
      c.Send(Request("GET", "/api/v1/speed", c.host()));
      ASSERT_EQ(c.WaitAnswers(1).size(), 1u);
    }
    c.Send("GET /api/v1/events HTTP/1.1\r\nHost: " + c.host() + "\r\n" + upgrade + "\r\n");
    const std::vector<HttpAnswer> answers = c.WaitAnswers(second ? 2 : 1);
    ASSERT_EQ(answers.size(), second ? 2u : 1u);
    EXPECT_EQ(answers.back().status, 403) << answers.back().head.toStdString();
  }
}

}  // namespace
}  // namespace vantor::test
