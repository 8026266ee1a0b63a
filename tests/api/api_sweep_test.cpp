// The sweep's routes over real HTTP, on a site without a POS: the state before any sweep,
// settings refused with the member at fault (and nothing started), one sweep at a time and
// none beside a scenario, the baseline waiting for its POS, and a stop that puts the
// forecourt back and keeps the state to read.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "api/api_site.h"

namespace vantor::test {
namespace {

const char* kSweep = "/api/v1/sweep";

TEST(ApiSweep, StartsWaitsForItsPosAndStops) {
  ApiSite site;
  const QJsonObject idle = site.Get(kSweep).json();
  EXPECT_EQ(idle["state"], "idle");
  EXPECT_TRUE(idle["sweep"].toObject()["cells"].toArray().isEmpty());
  EXPECT_EQ(site.Get(QString(kSweep) + "?x=1").status, 400);

  const struct {
    const char* body;
    const char* error;
  } refused[] = {
      {R"({"fp": 0})", "'fp' must be a whole number from 1 to 20"},
      {R"({"faults": ["slow"]})", "unknown fault kind 'slow'"},
      {R"({"patience": 3000})", "patience"},
      {R"({"fp": 20})", "fuelling point 20 is not configured"},
  };
  for (const auto& r : refused) {
    const HttpAnswer a = site.Post(kSweep, r.body);
    EXPECT_EQ(a.status, 400) << r.body;
    EXPECT_NE(a.json()["error"].toString().toStdString().find(r.error), std::string::npos) << a.body.toStdString();
  }
  EXPECT_EQ(site.Get(kSweep).json()["state"], "idle");
  EXPECT_EQ(site.Delete(kSweep).status, 409);

  // Beside a scenario, no sweep: the forecourt is one.
  const HttpAnswer scenario =
      site.Post("/api/v1/scenarios", R"({"version": 1, "name": "Long", "steps": [{"wait": 600000}]})");
  ASSERT_EQ(scenario.status, 202);
  EXPECT_EQ(site.Post(kSweep, "{}").status, 409);
  site.Delete(QString("/api/v1/scenarios/%1").arg(scenario.json()["id"].toInt()));

  const HttpAnswer started = site.Post(kSweep, R"({"patienceMs": 2000, "faults": ["noReply"]})");
  ASSERT_EQ(started.status, 202) << started.body.toStdString();
  const QJsonObject state = started.json();
  EXPECT_EQ(state["state"], "baseline");
  EXPECT_EQ(state["settings"].toObject()["patienceMs"], 2000);
  EXPECT_EQ(state["settings"].toObject()["boundMs"], 20000);
  // The baseline is a scenario run, waiting for a POS to connect.
  const int run = state["current"].toObject()["run"].toInt();
  ASSERT_GT(run, 0);
  EXPECT_EQ(site.Get(QString("/api/v1/scenarios/%1").arg(run)).json()["state"], "running");
  EXPECT_EQ(site.Post(kSweep, "{}").status, 409);
  EXPECT_EQ(site.Post("/api/v1/scenarios", R"({"version": 1, "name": "x", "steps": []})").status, 409);

  const HttpAnswer stopped = site.Delete(kSweep);
  ASSERT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.json()["state"], "stopped");
  EXPECT_EQ(site.Get(QString("/api/v1/scenarios/%1").arg(run)).json()["state"], "stopped");
  EXPECT_EQ(site.Get(kSweep).json()["state"], "stopped");
  EXPECT_EQ(site.Delete(kSweep).status, 409);
}

}  // namespace
}  // namespace vantor::test
