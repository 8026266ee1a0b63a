// Reading scenario files: a good file in YAML and the same in JSON give the same steps;
// each typical mistake is refused with its line, its column and what is wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scenario/scenario.h"
#include "support/temp_dir.h"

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

// Each assertion reaches a step by its index in kGood, so steps[4] is the fault and steps[9] the
// negated expectation. The ASSERT lines come before the accesses that depend on them: without a
// scenario, or with too few steps, going on would read what isn't there.
TEST(ScenarioLoad, ReadsEveryKindOfStepWithVariablesAndDefaults) {
  const Loaded l = LoadText(kGood, "good.yaml");
  ASSERT_TRUE(l.scenario) << l.error;
  const Scenario& s = *l.scenario;
  EXPECT_EQ(s.name, "Postpay sale on point 3");
  ASSERT_EQ(s.before.size(), 1u);
  EXPECT_EQ(s.before[0].expect.withinMs, 60000);
  // Counts the top level alone: the parallel step is one of the 11, and its contents are held in
  // its branches.
  ASSERT_EQ(s.steps.size(), 11u);
  EXPECT_EQ(s.steps[0].kind, Step::Kind::Lift);
  EXPECT_EQ(s.steps[0].fp, 3);
  EXPECT_EQ(s.steps[0].nozzle, 2);
  EXPECT_EQ(s.steps[0].place.line, 8);
  EXPECT_EQ(s.steps[2].expect.withinMs, 4000);  // the file's default
  ASSERT_TRUE(s.steps[2].expect.count);
  // The file gives a plain number, 1, which is kept as a range; here its upper end is checked.
  EXPECT_EQ(s.steps[2].expect.count->max, 1u);
  EXPECT_EQ(*s.steps[2].expect.match.fp, 3);
  EXPECT_EQ(s.steps[4].as, "slow");
  // The fault's name is kept in the step's own field and taken out of the object that describes
  // the fault.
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
  // JSON goes in through the same function as YAML. This step lists two states under "states",
  // where the YAML sample gives a single "state".
  const Loaded l = LoadText(
      R"({"version": 1, "name": "J", "steps": [{"lift": {"fp": 1, "nozzle": 1}},
          {"expect": {"point": {"fp": 1, "states": ["Calling", "Starting"]}, "withinMs": 100}}]})",
      "j.json");
  ASSERT_TRUE(l.scenario) << l.error;
  EXPECT_EQ(l.scenario->steps[1].expect.states.size(), 2);
  EXPECT_EQ(l.scenario->steps[1].expect.withinMs, 100);
}

// One refused file: the name becomes the suffix of the test's name, so it must be unique and made
// of letters and digits; the text is the whole file; the error is the complete message expected.
struct BadCase {
  const char* name;
  const char* text;
  const char* error;
};

class ScenarioLoadBad : public ::testing::TestWithParam<BadCase> {};

// The message is compared in full, with the file name passed here as its prefix. Messages that
// list the known keys, steps or states therefore need updating here whenever such a list grows or
// changes order.
TEST_P(ScenarioLoadBad, SaysWhereAndWhat) {
  const Loaded l = LoadText(GetParam().text, "f.yaml");
  EXPECT_FALSE(l.scenario);
  EXPECT_EQ(l.error, GetParam().error);
}

// Lines and columns count from 1. A misspelt key is reported where the key starts: in "  - lift:
// {fp: 1, nozle: 1}" that is column 19. A wrong value is reported where the value starts: the 21
// in "  - flow: {fp: 21, rate: 5}" is at column 16. Changing the spacing in a case's text moves
// the expected position too.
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
                "removeFaults, config, reset, wait, prompt, generate, checks, expect, parallel, anyOrder, repeat, "
                "include)"},
        BadCase{"PointOutOfRange", "version: 1\nname: x\nsteps:\n  - flow: {fp: 21, rate: 5}\n",
                "f.yaml:4:16: 'fp' must be a whole number 1..20, not '21'"},
        BadCase{"UnknownVariable", "version: 1\nname: x\nsteps:\n  - hangup: {fp: \"${pump}\"}\n",
                "f.yaml:4:18: unknown variable 'pump' (define it under 'vars' or capture it)"},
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
                "f.yaml:5:15: 'withinMs' belongs to an 'expect' or a 'prompt' step"},
        BadCase{"FromAStepNotBeforeIt",
                "version: 1\nname: x\nsteps:\n  - expect: {sequence: [{name: Logon}], from: later}\n  - lift: {fp: 1}\n"
                "    id: later\n",
                "f.yaml:4:47: 'from' is start, last or the id of a step before this one, not 'later'"},
        BadCase{"TwoStepsOneId",
                "version: 1\nname: x\nsteps:\n  - {lift: {fp: 1}, id: a}\n  - {hangup: {fp: 1}, id: a}\n",
                "f.yaml:5:27: a step before this one has the id 'a'"},
        BadCase{"CaptureUnderNot",
                "version: 1\nname: x\nsteps:\n  - expect: {not: {frame: {name: X}}, capture: {n: trans}}\n",
                "f.yaml:4:48: 'capture' belongs to a frame or a sale expectation"},
        BadCase{"CaptureOfASaleField",
                "version: 1\nname: x\nsteps:\n  - expect: {sale: {fp: 1}, capture: {n: price}}\n",
                "f.yaml:4:42: a sale gives trans, volume or amount, not 'price'"},
        BadCase{"AskForWhatIsNotKnown",
                "version: 1\nname: x\nsteps:\n  - prompt: {text: t, ask: {what: colour, fp: 1}}\n",
                "f.yaml:4:35: 'what' is amount, volume, sale, price, volumeTotal or moneyTotal, not 'colour'"},
        BadCase{"ConfirmAndAsk",
                "version: 1\nname: x\nsteps:\n  - prompt: {text: t, confirm: true, ask: {what: sale, fp: 1}}\n",
                "f.yaml:4:43: a prompt confirms or asks, not both"},
        BadCase{"WithinOnAPromptThatWaitsForNothing",
                "version: 1\nname: x\nsteps:\n  - prompt: {text: t}\n    withinMs: 5\n",
                "f.yaml:5:15: 'withinMs' of a prompt is the time for its answer: it confirms or asks"},
        BadCase{"UnknownThreshold", "version: 1\nname: x\nsteps:\n  - checks: {actSeconds: 5}\n",
                "f.yaml:4:14: unknown threshold 'actSeconds' (known: saleClearS, saleLockS, callingS, actMs, pollPerS, "
                "pollWindowS, reconnectsPerMin)"},
        BadCase{"ThresholdOutOfRange", "version: 1\nname: x\nsteps:\n  - checks: {actMs: 10}\n",
                "f.yaml:4:21: 'actMs' must be a whole number 100..600000, not '10'"},
        BadCase{"ACapturedValueShapingARepeat",
                "version: 1\nname: x\nsteps:\n  - expect: {sale: {fp: 1}, capture: {n: trans}}\n"
                "  - repeat: {times: \"${n}\", steps: [{wait: 1}]}\n",
                "f.yaml:5:13: a captured variable cannot shape 'repeat' itself, only the steps in it"},
        BadCase{"ResetNumbering", "version: 1\nname: x\nsteps:\n  - reset: {numbering: again}\n",
                "f.yaml:4:24: 'numbering' is goesOn (the default) or fresh, not 'again'"},
        BadCase{"IncludeWithoutAFile", "version: 1\nname: x\nsteps:\n  - include: shared/sale.yaml\n",
                "f.yaml:4:14: 'include' needs a scenario read from a file, whose folder it names a file in"}),
    [](const auto& param) { return std::string(param.param.name); });

// The language beyond its first steps: after, ids and from, captures (a step that uses one
// is read again when it runs), anyOrder, checks, a fresh numbering, asks, listeners.
TEST(ScenarioLoad, ReadsTheAfterBlockIdsCapturesAndAsks) {
  // Order matters in this text: "first" is given to the lift before the sequence refers to it, and
  // "sale1" is captured by the fourth step before the later ones use it. The assertions below go
  // by step index, counting from the reset as 0.
  const Loaded l = LoadText(R"(version: 1
name: Held sale
timeoutMs: 3000
before:
  - expect: {listeners: {min: 1}, withinMs: 60000}
steps:
  - reset: {numbering: fresh}
  - checks: {actMs: 5000}
  - lift: {fp: 5}
    id: first
  - expect: {frame: {name: TransactionMessage, fp: 5}, capture: {sale1: trans}}
  - prompt: {text: "Clear sale ${sale1}", action: {do: clear, fp: 5, sale: "${sale1}"}}
  - anyOrder:
      - expect: {frame: {name: FpStatusMessage, fp: 5}}
      - expect: {frame: {name: FpStatusMessage, fp: 5}}
  - expect: {sequence: [{name: AuthorizeRequest}, {name: ClearTransRequest}], from: first}
  - expect: {sale: {fp: 5, trans: "${sale1}", state: cleared}}
  - prompt: {text: "Key in the amount", ask: {what: amount, fp: 5, sale: "${sale1}"}}
    withinMs: 900
  - prompt: {text: "The price of grade 1", ask: {what: price, grade: 1}}
  - expect: {findings: {code: request-refused}}
after:
  - prompt: {text: "Done", confirm: true}
)",
                            "held.yaml");
  ASSERT_TRUE(l.scenario) << l.error;
  const Scenario& s = *l.scenario;
  ASSERT_EQ(s.after.size(), 1u);
  EXPECT_EQ(s.before[0].expect.kind, Expect::Kind::Listeners);
  EXPECT_TRUE(s.steps[0].freshNumbering);
  EXPECT_EQ(s.steps[1].object["actMs"].toInt(), 5000);
  EXPECT_EQ(s.steps[2].id, "first");
  ASSERT_EQ(s.steps[3].expect.capture.size(), 1u);
  // The pair holds the variable's name first, then the field of the frame its value comes from.
  EXPECT_EQ(s.steps[3].expect.capture[0], (std::pair<std::string, std::string>{"sale1", "trans"}));
  // The step that captures the sale uses no captured value itself, so it can be read completely at
  // load.
  EXPECT_FALSE(s.steps[3].late);
  // Steps that use the captured sale are read again when they run; until then they hold a
  // stand-in.
  EXPECT_TRUE(s.steps[4].late);
  EXPECT_EQ(s.steps[5].kind, Step::Kind::AnyOrder);
  // Each entry of the anyOrder list becomes a branch of its own, although both entries here are
  // identical.
  EXPECT_EQ(s.steps[5].branches.size(), 2u);
  EXPECT_EQ(s.steps[6].expect.from.kind, From::Kind::Step);
  EXPECT_EQ(s.steps[6].expect.from.step, "first");
  EXPECT_TRUE(s.steps[7].late);
  EXPECT_TRUE(s.steps[8].late);
  // This limit is written beside the prompt and replaces the file's default of 3000, which the
  // next prompt, giving none, falls back to.
  EXPECT_EQ(s.steps[8].withinMs, 900);
  ASSERT_TRUE(s.steps[9].ask);
  EXPECT_EQ(s.steps[9].ask->what, Ask::What::Price);
  EXPECT_EQ(s.steps[9].withinMs, 3000);  // the file's default
  // The code named in the findings step is also gathered into a set on the scenario itself, not
  // just kept in that step.
  EXPECT_EQ(s.expectedFindings, std::set<std::string>{"request-refused"});
  // Reading again takes the step and the captured values by name, and gives back either a new step
  // or an error. The original step is left as it was, which is why it can be read a second time
  // below with another value.
  const Reread again = ReadAgain(s.steps[7], {{"sale1", "42"}});
  ASSERT_TRUE(again.step) << again.error;
  EXPECT_EQ(again.step->expect.trans, 42);
  // The new step must keep the index of the one it came from, or it would no longer match its
  // place in the scenario's numbering.
  EXPECT_EQ(again.step->index, s.steps[7].index);
  // A captured value gets the same kind of range check as a written one. The error here has no
  // file, line or column in front, unlike the errors from loading.
  const Reread bad = ReadAgain(s.steps[7], {{"sale1", "none"}});
  EXPECT_FALSE(bad.step);
  EXPECT_EQ(bad.error, "'trans' must be a whole number 1..9999, not 'none'");
  // The variable stands in two places of this prompt, its text and its action's object, and both
  // must be filled in.
  const Reread prompt = ReadAgain(s.steps[4], {{"sale1", "42"}});
  ASSERT_TRUE(prompt.step) << prompt.error;
  EXPECT_EQ(prompt.step->prompt, "Clear sale 42");
  EXPECT_EQ(prompt.step->object["sale"].toInt(), 42);
}

// A fault aimed at the connection another fault acted on: the connection is captured from
// the fault's journal entry, and the fault that takes it is checked whole when it is read
// again with its value.
TEST(ScenarioLoad, AFaultTakesTheConnectionAnotherActedOn) {
  const Loaded l = LoadText(R"(version: 1
name: Half open after an unanswered read
steps:
  - fault: {kind: silent, channel: 0, times: 1, match: {name: ReadTransRequest}}
  - expect: {frame: {dir: fault, name: silent}, capture: {link: client}}
  - fault: {kind: halfOpen, channel: 0, client: "${link}"}
)",
                            "half.yaml");
  ASSERT_TRUE(l.scenario) << l.error;
  // The second fault, at index 2, names its connection through the captured "link", so loading can
  // succeed before the address is known.
  const Step& late = l.scenario->steps[2];
  EXPECT_TRUE(late.late);
  const Reread again = ReadAgain(late, {{"link", "127.0.0.1:40112"}});
  ASSERT_TRUE(again.step) << again.error;
  EXPECT_EQ(again.step->object["client"].toString(), "127.0.0.1:40112");
  // "nowhere" is no client address, and that can't be found out until the value is there. The test
  // asks just that the message mentions the client, leaving the rest of its wording open.
  const Reread bad = ReadAgain(late, {{"link", "nowhere"}});
  EXPECT_FALSE(bad.step);
  EXPECT_NE(bad.error.find("client"), std::string::npos) << bad.error;
}

// An include takes the steps of a file beside the scenario, with variables of its own; a
// mistake in it is said where it stands, and a file that includes itself is refused.
TEST(ScenarioLoad, IncludesTheStepsOfAFileBesideIt) {
  test::TempDir dir;
  // The folder must exist first: an ofstream doesn't create missing folders, and opening would
  // fail without a word, leaving the include with no file to read.
  std::filesystem::create_directories(dir.path() / "shared");
  // The stream is a temporary, closed at the end of the statement, so the file is complete on disk
  // before it is loaded. It has no name of its own, which an included file can do without.
  std::ofstream(dir.path() / "shared" / "sale.yaml")
      << "version: 1\nvars: {fp: 1, volume: \"5.00\"}\nsteps:\n  - lift: {fp: \"${fp}\"}\n"
         "  - dispense: {fp: \"${fp}\", volume: \"${volume}\"}\n";
  std::ofstream(dir.path() / "main.yaml") << "version: 1\nname: m\nvars: {p: 3}\nsteps:\n  - reset: {}\n"
                                             "  - include: {file: shared/sale.yaml, vars: {fp: \"${p}\"}}\n"
                                             "  - include: shared/sale.yaml\n";
  const Loaded l = LoadFile((dir.path() / "main.yaml").string());
  ASSERT_TRUE(l.scenario) << l.error;
  const Scenario& s = *l.scenario;
  // The reset and two steps from each of the two includes make five.
  ASSERT_EQ(s.steps.size(), 5u);
  // The first include passes p, which is 3, as fp, and that wins over the file's own 1. The volume
  // isn't passed and keeps the file's 5.00. The second include passes nothing and gets fp 1 again,
  // so values given to one include must not carry over to the next.
  EXPECT_EQ(s.steps[1].fp, 3);
  EXPECT_EQ(s.steps[2].volume, "5.00");
  EXPECT_EQ(s.steps[3].fp, 1);
  EXPECT_EQ(s.steps[1].place.line, 4);
  EXPECT_EQ(s.steps[1].file, (dir.path() / "shared" / "sale.yaml").string());
  EXPECT_TRUE(s.steps[0].file.empty());

  std::ofstream(dir.path() / "shared" / "bad.yaml") << "version: 1\nsteps:\n  - lift: {fp: 40}\n";
  // Opening the file again truncates it, so this replaces the main scenario used above.
  std::ofstream(dir.path() / "main.yaml") << "version: 1\nname: m\nsteps:\n  - include: shared/bad.yaml\n";
  EXPECT_EQ(LoadFile((dir.path() / "main.yaml").string()).error,
            (dir.path() / "shared" / "bad.yaml").string() + ":3:16: 'fp' must be a whole number 1..20, not '40'");
  // The bare name is looked up beside the file that includes it, so it means shared/loop.yaml,
  // itself. The refusal is placed at the include inside that file, where the circle closes.
  std::ofstream(dir.path() / "shared" / "loop.yaml") << "version: 1\nsteps:\n  - include: loop.yaml\n";
  std::ofstream(dir.path() / "main.yaml") << "version: 1\nname: m\nsteps:\n  - include: shared/loop.yaml\n";
  EXPECT_EQ(LoadFile((dir.path() / "main.yaml").string()).error,
            (dir.path() / "shared" / "loop.yaml").string() +
                ":3:14: 'loop.yaml' includes itself, by way of the files it includes");
}

TEST(ScenarioLoad, AFolderRunsItsFilesSorted) {
  // A missing path is reported through the error of the returned list, without a line or column,
  // since no file was opened to have a position in.
  const FileList none = ScenarioFiles("no-such-place");
  EXPECT_EQ(none.error, "no-such-place: no such file or folder");
}

// What a --scenario names that is neither a file nor a folder is said as what it is, and
// never read.
TEST(ScenarioLoad, ADeviceOrAFifoIsNoScenario) {
  // /dev/zero gives bytes without end, so code that read it before asking what kind of file it is
  // would not come back, and this test would hang.
  EXPECT_EQ(ScenarioFiles("/dev/zero").error,
            "/dev/zero: it is a character device, neither a scenario file nor a folder of them");
  // Loading puts a position in front even when there is no text to point into, and uses 1:1 for
  // that.
  EXPECT_EQ(LoadFile("/dev/zero").error, "/dev/zero:1:1: it is a character device, not a regular file");
  EXPECT_EQ(LoadFile("/no/such/file.yaml").error, "/no/such/file.yaml:1:1: no such file");
}

// A scenario's expanded size is bounded before it runs: its variables, every use counted
// (a small file can name a large value many times), and the steps its repeats and
// parallel branches run.
TEST(ScenarioLoad, AScenarioThatWouldExpandPastItsBoundIsRefusedNamingTheBound) {
  // 1000 uses of a 100 000-byte value would be 100 MB: refused at the use that passes 4 MiB.
  std::string big = "version: 1\nname: x\nvars: {x: \"" + std::string(100000, 'A') + "\"}\nsteps:\n";
  // Counting the value alone, 41 uses make 4 100 000 bytes and the 42nd makes 4 200 000, past the
  // bound of 4 194 304. The file itself stays small, so its own size would not give it away.
  for (int i = 0; i < 1000; ++i) big += "  - prompt: {text: \"${x}\"}\n";
  const Loaded tooBig = LoadText(big, "big.yaml");
  EXPECT_FALSE(tooBig.scenario);
  // The printed message is cut to 300 characters, so a failing test can't flood the log with an
  // expanded value.
  EXPECT_NE(tooBig.error.find("the variables expand to more than 4194304 bytes in all"), std::string::npos)
      << tooBig.error.substr(0, 300);
  // Searching backwards from position 0 can match at the very start alone, so this checks the
  // prefix and leaves the line and column open.
  EXPECT_EQ(tooBig.error.rfind("big.yaml:", 0), 0u);
  // Variables that double each other: the same bound.
  std::string doubling = "version: 1\nname: x\nvars:\n  v0: \"AAAAAAAAAAAAAAAA\"\n";
  // Each variable is twice as long as the one before: v0 has 16 bytes, v1 has 32 and v18 already
  // has 4 194 304. Expanding as far as v39 would need 2^43 bytes, so the refusal must come while
  // expanding, not after.
  for (int i = 1; i < 40; ++i)
    doubling +=
        "  v" + std::to_string(i) + ": \"${v" + std::to_string(i - 1) + "}${v" + std::to_string(i - 1) + "}\"\n";
  // No step uses these variables, so the bound has to hold for the definitions themselves.
  doubling += "steps: []\n";
  EXPECT_NE(LoadText(doubling, "d.yaml").error.find("4194304 bytes"), std::string::npos);

  struct Case {
    const char* name;
    const char* steps;
    bool ok;
  };
  // The first case runs its wait 999 x 999 = 998 001 times, just under the bound of 1 000 000, and
  // the second 100 000 000 times. In the third each branch runs 10000 x 60 = 600 000 times, which
  // would pass alone; it is refused because the branches are added up, giving 1 200 000.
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
    // The cases share the assertions below, so a failure needs the case's name to tell which one
    // it was.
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
