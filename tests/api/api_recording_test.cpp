// Recording by doing through the control API: started, stopped with the YAML text of
// the gestures made through the API in the meantime; a second start and a stop without a
// start are refused.
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include "api_site.h"
#include "scenario/scenarios.h"
#include "support/event_loop.h"
#include "support/test_pos.h"

namespace vantor::test {
namespace {

// Walks one recorder through idle, refused starts, running and stopped. The state is read back
// between the steps, so a refused request that changed it would show at the next read.
TEST(ApiRecording, StartedAndStoppedWithTheScenarioAsYaml) {
  ApiSite site;
  EXPECT_EQ(site.Get("/api/v1/recording").json()["recording"], false);
  EXPECT_EQ(site.Delete("/api/v1/recording").status, 409);
  EXPECT_EQ(site.Post("/api/v1/recording", R"({"name": ""})").status, 400);
  EXPECT_EQ(site.Post("/api/v1/recording", R"({"name": "two\nlines"})").status, 400);
  EXPECT_EQ(site.Post("/api/v1/recording", R"({"name": "bell \u0007"})").status, 400);
  EXPECT_EQ(site.Post("/api/v1/recording", R"({"name": ")" + QByteArray(201, 'x') + R"("})").status, 400);
  EXPECT_EQ(site.Post("/api/v1/recording", R"({"title": "x"})").status, 400);
  EXPECT_EQ(site.Get("/api/v1/recording").json()["recording"], false) << "a refused start records nothing";

  const HttpAnswer started = site.Post("/api/v1/recording", R"({"name": "Lift and hang up"})");
  ASSERT_EQ(started.status, 201);
  // Refused because a recording is running. That one must go on untouched: its name and steps are
  // checked in the YAML below.
  EXPECT_EQ(site.Post("/api/v1/recording", "").status, 409);
  ASSERT_EQ(site.Post("/api/v1/points/2/lift", R"({"nozzle": 3})").status, 200);
  EXPECT_EQ(site.Post("/api/v1/points/2/flow", R"({"rate": 4})").status, 409) << "refused: not recorded";
  ASSERT_EQ(site.Post("/api/v1/points/2/hangup", "").status, 200);
  // Lift and hang-up make 2; the refused flow would have made it 3. The reset that opens the steps
  // in the YAML is not counted here.
  EXPECT_EQ(site.Get("/api/v1/recording").json()["steps"].toInt(), 2);

  // The stop is also the only time the test gets the text, so the answer is kept; with nothing
  // recording, a DELETE is a 409, as at the top.
  const HttpAnswer yaml = site.Delete("/api/v1/recording");
  ASSERT_EQ(yaml.status, 200);
  EXPECT_TRUE(yaml.head.toLower().contains("content-type: application/yaml")) << yaml.head.toStdString();
  const QByteArray text = yaml.body;
  // Matched as one piece, to hold the order too: the wait for a client stands under before, and a
  // reset nobody asked for through the API comes ahead of the lift.
  EXPECT_TRUE(
      text.contains("version: 1\nname: \"Lift and hang up\"\nbefore:\n  - expect: {clients: {channel: 0, min: 1}, "
                    "withinMs: 60000}\nsteps:\n  - reset: {}\n  - lift: {fp: 2, nozzle: 3}\n"))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith("  - hangup: {fp: 2}\n")) << text.toStdString();
  EXPECT_FALSE(text.contains("flow"));
  EXPECT_EQ(site.Get("/api/v1/recording").json()["recording"], false);
}

TEST(ApiRecording, TheGeneratorsCustomersAreNotRecorded) {
  ApiSite site;
  site.emu().sim().StartTimer();
  ASSERT_EQ(site.Post("/api/v1/recording", "{}").status, 201);
  ASSERT_EQ(site.Put("/api/v1/speed", R"({"speed": 100})").status, 200);
  ASSERT_EQ(site.Post("/api/v1/generator", R"({"points": [3], "customersPerHour": 3600, "walkOffAfterS": 1})").status,
            202);
  // Waits for a finished walk-off, because without a customer the check of the YAML would pass
  // with nothing to leave out.
  ASSERT_TRUE(PumpUntil(
      [&] { return site.Get("/api/v1/generator").json()["counts"].toObject()["walkOffs"].toInt() > 0; }, 10000));
  ASSERT_EQ(site.Delete("/api/v1/generator").status, 200);
  // The generator has only point 3, so a step on point 1 can only be this one.
  ASSERT_EQ(site.Post("/api/v1/points/1/lift", R"({"nozzle": 1})").status, 200);
  const QByteArray text = site.Delete("/api/v1/recording").body;
  // The match runs from steps: to the end of the text, so a customer's gesture before or after the
  // lift would break it.
  EXPECT_TRUE(text.endsWith("steps:\n  - reset: {}\n  - lift: {fp: 1, nozzle: 1}\n")) << text.toStdString();
}

// What was recorded replays as a scenario against the same POS and passes: the gestures
// are made again and the POS's answers (the authorisation, the clear) are expected again.
TEST(ApiRecording, ARecordedSessionReplaysAsAScenarioAgainstTheSamePos) {
  ApiSite site;
  site.emu().sim().StartTimer();
  ASSERT_EQ(site.Put("/api/v1/speed", R"({"speed": 100})").status, 200);
  TestPos pos(site.posPort(2), site.address);
  const auto state = [&](int fp) { return site.Get(QString("/api/v1/points/%1").arg(fp)).json()["state"].toString(); };

  ASSERT_EQ(site.Post("/api/v1/recording", R"({"name": "Postpay replayed"})").status, 201);
  ASSERT_EQ(site.Post("/api/v1/points/1/lift", R"({"nozzle": 1})").status, 200);
  // ServeUntil and not PumpUntil: the point gets to Starting only if the POS answers its call
  // during the wait.
  ASSERT_TRUE(pos.ServeUntil([&] { return state(1) == "Starting"; }, 10000));
  ASSERT_EQ(site.Post("/api/v1/points/1/dispense", R"({"volume": "3.00"})").status, 200);
  // The POS's clear handled: the recording looks at the point in the loop's next pass,
  // long before the answer to the request that sees the sale cleared.
  ASSERT_TRUE(pos.ServeUntil(
      [&] {
        const QJsonArray sales = site.Get("/api/v1/transactions?fp=1&last=1").json()["transactions"].toArray();
        return !sales.isEmpty() && sales[0].toObject()["state"] == "cleared";
      },
      10000));
  const QByteArray yaml = site.Delete("/api/v1/recording").body;
  EXPECT_TRUE(yaml.contains("state: Starting")) << yaml.toStdString();
  EXPECT_TRUE(yaml.contains("cleared")) << yaml.toStdString();

  ASSERT_EQ(site.Post("/api/v1/forecourt/clear", "").status, 200);
  // The YAML is posted just as the stop returned it, so this also shows that a recording is a
  // valid scenario without editing.
  const HttpAnswer started = site.Post("/api/v1/scenarios", yaml, {{"Content-Type", "application/yaml"}});
  ASSERT_EQ(started.status, 202) << started.body.toStdString();
  const QString path = QString("/api/v1/scenarios/%1").arg(started.json()["id"].toInt());
  QJsonObject run;
  // Each poll stores its answer in run, so the checks below see the very answer that ended the
  // wait. The POS is served meanwhile, as the replay expects its replies.
  ASSERT_TRUE(pos.ServeUntil([&] { return (run = site.Get(path).json())["state"] != "running"; }, 30000));
  EXPECT_EQ(run["state"], "passed") << QJsonDocument(run).toJson().toStdString();
  // One clear for the sale made by hand and one for its replay; 1 would mean that the replay
  // passed without the POS clearing its sale.
  EXPECT_EQ(pos.cleared(), 2);
}

}  // namespace
}  // namespace vantor::test
