// The scenario routes over real HTTP: a scenario posted as YAML or JSON runs on the
// site (parallel branches, a repeat, a prompt that waits for its confirmation), its
// steps tick off in GET and on the event stream, one runs at a time, DELETE stops it; a
// bad scenario is refused with its line and column and runs nothing.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <fstream>
#include <iterator>

#include "api/api_site.h"
#include "scenario/scenarios.h"
#include "support/event_loop.h"

namespace vantor::test {
namespace {

const Headers kYaml{{"Content-Type", "application/yaml"}};

struct ScenarioSite {
  ApiSite site;

  QJsonObject Run(int id) { return site.Get(QString("/api/v1/scenarios/%1").arg(id)).json(); }
  // Pumps until the run has ended; its last view.
  QJsonObject Ended(int id, int timeoutMs = 10000) {
    QJsonObject run;
    PumpUntil([&] { return (run = Run(id))["state"] != "running"; }, timeoutMs);
    return run;
  }
};

TEST(ApiScenarios, RunsAYamlScenarioStepByStepWithAPromptConfirmedByTheApi) {
  ScenarioSite s;
  EventListener events(s.site, "?types=scenario");
  const HttpAnswer started = s.site.Post("/api/v1/scenarios", R"(version: 1
name: Guided
steps:
  - lift: {fp: 1, nozzle: 1}
  - expect: {point: {fp: 1, state: Calling}, withinMs: 2000}
  - parallel:
      - [{wait: 30}]
      - [{repeat: {times: 2, steps: [{wait: 10}]}}]
  - prompt: {text: "Sell a prepay of 20.00 on point 2", confirm: true, action: {do: prepay, fp: 2, amount: "20.00"}}
  - hangup: {fp: 1}
  - expect: {point: {fp: 1, state: Idle}, withinMs: 2000}
)",
                                         kYaml);
  ASSERT_EQ(started.status, 202) << started.body.toStdString();
  const int id = started.json()["id"].toInt();
  QJsonObject run;
  ASSERT_TRUE(PumpUntil([&] { return !(run = s.Run(id))["prompt"].isNull(); }, 5000))
      << run["state"].toString().toStdString();
  EXPECT_EQ(run["state"], "running");
  const QJsonArray steps = run["steps"].toArray();
  ASSERT_EQ(steps.size(), 9);
  EXPECT_EQ(steps[0].toObject()["status"], "passed");
  EXPECT_EQ(steps[0].toObject()["line"], 4);
  EXPECT_EQ(steps[6].toObject()["status"], "running");  // the prompt
  EXPECT_EQ(steps[7].toObject()["status"], "pending");
  // One at a time.
  EXPECT_EQ(s.site.Post("/api/v1/scenarios", R"({"version": 1, "name": "x", "steps": []})").status, 409);
  // The prompt went out with its action, for a POS's own test harness.
  QJsonObject prompt;
  ASSERT_TRUE(PumpUntil([&] {
    for (const QJsonObject& e : events.OfType("scenario"))
      if (e["event"] == "prompt") prompt = e;
    return !prompt.isEmpty();
  }));
  EXPECT_EQ(prompt["text"], "Sell a prepay of 20.00 on point 2");
  EXPECT_EQ(prompt["action"].toObject()["do"], "prepay");
  EXPECT_EQ(prompt["action"].toObject()["amount"], "20.00");
  EXPECT_EQ(prompt["confirm"], true);

  EXPECT_EQ(s.site.Post(QString("/api/v1/scenarios/%1/confirm").arg(id), R"({"prompt": 99})").status, 409);
  EXPECT_EQ(s.site.Post(QString("/api/v1/scenarios/%1/confirm").arg(id), "{}").status, 200);
  run = s.Ended(id);
  EXPECT_EQ(run["state"], "passed");
  EXPECT_TRUE(run["result"].toObject()["passed"].toBool());
  for (const QJsonValue& step : run["steps"].toArray())
    EXPECT_EQ(step.toObject()["status"], "passed") << step.toObject()["text"].toString().toStdString();
  // Each step was an event as it started and ended, and the end too.
  int passed = 0;
  bool finished = false;
  PumpUntil([&] {
    passed = 0;
    for (const QJsonObject& e : events.OfType("scenario")) {
      passed += e["event"] == "step" && e["status"] == "passed";
      finished = finished || (e["event"] == "finished" && e["passed"] == true);
    }
    return finished;
  });
  EXPECT_EQ(passed, 10);  // the repeated wait passed twice
  EXPECT_TRUE(finished);
  // And every step is in the traffic log, captioned SCENARIO.
  std::ifstream log(s.site.emu().LogFilePath());
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("SCENARIO\n"), std::string::npos);
  EXPECT_NE(text.find("run 1 line 9 passed: {prompt: {text: Sell a prepay of 20.00 on point 2"), std::string::npos)
      << text;
  EXPECT_NE(text.find("run 1 passed"), std::string::npos);
}

TEST(ApiScenarios, AFailingStepSaysItsLineWhyAndTheNearestEntries) {
  ScenarioSite s;
  const HttpAnswer started = s.site.Post("/api/v1/scenarios", R"({"version": 1, "name": "No POS",
    "steps": [{"lift": {"fp": 2, "nozzle": 1}},
              {"expect": {"frame": {"name": "AuthorizeRequest", "fp": 2, "dir": "rx"}, "withinMs": 100}},
              {"hangup": {"fp": 2}}]})");
  ASSERT_EQ(started.status, 202);
  const QJsonObject run = s.Ended(started.json()["id"].toInt());
  EXPECT_EQ(run["state"], "failed");
  const QJsonObject result = run["result"].toObject();
  EXPECT_EQ(result["line"], 3);
  EXPECT_NE(result["failure"].toString().indexOf(
                R"(no frame matching {"dir":"rx","fp":2,"name":"AuthorizeRequest"} within 100 ms)"),
            -1)
      << result["failure"].toString().toStdString();
  EXPECT_EQ(run["steps"].toArray()[1].toObject()["status"], "failed");
  EXPECT_EQ(run["steps"].toArray()[2].toObject()["status"], "skipped");  // nothing after a failure runs
  EXPECT_EQ(s.site.Get("/api/v1/points/2").json()["state"], "Calling");
}

// Scenarios given no customer generator (the site's always has one): the step fails and
// says why.
TEST(ApiScenarios, AGenerateStepWithoutTheGeneratorFailsAndSaysSo) {
  ScenarioSite s;
  scenario::Scenarios bare(s.site.emu(), {}, {});
  const scenario::Loaded loaded = scenario::LoadText(
      R"({"version": 1, "name": "Soak", "steps": [{"generate": {"points": [1], "seed": 1}}]})", "scenario", {});
  ASSERT_TRUE(loaded.scenario) << loaded.error;
  const int id = bare.Start(*loaded.scenario);
  ASSERT_NE(id, 0);
  ASSERT_TRUE(PumpUntil([&] { return bare.Find(id)->result().done; }));
  const QJsonObject run = scenario::Scenarios::RunJson(*bare.Find(id));
  EXPECT_NE(run["result"].toObject()["failure"].toString().indexOf("the customer generator is not available"), -1);
}

// The site's generator runs a scenario's generate step posted to the API.
TEST(ApiScenarios, AGenerateStepRunsTheSitesGenerator) {
  ScenarioSite s;
  s.site.emu().sim().StartTimer();  // the generator's customers need fuel to flow
  const HttpAnswer started = s.site.Post(
      "/api/v1/scenarios", R"({"version": 1, "name": "Soak", "steps": [{"generate": {"points": [1], "seed": 1}}]})");
  ASSERT_EQ(started.status, 202);
  ASSERT_TRUE(PumpUntil([&] { return s.site.Get("/api/v1/generator").json()["state"] == "running"; }));
  ASSERT_EQ(s.site.Delete("/api/v1/generator").status, 200);
  const QJsonObject run = s.Ended(started.json()["id"].toInt());
  EXPECT_EQ(run["state"], "failed");
  EXPECT_NE(run["result"].toObject()["failure"].toString().indexOf("the customer generator was stopped"), -1);
}

TEST(ApiScenarios, DeleteStopsARunAndABadScenarioRunsNothing) {
  ScenarioSite s;
  const HttpAnswer started =
      s.site.Post("/api/v1/scenarios", "version: 1\nname: Long\nsteps:\n  - wait: 600000\n  - lift: {fp: 1}\n", kYaml);
  ASSERT_EQ(started.status, 202);
  const QString path = QString("/api/v1/scenarios/%1").arg(started.json()["id"].toInt());
  const HttpAnswer stopped = s.site.Delete(path);
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.json()["state"], "stopped");
  EXPECT_EQ(s.site.Delete(path).status, 409);
  EXPECT_EQ(s.site.Get("/api/v1/points/1").json()["state"], "Idle");
  EXPECT_EQ(s.site.Get("/api/v1/scenarios/99").status, 404);

  const HttpAnswer bad = s.site.Post("/api/v1/scenarios",
                                     "version: 1\nname: Bad\nsteps:\n  - lift: {fp: 1}\n  - hangup: {fp: 30}\n", kYaml);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["error"].toString().toStdString(), "scenario:5:18: 'fp' must be a whole number 1..20, not '30'");
  EXPECT_EQ(s.site.Get("/api/v1/points/1").json()["state"], "Idle");
  EXPECT_EQ(s.site.Post("/api/v1/scenarios", "version: 1", {{"Content-Type", "text/plain"}}).status, 415);
}

}  // namespace
}  // namespace vantor::test

namespace vantor::test {
namespace {

// Each kind of expectation judged on a site without a POS: what passes, and the reason
// of what fails.
struct VerdictCase {
  const char* name;
  const char* steps;    // the JSON list of steps
  const char* failure;  // nullptr: passes; else a part of the failure
};

class ApiScenarioVerdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(ApiScenarioVerdicts, PassOrFailWithTheirReason) {
  const VerdictCase& c = GetParam();
  ScenarioSite s;
  const QByteArray body = QByteArray(R"({"version": 1, "name": "v", "steps": )") + c.steps + "}";
  const HttpAnswer started = s.site.Post("/api/v1/scenarios", body);
  ASSERT_EQ(started.status, 202) << started.body.toStdString();
  const QJsonObject run = s.Ended(started.json()["id"].toInt());
  const std::string failure = run["result"].toObject()["failure"].toString().toStdString();
  if (!c.failure) {
    EXPECT_EQ(run["state"], "passed") << failure;
  } else {
    EXPECT_EQ(run["state"], "failed");
    EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Expectations, ApiScenarioVerdicts,
    ::testing::Values(
        VerdictCase{
            "NoSuchFrameComes",
            R"([{"lift": {"fp": 1}}, {"expect": {"not": {"frame": {"name": "AuthorizeRequest"}}}, "withinMs": 50}])",
            nullptr},
        VerdictCase{"ASequenceThatDoesNotCome",
                    R"([{"expect": {"sequence": [{"name": "Logon"}, {"name": "AuthorizeRequest"}]}, "withinMs": 50}])",
                    "the sequence did not come within 50 ms"},
        VerdictCase{"NoPosConnected", R"([{"expect": {"clients": {"channel": 0, "max": 0}}}])", nullptr},
        VerdictCase{"APosMissing", R"([{"expect": {"clients": {"channel": 1, "min": 1}, "withinMs": 50}}])",
                    "0 POS connected on channel 1, not at least 1 within 50 ms"},
        VerdictCase{"AFindingThatDoesNotCome", R"([{"expect": {"findings": {"code": "no-logon"}, "withinMs": 50}}])",
                    "no finding no-logon within 50 ms"},
        VerdictCase{"NoSaleYet", R"([{"expect": {"sale": {"fp": 1, "state": "cleared"}, "withinMs": 50}}])",
                    "no sale on fuelling point 1 cleared within 50 ms: no new sale on the point"},
        VerdictCase{
            "ANozzleLifted",
            R"([{"lift": {"fp": 1, "nozzle": 2}}, {"expect": {"point": {"fp": 1, "nozzle": 2, "state": "Calling"}}},
                        {"hangup": {"fp": 1}}])",
            nullptr},
        VerdictCase{"RepeatedCustomers",
                    R"([{"repeat": {"times": 3, "steps": [{"lift": {"fp": 2}}, {"hangup": {"fp": 2}}]}}])", nullptr},
        VerdictCase{"AGestureRefused", R"([{"hangup": {"fp": 3}}])", "no nozzle of the point is lifted"},
        VerdictCase{
            "ANamedFaultOnAndOff",
            R"([{"fault": {"kind": "offline", "fp": 4, "as": "off"}}, {"removeFault": "off"}, {"removeFaults": {}}])",
            nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

// A run holds what its steps in progress need and no more: a wait's timer goes once it
// has fired, not at the end of the run.
TEST(ApiScenarios, AWaitsTimerIsFreedOnceItHasFired) {
  ScenarioSite s;
  const HttpAnswer started = s.site.Post("/api/v1/scenarios", R"(version: 1
name: Many waits
steps:
  - repeat: {times: 40, steps: [{wait: 1}]}
  - wait: 60000
)",
                                         kYaml);
  ASSERT_EQ(started.status, 202) << started.body.toStdString();
  const int id = started.json()["id"].toInt();
  ASSERT_TRUE(PumpUntil([&] { return s.Run(id)["steps"].toArray()[0].toObject()["status"] == "passed"; }, 10000));
  test::RunLater();
  ASSERT_NE(s.site.scenarios().running(), nullptr);
  EXPECT_LE(s.site.scenarios().running()->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly).size(), 2);
  EXPECT_EQ(s.site.Delete(QString("/api/v1/scenarios/%1").arg(id)).status, 200);
}

}  // namespace
}  // namespace vantor::test
