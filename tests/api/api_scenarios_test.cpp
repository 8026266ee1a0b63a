// The scenario routes over real HTTP: a scenario posted as YAML or JSON runs on the
// site (parallel branches, a repeat, a prompt that waits for its confirmation), its
// steps tick off in GET and on the event stream, one runs at a time, DELETE stops it; a
// bad scenario is refused with its line and column and runs nothing.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <fstream>
#include <iterator>

#include "api/api_site.h"
#include "scenario/scenarios.h"
#include "support/event_loop.h"
#include "support/test_pos.h"

namespace vantor::test {
namespace {

// ApiSite::Post sends application/json unless the headers name another Content-Type, so a scenario
// written as YAML has to pass this along.
const Headers kYaml{{"Content-Type", "application/yaml"}};

struct ScenarioSite {
  ApiSite site;

  // Reads the run over HTTP as any client would. The request pumps the event loop while it waits,
  // so the emulator and the API go on working during the call.
  QJsonObject Run(int id) { return site.Get(QString("/api/v1/scenarios/%1").arg(id)).json(); }
  // Pumps until the run has ended; its last view.
  QJsonObject Ended(int id, int timeoutMs = 10000) {
    // Assigned anew at each check, so what is returned is the view that ended the wait. After a
    // timeout it still says "running", and it is the caller's check of the state that fails.
    QJsonObject run;
    PumpUntil([&] { return (run = Run(id))["state"] != "running"; }, timeoutMs);
    return run;
  }
};

// Follows one run from its start to its log entries. It stops at the prompt for as long as nobody
// confirms it, which gives the test a steady state in which to look at the steps and try a second
// scenario.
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
  // The condition stores each view it fetches, so the checks below look at the same answer that
  // showed the prompt.
  ASSERT_TRUE(PumpUntil([&] { return !(run = s.Run(id))["prompt"].isNull(); }, 5000))
      << run["state"].toString().toStdString();
  EXPECT_EQ(run["state"], "running");
  const QJsonArray steps = run["steps"].toArray();
  // Nested steps are listed in the order written, each container before its contents: lift,
  // expect, parallel, wait 30, repeat, wait 10, prompt, hangup, expect. That makes 9, with the
  // prompt at index 6.
  ASSERT_EQ(steps.size(), 9);
  EXPECT_EQ(steps[0].toObject()["status"], "passed");
  EXPECT_EQ(steps[0].toObject()["line"], 4);
  EXPECT_EQ(steps[6].toObject()["status"], "running");  // the prompt
  EXPECT_EQ(steps[7].toObject()["status"], "pending");
  // One at a time.
  EXPECT_EQ(s.site.Post("/api/v1/scenarios", R"({"version": 1, "name": "x", "steps": []})").status, 409);
  // The prompt went out with its action, for a POS's own test harness.
  QJsonObject prompt;
  // The event comes over a socket of its own and may arrive later than the GET that already showed
  // the prompt.
  ASSERT_TRUE(PumpUntil([&] {
    for (const QJsonObject& e : events.OfType("scenario"))
      if (e["event"] == "prompt") prompt = e;
    return !prompt.isEmpty();
  }));
  EXPECT_EQ(prompt["text"], "Sell a prepay of 20.00 on point 2");
  EXPECT_EQ(prompt["action"].toObject()["do"], "prepay");
  EXPECT_EQ(prompt["action"].toObject()["amount"], "20.00");
  EXPECT_EQ(prompt["confirm"], true);

  // A confirmation for a prompt that is not the waiting one is refused and leaves the run waiting.
  // The empty object after it names no prompt and confirms the one that waits.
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
  // Every check counts the whole list of events again, so the count starts from 0 each time;
  // otherwise a step would be added once per check. Waiting for the finishing event lets the
  // events of the steps before it arrive first.
  PumpUntil([&] {
    passed = 0;
    for (const QJsonObject& e : events.OfType("scenario")) {
      passed += e["event"] == "step" && e["status"] == "passed";
      finished = finished || (e["event"] == "finished" && e["passed"] == true);
    }
    return finished;
  });
  // Nine steps are listed, and the wait inside the repeat runs twice: 9 + 1 = 10 events, though
  // the list of steps still shows that wait once.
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
  // The runner put the forecourt back: the point it left calling is Idle for the next one.
  EXPECT_EQ(s.site.Get("/api/v1/points/2").json()["state"], "Idle");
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

// The wait of 600000 ms is ten minutes, far longer than the test takes, so the run is still going
// when the DELETE arrives.
TEST(ApiScenarios, DeleteStopsARunAndABadScenarioRunsNothing) {
  ScenarioSite s;
  const HttpAnswer started =
      s.site.Post("/api/v1/scenarios", "version: 1\nname: Long\nsteps:\n  - wait: 600000\n  - lift: {fp: 1}\n", kYaml);
  ASSERT_EQ(started.status, 202);
  const QString path = QString("/api/v1/scenarios/%1").arg(started.json()["id"].toInt());
  const HttpAnswer stopped = s.site.Delete(path);
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.json()["state"], "stopped");
  // The run has already ended, so there is nothing left to stop: a conflict (409), whereas a run
  // that never existed gives 404 below.
  EXPECT_EQ(s.site.Delete(path).status, 409);
  // The lift stands after the wait that was cut short, so an idle point shows that stopping did
  // not let the later steps run.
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
  // Also the last part of the test's name, so it must be unique in the list and made of letters
  // and digits, as GoogleTest asks.
  const char* name;
  // Pasted unchanged into the body, so it must be valid JSON and a valid scenario; otherwise the
  // 202 check fails before any verdict is reached.
  const char* steps;    // the JSON list of steps
  const char* failure;  // nullptr: passes; else a part of the failure
};

class ApiScenarioVerdicts : public ::testing::TestWithParam<VerdictCase> {};

// Every case gets a new site, so no lifted nozzle, fault or frame of one case can affect another.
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

// Expectations meant to fail have a limit of 50 ms, because they wait it out in full. The texts
// are parts of the reason given, so a case pins only the words that matter to it.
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

// A run stopped in the middle of a repeat leaves none of its rounds behind (the sanitizer
// build's leak check sees what would stay).
TEST(ApiScenarios, ARunStoppedInTheMiddleOfARepeatLeavesNothingBehind) {
  ScenarioSite s;
  const HttpAnswer started = s.site.Post("/api/v1/scenarios", R"(version: 1
name: Rounds
steps:
  - repeat: {times: 10000, steps: [{wait: 5}]}
)",
                                         kYaml);
  ASSERT_EQ(started.status, 202) << started.body.toStdString();
  const int id = started.json()["id"].toInt();
  PumpFor(50);  // a few rounds
  EXPECT_EQ(s.site.Delete(QString("/api/v1/scenarios/%1").arg(id)).status, 200);
  EXPECT_EQ(s.Ended(id)["state"], "stopped");
}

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

// A scenario is judged on its own: whatever it left behind is put back once it has ended,
// passed or failed (the faults it added, its speed and thresholds, the forecourt), and
// its after steps always run. A fault switched on before it stays.
TEST(ApiScenarios, AFailedScenarioLeavesNothingBehindAndItsAfterStepsRun) {
  ScenarioSite s;
  const HttpAnswer own = s.site.Post("/api/v1/faults", R"({"kind": "offline", "fp": 5})");
  ASSERT_EQ(own.status, 201);
  const HttpAnswer started = s.site.Post("/api/v1/scenarios", R"(version: 1
name: Leaves everything behind
steps:
  - speed: 50
  - checks: {actMs: 9000}
  - fault: {kind: offline, fp: 2}
  - fault: {kind: delay, channel: 0, ms: 5, as: slow}
  - lift: {fp: 1}
  - expect: {point: {fp: 1, state: Fuelling}, withinMs: 50}
  - lift: {fp: 4}
after:
  - expect: {point: {fp: 1, state: Calling}}
  - lift: {fp: 3}
)",
                                         kYaml);
  ASSERT_EQ(started.status, 202) << started.body.toStdString();
  const QJsonObject run = s.Ended(started.json()["id"].toInt());
  EXPECT_EQ(run["state"], "failed");
  EXPECT_EQ(run["result"].toObject()["line"], 9);
  const QJsonArray steps = run["steps"].toArray();
  ASSERT_EQ(steps.size(), 9);
  EXPECT_EQ(steps[6].toObject()["status"], "skipped");
  EXPECT_EQ(steps[7].toObject()["status"], "passed");  // the after steps ran all the same
  EXPECT_EQ(steps[8].toObject()["status"], "passed");
  const QJsonArray faults = s.site.Get("/api/v1/faults").json()["faults"].toArray();
  ASSERT_EQ(faults.size(), 1);
  EXPECT_EQ(faults[0].toObject()["id"], own.json()["id"]);
  EXPECT_EQ(s.site.Get("/api/v1/speed").json()["speed"], 1);
  EXPECT_EQ(s.site.Get("/api/v1/checks").json()["config"].toObject()["actMs"], 2000);
  for (int fp : {1, 3, 4}) EXPECT_EQ(s.site.Get(QString("/api/v1/points/%1").arg(fp)).json()["state"], "Idle") << fp;
}

// A finding fails the scenario that raised it, unless the scenario expects it.
TEST(ApiScenarios, AFindingFailsTheScenarioUnlessItIsExpected) {
  ScenarioSite s;
  const auto runWith = [&](const char* steps) {
    const HttpAnswer started =
        s.site.Post("/api/v1/scenarios", QByteArray("version: 1\nname: f\nsteps:\n") + steps, kYaml);
    EXPECT_EQ(started.status, 202) << started.body.toStdString();
    // A POS that asks before it logs on, while the scenario runs.
    auto pos = s.site.Connect(1);
    pos->SendBody(TData{0x01, 0x15, 0x00, 0x01});
    return s.Ended(started.json()["id"].toInt());
  };
  const QJsonObject failed = runWith("  - wait: 300\n");
  EXPECT_EQ(failed["state"], "failed");
  const QString failure = failed["result"].toObject()["failure"].toString();
  EXPECT_TRUE(
      failure.contains(QRegularExpression("^finding \\d+ no-logon fp 1: FpStatusRequest on APC1 before any logon")))
      << failure.toStdString();
  EXPECT_FALSE(failed["result"].toObject()["nearest"].toArray().isEmpty());
  const QJsonObject expected = runWith("  - expect: {findings: {code: no-logon}, withinMs: 5000}\n");
  EXPECT_EQ(expected["state"], "passed") << expected["result"].toObject()["failure"].toString().toStdString();
}

// Prompts are never lost: the scenario can wait for a listener, the pending prompt is in
// its view with its action, and a listener that joins late hears of it at once.
TEST(ApiScenarios, APendingPromptIsShownAndToldToAListenerThatJoinsLate) {
  ScenarioSite s;
  const HttpAnswer started = s.site.Post("/api/v1/scenarios", R"(version: 1
name: Waits for a harness
before:
  - expect: {listeners: {min: 1}, withinMs: 5000}
steps:
  - prompt: {text: "Authorise point 2", action: {do: authorize, fp: 2}}
  - wait: 60000
)",
                                         kYaml);
  ASSERT_EQ(started.status, 202) << started.body.toStdString();
  const int id = started.json()["id"].toInt();
  PumpFor(100);
  QJsonObject run = s.Run(id);
  EXPECT_EQ(run["steps"].toArray()[0].toObject()["status"], "running");  // no listener yet
  EXPECT_TRUE(run["prompt"].isNull());
  EventListener first(s.site, "?types=scenario");
  ASSERT_TRUE(PumpUntil([&] { return !(run = s.Run(id))["prompt"].isNull(); }));
  const QJsonObject pending = run["prompt"].toObject();
  EXPECT_EQ(pending["text"], "Authorise point 2");
  EXPECT_EQ(pending["action"].toObject()["do"], "authorize");
  EXPECT_EQ(pending["waits"], false);
  EventListener late(s.site, "?types=scenario,point");
  ASSERT_TRUE(PumpUntil([&] { return !late.OfType("scenario").empty(); }));
  const QJsonObject told = late.OfType("scenario").front();
  EXPECT_EQ(told["event"], "prompt");
  EXPECT_EQ(told["prompt"], pending["prompt"]);
  EXPECT_EQ(told["action"].toObject()["fp"], 2);
  // A listener of other events is told nothing of it.
  EventListener other(s.site, "?types=point");
  PumpFor(100);
  EXPECT_TRUE(other.OfType("scenario").empty());
  EXPECT_EQ(s.site.Delete(QString("/api/v1/scenarios/%1").arg(id)).status, 200);
  // The end closes it.
  ASSERT_TRUE(PumpUntil([&] {
    for (const QJsonObject& e : first.OfType("scenario"))
      if (e["event"] == "promptClosed" && e["outcome"] == "ended") return true;
    return false;
  }));
}

// Answers from the POS: an ask judged against what vantor knows (a wrong value fails the
// step with both), a confirm answered no with a reason; what the scenario captured, where
// an expectation looks from, and expectations in any order, each taking a frame of its own.
TEST(ApiScenarios, TheAnswersOfThePosAreJudgedAndCapturedValuesUsed) {
  ScenarioSite s;
  TestPos pos(s.site.posPort(2), s.site.address);
  EventListener events(s.site, "?types=scenario");
  const HttpAnswer started = s.site.Post("/api/v1/scenarios", R"(version: 1
name: A sale asked about
timeoutMs: 5000
steps:
  - lift: {fp: 1}
    id: lift
  - expect: {point: {fp: 1, state: Starting}}
  - dispense: {fp: 1, volume: "2.00"}
  - expect: {frame: {name: TransactionMessage, fp: 1}, capture: {sale: trans}}
  - expect: {sale: {fp: 1, trans: "${sale}", state: cleared}}
  - expect: {sequence: [{name: AuthorizeRequest, fp: 1}, {name: ReadTransRequest, fp: 1}, {name: ClearTransRequest, fp: 1}], from: lift}
  - anyOrder:
      - expect: {frame: {name: FpStatusMessage, fp: 1}, from: lift}
      - expect: {frame: {name: FpStatusMessage, fp: 1}, from: lift}
  - prompt: {text: "Key in the amount booked for sale ${sale}", ask: {what: amount, fp: 1, sale: "${sale}"}}
  - prompt: {text: "The price of grade 2", ask: {what: price, grade: 2}}
)",
                                         kYaml);
  ASSERT_EQ(started.status, 202) << started.body.toStdString();
  const int id = started.json()["id"].toInt();
  const auto askOf = [&](int n) {
    QJsonObject prompt;
    pos.ServeUntil([&] {
      int seen = 0;
      for (const QJsonObject& e : events.OfType("scenario"))
        if (e["event"] == "prompt" && e.contains("ask") && ++seen == n) prompt = e;
      return !prompt.isEmpty();
    });
    return prompt;
  };
  const QJsonObject amount = askOf(1);
  ASSERT_FALSE(amount.isEmpty());
  EXPECT_EQ(amount["text"], "Key in the amount booked for sale 1");
  EXPECT_EQ(amount["ask"].toObject()["sale"], 1);
  const QString path = QString("/api/v1/scenarios/%1/answer").arg(id);
  EXPECT_EQ(s.site.Post(path, R"({"prompt": 99, "value": "1"})").status, 409);
  EXPECT_EQ(s.site.Post(path, "{}").status, 400);  // an ask wants its value
  const std::optional<QString> booked = pos.Answer(amount["ask"].toObject());
  ASSERT_TRUE(booked);
  EXPECT_EQ(*booked, "2.02");
  const HttpAnswer answered =
      s.site.Post(path, QJsonDocument(QJsonObject{{"prompt", amount["prompt"]}, {"value", *booked}}).toJson());
  EXPECT_EQ(answered.status, 200) << answered.body.toStdString();
  const QJsonObject price = askOf(2);
  ASSERT_FALSE(price.isEmpty());
  EXPECT_EQ(s.site.Post(path, R"({"value": "1.000"})").status, 200);
  const QJsonObject run = s.Ended(id);
  EXPECT_EQ(run["state"], "failed");
  EXPECT_EQ(run["result"].toObject()["failure"].toString().toStdString(),
            "line 16: {prompt: {text: The price of grade 2, ask: {what: price, grade: 2}}}: the POS answered 1.000 for "
            "the price shown for grade 2 (PULP); vantor has 1.025");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(run["steps"].toArray()[i].toObject()["status"], "passed") << i;

  // A confirm answered no fails its step with the reason; a value is not its answer.
  const HttpAnswer confirm =
      s.site.Post("/api/v1/scenarios",
                  "version: 1\nname: c\nsteps:\n  - prompt: {text: \"Is the receipt right?\", confirm: true}\n", kYaml);
  ASSERT_EQ(confirm.status, 202);
  const int cid = confirm.json()["id"].toInt();
  ASSERT_TRUE(PumpUntil([&] { return !s.Run(cid)["prompt"].isNull(); }));
  EXPECT_EQ(s.site.Post(QString("/api/v1/scenarios/%1/answer").arg(cid), R"({"value": "yes"})").status, 400);
  EXPECT_EQ(
      s.site
          .Post(QString("/api/v1/scenarios/%1/confirm").arg(cid), R"({"ok": false, "reason": "the receipt is blank"})")
          .status,
      200);
  EXPECT_TRUE(s.Ended(cid)["result"].toObject()["failure"].toString().endsWith("answered no: the receipt is blank"));

  // Three expectations in any order need three frames: one transaction message is one.
  const HttpAnswer claims = s.site.Post("/api/v1/scenarios", R"(version: 1
name: Claims
steps:
  - lift: {fp: 2}
  - expect: {point: {fp: 2, state: Starting}}
  - dispense: {fp: 2, volume: "1.00"}
  - anyOrder:
      - expect: {frame: {name: TransactionMessage, fp: 2}, from: start, withinMs: 300}
      - expect: {frame: {name: TransactionMessage, fp: 2}, from: start, withinMs: 300}
)",
                                        kYaml);
  ASSERT_EQ(claims.status, 202);
  QJsonObject claimed;
  pos.ServeUntil([&] { return (claimed = s.Run(claims.json()["id"].toInt()))["state"] != "running"; }, 10000);
  EXPECT_EQ(claimed["state"], "failed");
  EXPECT_TRUE(claimed["result"].toObject()["failure"].toString().contains("no frame matching"))
      << claimed["result"].toObject()["failure"].toString().toStdString();
}

}  // namespace
}  // namespace vantor::test
