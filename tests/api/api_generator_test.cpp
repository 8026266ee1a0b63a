// The customer generator over real sockets: a run against the test POS, started, read
// and stopped through the control API. The same seed gives the same sales; what a POS
// leaves undone shows in the counts (a table of POS behaviours); a plan's wrong member is
// a 400 that names it.
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "api_site.h"
#include "support/event_loop.h"
#include "support/test_pos.h"

namespace vantor::test {
namespace {

struct GeneratorSite {
  ApiSite site;
  std::unique_ptr<TestPos> pos;

  explicit GeneratorSite(Misstep misstep = Misstep::None) {
    site.emu().sim().StartTimer();
    EXPECT_EQ(site.Put("/api/v1/speed", R"({"speed": 100})").status, 200);
    pos = std::make_unique<TestPos>(site.posPort(2), site.address, 1, misstep);
  }
  // Serves the POS until the run has ended; its last state and counts.
  QJsonObject RunToEnd(const QByteArray& plan, int timeoutMs = 60000) {
    const HttpAnswer started = site.Post("/api/v1/generator", plan);
    EXPECT_EQ(started.status, 202) << started.body.toStdString();
    QJsonObject last;
    pos->ServeUntil(
        [&] {
          PumpFor(20);
          last = site.Get("/api/v1/generator").json();
          return last["state"] != "running";
        },
        timeoutMs);
    EXPECT_EQ(last["state"], "finished") << QJsonDocument(last).toJson().toStdString();
    return last;
  }
  // The volumes sold at each point, in the order sold.
  std::map<int, std::vector<QString>> SalesByPoint() {
    std::map<int, std::vector<QString>> out;
    const QJsonArray sales = site.Get("/api/v1/transactions").json()["transactions"].toArray();
    for (auto it = sales.end(); it != sales.begin();) {  // newest first: read backwards
      const QJsonObject s = (--it)->toObject();
      out[s["fp"].toInt()].push_back(QString("nozzle %1: %2").arg(s["nozzle"].toInt()).arg(s["volume"].toString()));
    }
    return out;
  }
};

// Two points, a customer every 20 s on average for three minutes; patient customers, so
// none drives on whatever the timing.
const QByteArray kPlan = R"({"points": [1, 2], "customersPerHour": 180, "volume": {"min": "5.00", "max": "25.00"},
                            "walkOffAfterS": 600, "durationS": 180, "seed": 7})";

TEST(ApiGenerator, TheSameSeedTwiceGivesTheSameSales) {
  std::vector<std::map<int, std::vector<QString>>> runs;
  std::vector<QJsonObject> counts;
  for (int run = 0; run < 2; ++run) {
    GeneratorSite g;
    const QJsonObject end = g.RunToEnd(kPlan);
    counts.push_back(end["counts"].toObject());
    runs.push_back(g.SalesByPoint());
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(counts[0], counts[1]);
  const QJsonObject c = counts[0];
  EXPECT_GT(c["customers"].toInt(), 3);
  EXPECT_EQ(c["sales"], c["customers"]);
  EXPECT_EQ(c["walkOffs"], 0);
  EXPECT_EQ(c["salesNotCleared"], 0);
  EXPECT_EQ(c["findings"], 0);
  std::size_t sold = 0;
  for (const auto& [fp, sales] : runs[0]) sold += sales.size();
  EXPECT_EQ(sold, static_cast<std::size_t>(c["sales"].toInt()));
  // Another seed brings other customers.
  GeneratorSite other;
  QByteArray plan = kPlan;
  other.RunToEnd(plan.replace("\"seed\": 7", "\"seed\": 8"));
  EXPECT_NE(other.SalesByPoint(), runs[0]);
}

// What a POS leaves undone, and the counts that show it.
struct PosCase {
  Misstep misstep;
  const char* shows;
  std::function<void(const QJsonObject& counts)> expect;
};

TEST(ApiGenerator, WhatThePosLeavesUndoneShowsInTheCounts) {
  const PosCase cases[] = {
      {Misstep::LeavesCalling, "every customer walks off unserved",
       [](const QJsonObject& c) {
         EXPECT_GT(c["walkOffs"].toInt(), 0);
         EXPECT_EQ(c["walkOffs"].toInt() + c["droveOn"].toInt(), c["customers"].toInt());
         EXPECT_EQ(c["sales"], 0);
       }},
      {Misstep::LeavesSale, "the sales stay uncleared",
       [](const QJsonObject& c) {
         EXPECT_GT(c["sales"].toInt(), 0);
         EXPECT_EQ(c["salesNotCleared"], c["sales"]);
       }},
  };
  for (const PosCase& k : cases) {
    SCOPED_TRACE(k.shows);
    GeneratorSite g(k.misstep);
    // A customer waits 2 s of real time for the POS, whatever the speed.
    const QJsonObject end = g.RunToEnd(R"({"points": [1, 3], "customersPerHour": 600, "walkOffAfterS": 2,
                                           "volume": {"min": "2.00", "max": "8.00"}, "durationS": 60, "seed": 5})");
    k.expect(end["counts"].toObject());
    // Every nozzle is back: the customers have gone.
    for (int fp : {1, 3}) EXPECT_TRUE(g.site.Get(QString("/api/v1/points/%1").arg(fp)).json()["state"] != "Calling");
  }
}

// At speed 100 the 30 s the POS is given to clear the last sales pass in 0.3 s; a POS
// that takes a second of real time (a busy machine) still has them counted as cleared.
TEST(ApiGenerator, APosThatClearsTheLastSaleASecondLateStillHasItCounted) {
  GeneratorSite g(Misstep::LeavesSale);
  const HttpAnswer started =
      g.site.Post("/api/v1/generator",
                  R"({"points": [1], "customersPerHour": 3600, "durationS": 2, "walkOffAfterS": 3600, "seed": 3})");
  ASSERT_EQ(started.status, 202) << started.body.toStdString();
  // The last customer has gone, leaving the sale unpaid.
  QJsonObject run;
  ASSERT_TRUE(g.pos->ServeUntil(
      [&] {
        run = g.site.Get("/api/v1/generator").json();
        return run["state"] != "running" || (run["atPoints"].toInt() == 0 && run["waiting"].toInt() == 0 &&
                                             run["counts"].toObject()["sales"].toInt() == 1);
      },
      30000));
  ASSERT_EQ(run["state"].toString(), "running");
  ASSERT_EQ(run["counts"].toObject()["customers"].toInt(), 1) << "the plan's seed brings one customer";
  ASSERT_EQ(run["counts"].toObject()["salesNotCleared"].toInt(), 1);
  g.pos->ServeUntil([] { return false; }, 1000);
  ASSERT_TRUE(g.pos->Follow(QJsonObject{{"do", "clear"}, {"fp", 1}}));
  ASSERT_TRUE(
      g.pos->ServeUntil([&] { return (run = g.site.Get("/api/v1/generator").json())["state"] != "running"; }, 30000));
  EXPECT_EQ(run["state"].toString(), "finished");
  EXPECT_EQ(run["counts"].toObject()["sales"].toInt(), 1);
  EXPECT_EQ(run["counts"].toObject()["salesNotCleared"].toInt(), 0);
}

// What the POS does is judged in its own time: at speed 100 a POS whose replies come
// 800 ms late authorises within the customers' patience of 4 real seconds, where the
// simulated clock would count 80 s.
TEST(ApiGenerator, ACustomerWaitsForThePosInRealTimeAtAnySpeed) {
  GeneratorSite g;
  ASSERT_EQ(g.site.Post("/api/v1/faults", R"({"kind": "delay", "channel": 0, "ms": 800})").status, 201);
  const QJsonObject end = g.RunToEnd(R"({"points": [1], "customersPerHour": 3600, "walkOffAfterS": 4,
                                         "volume": {"min": "2.00", "max": "3.00"}, "durationS": 60, "seed": 2})");
  const QJsonObject c = end["counts"].toObject();
  EXPECT_GT(c["sales"].toInt(), 0) << QJsonDocument(c).toJson().toStdString();
  EXPECT_EQ(c["walkOffs"], 0) << QJsonDocument(c).toJson().toStdString();
}

TEST(ApiGenerator, OneRunAtATimeReadAndStoppedThroughTheApi) {
  GeneratorSite g;
  EXPECT_EQ(g.site.Get("/api/v1/generator").json()["state"], "idle");
  const QByteArray plan = R"({"points": [4], "customersPerHour": 3600, "durationS": 3600, "walkOffAfterS": 600})";
  const HttpAnswer started = g.site.Post("/api/v1/generator", plan);
  ASSERT_EQ(started.status, 202);
  EXPECT_EQ(started.json()["plan"].toObject()["seed"], 1) << "the default seed";
  EXPECT_EQ(g.site.Post("/api/v1/generator", plan).status, 409);
  ASSERT_TRUE(g.pos->ServeUntil([&] { return g.site.Get("/api/v1/points/4").json()["state"] == "Fuelling"; }, 20000));
  // Hung up by hand in the middle: what flowed is the customer's sale all the same.
  ASSERT_EQ(g.site.Post("/api/v1/points/4/hangup", "").status, 200);
  const HttpAnswer afterHangUp = g.site.Get("/api/v1/generator");
  EXPECT_EQ(afterHangUp.json()["counts"].toObject()["sales"], 1) << afterHangUp.body.toStdString();
  ASSERT_TRUE(g.pos->ServeUntil([&] { return g.site.Get("/api/v1/points/4").json()["state"] == "Fuelling"; }, 20000));
  const HttpAnswer stopped = g.site.Delete("/api/v1/generator");
  ASSERT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.json()["state"], "stopped");
  // The customer at the nozzle hung up: the fuelling is a sale.
  EXPECT_EQ(stopped.json()["counts"].toObject()["sales"], 2);
  EXPECT_EQ(g.site.Get("/api/v1/points/4").json()["state"], "Unavailable");
  EXPECT_EQ(g.site.Get("/api/v1/transactions").json()["transactions"].toArray().size(), 2);
  // The run's start and end are lines of the traffic log.
  std::ifstream log(g.site.emu().LogFilePath());
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("GENERATOR"), std::string::npos);
  EXPECT_NE(text.find("started: {\"customersPerHour\":3600"), std::string::npos) << text;
  EXPECT_NE(text.find("stopped: customers "), std::string::npos);
  EXPECT_EQ(g.site.Delete("/api/v1/generator").json()["state"], "stopped");
  EXPECT_EQ(g.site.Post("/api/v1/generator", plan).status, 202) << "a new run once stopped";
}

TEST(ApiGenerator, APlansWrongMemberIsRefusedNamingItAndNothingStarts) {
  ApiSite site;
  const struct {
    const char* body;
    const char* names;
  } cases[] = {
      {"", "the body is not JSON"},
      {"[1]", "the body must be a JSON object"},
      {R"({})", "points:"},
      {R"({"points": []})", "points:"},
      {R"({"points": [0]})", "points:"},
      {R"({"points": [21]})", "points:"},
      {R"({"points": [1, 1]})", "points: point 1 is named twice"},
      {R"({"points": [1.5]})", "points:"},
      {R"({"points": [12]})", "points: fuelling point 12 is not configured"},
      {R"({"points": [1], "customersPerHour": 0})", "customersPerHour:"},
      {R"({"points": [1], "customersPerHour": 3601})", "customersPerHour:"},
      {R"({"points": [1], "customersPerHour": "120"})", "customersPerHour:"},
      {R"({"points": [1], "volume": {"min": "5,00"}})", "volume.min:"},
      {R"({"points": [1], "volume": {"max": "1000.01"}})", "volume.max:"},
      {R"({"points": [1], "volume": {"min": "0.05"}})", "volume.min:"},
      {R"({"points": [1], "volume": {"min": "1.12345"}})", "volume.min:"},
      {R"({"points": [1], "volume": {"min": "20.00", "max": "10.00"}})", "volume: min 20.00 is above max 10.00"},
      {R"({"points": [1], "volume": {"least": "1.00"}})", "volume: unknown member 'least'"},
      {R"({"points": [1], "volume": "5.00"})", "volume:"},
      {R"({"points": [1], "walkOffAfterS": 0})", "walkOffAfterS:"},
      {R"({"points": [1], "walkOffAfterS": 3601})", "walkOffAfterS:"},
      {R"({"points": [1], "durationS": 604801})", "durationS:"},
      {R"({"points": [1], "durationS": 10.5})", "durationS:"},
      {R"({"points": [1], "seed": -1})", "seed:"},
      {R"({"points": [1], "seed": 9007199254740992})", "seed:"},
      {R"({"points": [1], "speed": 100})", "unknown member 'speed'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const HttpAnswer a = site.Post("/api/v1/generator", c.body);
    EXPECT_EQ(a.status, 400);
    EXPECT_TRUE(a.json()["error"].toString().startsWith(c.names)) << a.json()["error"].toString().toStdString();
  }
  EXPECT_EQ(site.Get("/api/v1/generator").json()["state"], "idle");
  EXPECT_EQ(site.Get("/api/v1/points/1").json()["state"], "Idle");
  // A good plan, but this site's flow timer is stopped: no fuel could flow.
  const HttpAnswer stopped = site.Post("/api/v1/generator", R"({"points": [1]})");
  EXPECT_EQ(stopped.status, 409);
  EXPECT_EQ(stopped.json()["error"], "the flow timer is not running");
}

}  // namespace
}  // namespace vantor::test
