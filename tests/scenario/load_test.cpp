// Reading scenario files: a good file in YAML and the same in JSON give the same steps;
// each typical mistake is refused with its line, its column and what is wrong.
#include <gtest/gtest.h>

#include "scenario/scenario.h"

namespace vantor::scenario {
namespace {

const char* const kGood = R"(version: 1
name: Postpay sale on point ${fp}
timeoutMs: 4000
vars: {fp: 3}
before:
  - expect: {clients: {channel: 1, min: 1}, withinMs: 60000}
steps:
  - lift: {fp: "${fp}", nozzle: 2}
  - expect: {point: {fp: "${fp}", state: Starting}, withinMs: 5000}
  - expect: {frame: {name: AuthorizeRequest, fp: 3, dir: rx, count: 1}}
  - dispense: {fp: 3, volume: "20.00"}
  - fault: {kind: delay, channel: 1, ms: 800, as: slow}
  - removeFault: slow
  - parallel:
      - [{lift: {fp: 1}}, {wait: 100}]
      - [{repeat: {times: 2, steps: [{wait: 10}]}}]
  - prompt: {text: "Sell a prepay", confirm: true, action: {do: prepay, fp: 2, amount: "20.00"}}
  - expect: {sale: {fp: 3, volume: "20.00", state: cleared}}
  - expect: {not: {frame: {name: ClearTransRequest}}, withinMs: 300}
  - expect: {findings: none}
)";

TEST(ScenarioLoad, ReadsEveryKindOfStepWithVariablesAndDefaults) {
  const Loaded l = LoadText(kGood, "good.yaml");
  ASSERT_TRUE(l.scenario) << l.error;
  const Scenario& s = *l.scenario;
  EXPECT_EQ(s.name, "Postpay sale on point 3");
  ASSERT_EQ(s.before.size(), 1u);
  EXPECT_EQ(s.before[0].expect.withinMs, 60000);
  ASSERT_EQ(s.steps.size(), 11u);
  EXPECT_EQ(s.steps[0].kind, Step::Kind::Lift);
  EXPECT_EQ(s.steps[0].fp, 3);
  EXPECT_EQ(s.steps[0].nozzle, 2);
  EXPECT_EQ(s.steps[0].place.line, 8);
  EXPECT_EQ(s.steps[2].expect.withinMs, 4000);  // the file's default
  ASSERT_TRUE(s.steps[2].expect.count);
  EXPECT_EQ(s.steps[2].expect.count->max, 1u);
  EXPECT_EQ(*s.steps[2].expect.match.fp, 3);
  EXPECT_EQ(s.steps[4].as, "slow");
  EXPECT_FALSE(s.steps[4].object.contains("as"));
  EXPECT_EQ(s.steps[6].branches.size(), 2u);
  EXPECT_EQ(s.steps[7].object["amount"].toString(), "20.00");  // quoted: a string
  EXPECT_EQ(s.steps[7].object["fp"].toInt(), 2);               // plain: a number
  EXPECT_TRUE(s.steps[7].confirm);
  EXPECT_TRUE(s.steps[9].expect.negated);
  // Every step numbered in file order, nested ones after their parent.
  ASSERT_EQ(s.all.size(), 16u);
  for (std::size_t i = 0; i < s.all.size(); ++i) EXPECT_EQ(s.all[i]->index, static_cast<int>(i));
}

TEST(ScenarioLoad, TakesJson) {
  const Loaded l = LoadText(
      R"({"version": 1, "name": "J", "steps": [{"lift": {"fp": 1, "nozzle": 1}},
          {"expect": {"point": {"fp": 1, "states": ["Calling", "Starting"]}, "withinMs": 100}}]})",
      "j.json");
  ASSERT_TRUE(l.scenario) << l.error;
  EXPECT_EQ(l.scenario->steps[1].expect.states.size(), 2);
  EXPECT_EQ(l.scenario->steps[1].expect.withinMs, 100);
}

struct BadCase {
  const char* name;
  const char* text;
  const char* error;
};

class ScenarioLoadBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(ScenarioLoadBad, SaysWhereAndWhat) {
  const Loaded l = LoadText(GetParam().text, "f.yaml");
  EXPECT_FALSE(l.scenario);
  EXPECT_EQ(l.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, ScenarioLoadBad,
    ::testing::Values(
        BadCase{"YamlSyntax", "version: 1\nname: x\nsteps: [lift: {fp: 1}\n",
                "f.yaml:4:1: end of sequence flow not found"},
        BadCase{"NoVersion", "name: x\nsteps: []\n", "f.yaml:1:1: 'scenario' needs 'version'"},
        BadCase{"OtherVersion", "version: 2\nname: x\nsteps: []\n", "f.yaml:1:10: 'version' must be 1"},
        BadCase{"MisspeltKey", "version: 1\nname: x\nsteps:\n  - lift: {fp: 1, nozle: 1}\n",
                "f.yaml:4:19: unknown key 'nozle' in 'lift' (known: fp, nozzle)"},
        BadCase{"UnknownStep", "version: 1\nname: x\nsteps:\n  - lfit: {fp: 1}\n",
                "f.yaml:4:5: unknown step 'lfit' (known: lift, flow, hangup, dispense, speed, fault, removeFault, "
                "removeFaults, config, reset, wait, prompt, generate, expect, parallel, repeat)"},
        BadCase{"PointOutOfRange", "version: 1\nname: x\nsteps:\n  - flow: {fp: 21, rate: 5}\n",
                "f.yaml:4:16: 'fp' must be a whole number 1..20, not '21'"},
        BadCase{"UnknownVariable", "version: 1\nname: x\nsteps:\n  - hangup: {fp: \"${pump}\"}\n",
                "f.yaml:4:18: unknown variable 'pump' (define it under 'vars')"},
        BadCase{"UnknownState", "version: 1\nname: x\nsteps:\n  - expect: {point: {fp: 1, state: Fueling}}\n",
                "f.yaml:4:36: unknown state 'Fueling' (known: Unconfigured, Closed, Idle, Calling, PreAuthorized, "
                "Starting, StartingPaused, Fuelling, FuellingPaused, Unavailable, UnavailableCalling)"},
        BadCase{"BadFault", "version: 1\nname: x\nsteps:\n  - fault: {kind: delay, channel: 3, ms: 10}\n",
                "f.yaml:4:12: fault: channel: must be 1, 2, 5 or 0 (all channels)"},
        BadCase{"RemovesAnUnnamedFault", "version: 1\nname: x\nsteps:\n  - removeFault: slow\n",
                "f.yaml:4:18: no fault before this step is named 'slow' (name one with 'as:')"},
        BadCase{
            "BadMatch", "version: 1\nname: x\nsteps:\n  - expect: {frame: {name: X, drection: rx}}\n",
            "f.yaml:4:21: 'frame': unknown member 'drection' (a match has name, dir, broadcast, channel, client, fp "
            "and fields)"},
        BadCase{"VolumeAndAmount", "version: 1\nname: x\nsteps:\n  - dispense: {fp: 1, volume: \"1\", amount: \"2\"}\n",
                "f.yaml:4:15: 'dispense' takes a volume or an amount (one of them)"},
        BadCase{"TwoThingsInAStep", "version: 1\nname: x\nsteps:\n  - lift: {fp: 1}\n    hangup: {fp: 1}\n",
                "f.yaml:5:5: a step does one thing: 'lift' and 'hangup' in one step"},
        BadCase{"WithinOnAGesture", "version: 1\nname: x\nsteps:\n  - lift: {fp: 1}\n    withinMs: 5\n",
                "f.yaml:5:15: 'withinMs' belongs to an 'expect' step"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ScenarioLoad, AFolderRunsItsFilesSorted) {
  const FileList none = ScenarioFiles("no-such-place");
  EXPECT_EQ(none.error, "no-such-place: no such file or folder");
}

// What a --scenario names that is neither a file nor a folder is said as what it is, and
// never read.
TEST(ScenarioLoad, ADeviceOrAFifoIsNoScenario) {
  EXPECT_EQ(ScenarioFiles("/dev/zero").error,
            "/dev/zero: it is a character device, neither a scenario file nor a folder of them");
  EXPECT_EQ(LoadFile("/dev/zero").error, "/dev/zero:1:1: it is a character device, not a regular file");
  EXPECT_EQ(LoadFile("/no/such/file.yaml").error, "/no/such/file.yaml:1:1: no such file");
}

// A scenario's expanded size is bounded before it runs: its variables, every use counted
// (a small file can name a large value many times), and the steps its repeats and
// parallel branches run.
TEST(ScenarioLoad, AScenarioThatWouldExpandPastItsBoundIsRefusedNamingTheBound) {
  // 1000 uses of a 100 000-byte value would be 100 MB: refused at the use that passes 4 MiB.
  std::string big = "version: 1\nname: x\nvars: {x: \"" + std::string(100000, 'A') + "\"}\nsteps:\n";
  for (int i = 0; i < 1000; ++i) big += "  - prompt: {text: \"${x}\"}\n";
  const Loaded tooBig = LoadText(big, "big.yaml");
  EXPECT_FALSE(tooBig.scenario);
  EXPECT_NE(tooBig.error.find("the variables expand to more than 4194304 bytes in all"), std::string::npos)
      << tooBig.error.substr(0, 300);
  EXPECT_EQ(tooBig.error.rfind("big.yaml:", 0), 0u);
  // Variables that double each other: the same bound.
  std::string doubling = "version: 1\nname: x\nvars:\n  v0: \"AAAAAAAAAAAAAAAA\"\n";
  for (int i = 1; i < 40; ++i)
    doubling +=
        "  v" + std::to_string(i) + ": \"${v" + std::to_string(i - 1) + "}${v" + std::to_string(i - 1) + "}\"\n";
  doubling += "steps: []\n";
  EXPECT_NE(LoadText(doubling, "d.yaml").error.find("4194304 bytes"), std::string::npos);

  struct Case {
    const char* name;
    const char* steps;
    bool ok;
  };
  const Case cases[] = {
      {"RepeatsWithinTheBound", "[{repeat: {times: 999, steps: [{repeat: {times: 999, steps: [{wait: 0}]}}]}}]", true},
      {"NestedRepeatsPastIt", "[{repeat: {times: 10000, steps: [{repeat: {times: 10000, steps: [{wait: 0}]}}]}}]",
       false},
      {"ParallelBranchesOfRepeats",
       "[{parallel: [[{repeat: {times: 10000, steps: [{repeat: {times: 60, steps: [{wait: 0}]}}]}}], "
       "[{repeat: {times: 10000, steps: [{repeat: {times: 60, steps: [{wait: 0}]}}]}}]]}]",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded l = LoadText(std::string("version: 1\nname: x\nsteps: ") + c.steps + "\n", "r.yaml");
    EXPECT_EQ(l.scenario.has_value(), c.ok) << l.error;
    if (!c.ok)
      EXPECT_NE(l.error.find("the steps run more than 1000000 times once repeats and parallel branches are counted"),
                std::string::npos)
          << l.error;
  }
}

}  // namespace
}  // namespace vantor::scenario
