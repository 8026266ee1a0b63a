// The program's command line and environment: tables of arguments and variables and what
// they give, no program run.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/descriptors.h"
#include "app/health_check.h"
#include "app/options.h"

namespace vantor::test {
namespace {

// Test names from the `name` field of a table of cases.
template <class Case>
std::string NameOf(const ::testing::TestParamInfo<Case>& info) {
  // googletest takes only letters, digits and underscores in such a name, and wants each one
  // unique within its suite, so a new case must keep to that.
  return info.param.name;
}

// One command line and its outcome. envToken is the API token the environment would give, nullptr
// for none. When ok is false the parse must fail and check is not run, so refused cases leave it
// empty.
struct OptionsCase {
  const char* name;
  std::vector<std::string> args;
  const char* envToken;
  bool ok;
  std::function<void(const app::ProgramOptions&)> check;
};

// The fixture holds nothing; it ties the parameter type to the suite name that TEST_P and the
// instantiation share.
class Options : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(Options, Parse) {
  const OptionsCase& c = GetParam();
  // This overload takes the environment's token directly. The Environment suite further down uses
  // the other one, which looks up variables by name through a function.
  const app::ParsedOptions p = app::ParseOptions(c.args, c.envToken);
  // An empty error text is the sign of success. Only the fact of a refusal is tested here, not its
  // wording; the Environment cases also look at the message.
  EXPECT_EQ(p.error.empty(), c.ok) << p.error;
  // Cases written with {} hold an empty std::function, and calling one throws
  // std::bad_function_call, hence the test of c.check before the call.
  if (c.ok && c.check) c.check(p.options);
}

using app::ProgramOptions;

// Cases stand next to their opposites: an accepted form, then the values or combinations just
// outside it that must be refused. A new option needs its default, an accepted value and its
// limits here.
INSTANTIATE_TEST_SUITE_P(
    Cases, Options,
    ::testing::Values(
        OptionsCase{"Defaults",
                    {},
                    nullptr,
                    true,
                    [](const ProgramOptions& o) {
                      // The port and the loopback address are also what the HealthUrl test expects
                      // in the URL built from untouched options, so a change of either default has
                      // to be made in both places.
                      EXPECT_EQ(o.apiPort, 5080);
                      EXPECT_EQ(o.apiBind, "127.0.0.1");
                      EXPECT_EQ(o.speed, 1);
                      EXPECT_EQ(o.journalSize, 100000u);
                      // The total over all POS channels is twice what one channel may take. The
                      // Descriptors test starts from this same pair, 1024 and 2048, so the two
                      // tables should change together.
                      EXPECT_EQ(o.maxPosConnections, 2048);
                      EXPECT_EQ(o.maxChannelConnections, 1024);
                      // Empty strings mean that nothing was given, which leaves the choice of
                      // address and data folder to the code that uses the options.
                      EXPECT_TRUE(o.listen.empty());
                      EXPECT_TRUE(o.dataDir.empty());
                      EXPECT_FALSE(o.headless);
                    }},
        OptionsCase{"Everything",
                    {"--headless", "--api-port", "0", "--listen", "127.0.0.2", "--data-dir", "site2", "--speed=20"},
                    nullptr,
                    true,
                    [](const ProgramOptions& o) {
                      EXPECT_TRUE(o.headless);
                      EXPECT_EQ(o.apiPort, 0);
                      EXPECT_EQ(o.listen, "127.0.0.2");
                      EXPECT_EQ(o.dataDir, "site2");
                      // This one came as --speed=20, the others as two separate arguments; both
                      // spellings must give the same result.
                      EXPECT_EQ(o.speed, 20);
                    }},
        OptionsCase{"LoopbackRangeNeedsNoToken", {"--api-bind", "127.0.0.3"}, nullptr, true, {}},
        OptionsCase{"Ipv6LoopbackNeedsNoToken", {"--api-bind", "::1"}, nullptr, true, {}},
        OptionsCase{"AnyAddressNeedsAToken", {"--api-bind", "0.0.0.0"}, nullptr, false, {}},
        OptionsCase{"LanAddressNeedsAToken", {"--api-bind", "192.168.1.5"}, nullptr, false, {}},
        OptionsCase{"TokenOption",
                    {"--api-bind", "0.0.0.0", "--api-token", "t"},
                    nullptr,
                    true,
                    [](const ProgramOptions& o) { EXPECT_EQ(o.apiToken, "t"); }},
        OptionsCase{"TokenFromEnvironment",
                    {"--api-bind", "0.0.0.0"},
                    "envtok",
                    true,
                    [](const ProgramOptions& o) { EXPECT_EQ(o.apiToken, "envtok"); }},
        OptionsCase{"OptionBeatsEnvironment",
                    {"--api-token=opt"},
                    "envtok",
                    true,
                    [](const ProgramOptions& o) { EXPECT_EQ(o.apiToken, "opt"); }},
        OptionsCase{"TokenFileServesForAToken",
                    {"--api-bind", "0.0.0.0", "--api-token-file", "tok"},
                    "envtok",
                    true,
                    [](const ProgramOptions& o) {
                      // Parsing keeps the name of the file as it was given. Its presence alone
                      // satisfies the demand for a token on 0.0.0.0.
                      EXPECT_EQ(o.apiTokenFile, "tok");
                      // Three sources are ranked here: a token file on the command line displaces
                      // the environment's token, whereas a file and a token both on the command
                      // line contradict each other and are refused in the next case.
                      EXPECT_TRUE(o.apiToken.empty()) << "the file wins over the environment";
                    }},
        OptionsCase{"TokenFileAndTokenBoth", {"--api-token-file", "tok", "--api-token", "t"}, nullptr, false, {}},
        OptionsCase{"EmptyTokenFile", {"--api-token-file="}, nullptr, false, {}},
        OptionsCase{"ApiOffNeedsNoToken", {"--api-bind", "0.0.0.0", "--api-port", "0"}, nullptr, true, {}},
        OptionsCase{"PortTooHigh", {"--api-port", "65536"}, nullptr, false, {}},
        OptionsCase{"PortNotANumber", {"--api-port", "http"}, nullptr, false, {}},
        OptionsCase{"JournalOff",
                    {"--journal-size", "0"},
                    nullptr,
                    true,
                    [](const ProgramOptions& o) { EXPECT_EQ(o.journalSize, 0u); }},
        OptionsCase{"JournalTooLarge", {"--journal-size", "10000001"}, nullptr, false, {}},
        OptionsCase{"JournalNegative", {"--journal-size=-1"}, nullptr, false, {}},
        OptionsCase{"SpeedTooLow", {"--speed", "0.5"}, nullptr, false, {}},
        OptionsCase{"SpeedTooHigh", {"--speed", "101"}, nullptr, false, {}},
        OptionsCase{"ListenNotAnAddress", {"--listen", "localhost"}, nullptr, false, {}},
        OptionsCase{"UpstreamAnAddress",
                    {"--headless", "--upstream", "192.0.2.7"},
                    nullptr,
                    true,
                    [](const ProgramOptions& o) { EXPECT_EQ(o.upstream, "192.0.2.7"); }},
        OptionsCase{"UpstreamAHostName",
                    {"--upstream", "fcc-1.site.example"},
                    nullptr,
                    true,
                    [](const ProgramOptions& o) { EXPECT_EQ(o.upstream, "fcc-1.site.example"); }},
        OptionsCase{"UpstreamNotAHost", {"--upstream", "http://fcc:5001"}, nullptr, false, {}},
        OptionsCase{"UpstreamEmpty", {"--upstream", ""}, nullptr, false, {}},
        OptionsCase{"UpstreamWithScenarios", {"--upstream", "192.0.2.7", "--scenario", "suite"}, nullptr, false, {}},
        OptionsCase{"MissingValue", {"--data-dir"}, nullptr, false, {}},
        OptionsCase{"EmptyToken", {"--api-token", ""}, nullptr, false, {}},
        OptionsCase{"Unknown", {"--fast"}, nullptr, false, {}},
        OptionsCase{"DecodeAFile",
                    {"--decode", "vantor.log", "--data-dir", "site2"},
                    nullptr,
                    true,
                    [](const ProgramOptions& o) {
                      // The value of --decode is optional: the argument after it is taken as the
                      // file unless it is itself an option. Here vantor.log is taken and
                      // --data-dir is then read as usual; in the next case --data-dir follows
                      // directly, so decodeFile stays empty.
                      EXPECT_TRUE(o.decode);
                      EXPECT_EQ(o.decodeFile, "vantor.log");
                      EXPECT_EQ(o.dataDir, "site2");
                    }},
        OptionsCase{
            "DecodeWithAnOptionAfterIt",
            {"--decode", "--data-dir", "site2"},
            nullptr,
            true,
            [](const ProgramOptions& o) { EXPECT_TRUE(o.decode && o.decodeFile.empty() && o.dataDir == "site2"); }},
        OptionsCase{"DecodeThenAnUnknownOption", {"--decode", "vantor.log", "--fast"}, nullptr, false, {}},
        OptionsCase{"DecodeStandardInput",
                    {"--decode"},
                    nullptr,
                    true,
                    [](const ProgramOptions& o) { EXPECT_TRUE(o.decode && o.decodeFile.empty()); }},
        OptionsCase{"FlagWithValue", {"--headless=yes"}, nullptr, false, {}},
        OptionsCase{"ScenariosInOrderWithAReport",
                    {"--scenario", "scenarios/", "--scenario=extra.yaml", "--report", "junit.xml"},
                    nullptr,
                    true,
                    [](const ProgramOptions& o) {
                      // Each --scenario adds to the list instead of replacing the last one, and
                      // the order of the command line is kept across both spellings.
                      EXPECT_EQ(o.scenarios, (std::vector<std::string>{"scenarios/", "extra.yaml"}));
                      EXPECT_EQ(o.report, "junit.xml");
                    }},
        OptionsCase{"AReportWithoutScenarios", {"--report", "junit.xml"}, nullptr, false, {}},
        OptionsCase{"LogStdoutAloneCopiesEveryKindAsText",
                    {"--log-stdout", "--headless"},
                    nullptr,
                    true,
                    [](const ProgramOptions& o) {
                      // --log-stdout also has an optional value. Without one it selects every
                      // kind, and the --headless that follows must not be swallowed as a list of
                      // kinds, which the last check of this case confirms.
                      EXPECT_EQ(o.logStdout, emulator::kAllLogKinds);
                      EXPECT_EQ(o.logFormat, emulator::LogFormat::Text);
                      EXPECT_TRUE(o.headless);
                    }},
        OptionsCase{"LogStdoutOfSomeKindsAsJson",
                    {"--log-stdout", "findings,Scenarios", "--log-format", "json"},
                    nullptr,
                    true,
                    [](const ProgramOptions& o) {
                      // logStdout is a mask with one bit for each kind, so a list becomes the OR
                      // of its bits. The argument writes Scenarios with a capital, which shows
                      // that kinds are matched without regard to case.
                      EXPECT_EQ(o.logStdout, emulator::KindBit(emulator::LogKind::Findings) |
                                                 emulator::KindBit(emulator::LogKind::Scenarios));
                      EXPECT_EQ(o.logFormat, emulator::LogFormat::Json);
                    }},
        OptionsCase{
            "NoLogStdoutByDefault", {}, nullptr, true, [](const ProgramOptions& o) { EXPECT_EQ(o.logStdout, 0); }},
        OptionsCase{"LogStdoutOfAnUnknownKind", {"--log-stdout", "frames,bytes"}, nullptr, false, {}},
        OptionsCase{"LogFormatUnknown", {"--log-format", "xml"}, nullptr, false, {}},

        OptionsCase{"ConnectionCaps",
                    {"--max-pos-connections", "300", "--max-channel-connections=100"},
                    nullptr,
                    true,
                    [](const ProgramOptions& o) {
                      // The two caps are read independently: a cap per channel below the total, as
                      // here, is accepted. The cases after this one refuse 0 and 100001, the
                      // values on either side of the range 1..100000.
                      EXPECT_EQ(o.maxPosConnections, 300);
                      EXPECT_EQ(o.maxChannelConnections, 100);
                    }},
        OptionsCase{"NoConnectionAtAll", {"--max-pos-connections", "0"}, nullptr, false, {}},
        OptionsCase{"ConnectionCapTooHigh", {"--max-channel-connections", "100001"}, nullptr, false, {}},
        OptionsCase{"AnEmptyScenario", {"--scenario="}, nullptr, false, {}},
        OptionsCase{"AResultAndAnHtmlReportOfScenarios",
                    {"--scenario", "s/", "--result", "r.json", "--report-html=r.html"},
                    nullptr,
                    true,
                    [](const ProgramOptions& o) {
                      // Both outputs are allowed because a scenario is given. The cases that
                      // follow refuse each of them without a source of results, except an HTML
                      // report that reads a saved result through --from.
                      EXPECT_EQ(o.result, "r.json");
                      EXPECT_EQ(o.reportHtml, "r.html");
                    }},
        OptionsCase{"AResultWithoutScenarios", {"--result", "r.json"}, nullptr, false, {}},
        OptionsCase{"AnHtmlReportOfNothing", {"--report-html", "r.html"}, nullptr, false, {}},
        OptionsCase{"AnHtmlReportFromAResult",
                    {"--report-html", "r.html", "--from", "r.json"},
                    nullptr,
                    true,
                    [](const ProgramOptions& o) { EXPECT_EQ(o.reportFrom, "r.json"); }},
        OptionsCase{"FromWithoutAnHtmlReport", {"--from", "r.json"}, nullptr, false, {}},
        OptionsCase{"CompareTakesTwoResults",
                    {"--compare", "a.json", "b.json", "--report-html", "c.html"},
                    nullptr,
                    true,
                    [](const ProgramOptions& o) {
                      // --compare takes exactly two values, kept in the order given. A single
                      // file, a second --compare, or --from beside it are refused in the cases
                      // below.
                      EXPECT_EQ(o.compare, (std::vector<std::string>{"a.json", "b.json"}));
                      EXPECT_EQ(o.reportHtml, "c.html");
                    }},
        OptionsCase{"CompareWithOneResult", {"--compare", "a.json"}, nullptr, false, {}},
        OptionsCase{"CompareTwice", {"--compare", "a", "b", "--compare", "c", "d"}, nullptr, false, {}},
        OptionsCase{"CompareAndFrom", {"--compare", "a", "b", "--report-html", "c", "--from", "r"}, nullptr, false, {}},
        OptionsCase{"ASweepWithItsReports",
                    {"--headless", "--sweep", "--sweep-patience", "3000", "--report", "j.xml", "--result", "r.json",
                     "--report-html", "r.html"},
                    nullptr,
                    true,
                    [](const ProgramOptions& o) {
                      // A sweep is a source of results just as scenarios are, so --report,
                      // --result and --report-html are accepted with it although no --scenario is
                      // present. Giving both sources at once is refused.
                      EXPECT_TRUE(o.sweep);
                      // The patience is in milliseconds; 5000 holds when the option is absent, and
                      // 99 is refused as too short.
                      EXPECT_EQ(o.sweepPatienceMs, 3000);
                      EXPECT_EQ(o.report, "j.xml");
                    }},
        OptionsCase{"ASweepWaitsFiveSecondsForAReplyByDefault",
                    {"--sweep"},
                    nullptr,
                    true,
                    [](const ProgramOptions& o) { EXPECT_EQ(o.sweepPatienceMs, 5000); }},
        OptionsCase{"ASweepAndScenarios", {"--sweep", "--scenario", "s/"}, nullptr, false, {}},
        OptionsCase{"ASweepPatienceTooShort", {"--sweep", "--sweep-patience", "99"}, nullptr, false, {}}),
    NameOf<OptionsCase>);

}  // namespace
}  // namespace vantor::test

namespace vantor::test {
namespace {

// The environment of a case: variable names and values.
using Variables = std::map<std::string, std::string>;

// Like OptionsCase, but with a whole set of variables, the expected wording of a refusal, and a
// check that gets the full parse result, so that it can also ask where a value came from.
struct EnvironmentCase {
  const char* name;
  std::vector<std::string> args;
  Variables variables;
  const char* error;  // nullptr: accepted; else a text the message holds
  std::function<void(const app::ParsedOptions&)> check;
};

// A suite of its own, since a fixture has a single parameter type and these cases carry other
// fields than OptionsCase.
class Environment : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(Environment, Parse) {
  const EnvironmentCase& c = GetParam();
  // The lookup stands in for the process environment, so no case can be disturbed by variables set
  // on the machine or by another case. The pointers it returns point into the map of the case,
  // which outlives the call.
  const app::ParsedOptions p = app::ParseOptions(c.args, [&](const char* name) -> const char* {
    const auto it = c.variables.find(name);
    // An unset variable gives nullptr and an empty one gives "", as getenv does. The parser has to
    // see that difference itself for AnEmptyVariableIsNotSet to test anything.
    return it == c.variables.end() ? nullptr : it->second.c_str();
  });
  if (c.error) {
    // Searching for a part of the message lets a case fix what matters, mostly the name of the
    // variable at fault, without repeating the whole sentence.
    EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
  } else {
    // Compared with an empty string rather than tested with empty(), so that a failure prints the
    // unexpected message.
    EXPECT_EQ(p.error, "");
    if (c.check) c.check(p);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Environment,
    ::testing::Values(
        EnvironmentCase{"EveryOptionFromItsVariable",
                        {},
                        {{"VANTOR_LISTEN", "127.0.0.9"},
                         {"VANTOR_DATA_DIR", "/srv/site"},
                         {"VANTOR_SPEED", "20"},
                         {"VANTOR_API_PORT", "6080"},
                         {"VANTOR_API_BIND", "0.0.0.0"},
                         {"VANTOR_API_TOKEN", "t"},
                         {"VANTOR_FAULTS", "f.json"},
                         {"VANTOR_HEADLESS", "yes"},
                         {"VANTOR_SCENARIO", "suite/"},
                         {"VANTOR_REPORT", "junit.xml"}},
                        nullptr,
                        [](const app::ParsedOptions& p) {
                          const ProgramOptions& o = p.options;
                          EXPECT_EQ(o.listen, "127.0.0.9");
                          EXPECT_EQ(o.dataDir, "/srv/site");
                          EXPECT_EQ(o.speed, 20);
                          EXPECT_EQ(o.apiPort, 6080);
                          // Accepted only because VANTOR_API_TOKEN is set as well; the same bind
                          // address alone is refused in
                          // AnOpenBindFromTheEnvironmentStillWantsAToken.
                          EXPECT_EQ(o.apiBind, "0.0.0.0");
                          EXPECT_EQ(o.apiToken, "t");
                          EXPECT_EQ(o.faultsFile, "f.json");
                          // A variable turns a switch on with a word such as yes or 1, while the
                          // command line refuses a value for it, as the case FlagWithValue shows.
                          EXPECT_TRUE(o.headless);
                          // SourceOf tells under which name an option was given, so that a later
                          // message can point the user to the variable instead of an option never
                          // typed.
                          EXPECT_EQ(p.SourceOf("--faults"), "VANTOR_FAULTS");
                          // The variable supplies the list with a single entry, where the command
                          // line may repeat the option.
                          EXPECT_EQ(o.scenarios, std::vector<std::string>{"suite/"});
                          EXPECT_EQ(o.report, "junit.xml");
                        }},
        EnvironmentCase{"TheCommandLineWins",
                        {"--speed", "3", "--faults", "cli.json"},
                        {{"VANTOR_SPEED", "not a number"}, {"VANTOR_FAULTS", "env.json"}},
                        nullptr,
                        [](const app::ParsedOptions& p) {
                          // The variable holds text that is no number, yet there is no error: once
                          // the command line gives an option, its variable is not even checked.
                          EXPECT_EQ(p.options.speed, 3);
                          EXPECT_EQ(p.options.faultsFile, "cli.json");
                          // Both sources are set here, and the one that won is the one reported.
                          EXPECT_EQ(p.SourceOf("--faults"), "--faults");
                        }},
        EnvironmentCase{"AnEmptyVariableIsNotSet",
                        {},
                        {{"VANTOR_API_PORT", ""}, {"VANTOR_HEADLESS", ""}},
                        nullptr,
                        [](const app::ParsedOptions& p) {
                          // If an empty variable counted as a value, the port would be refused as
                          // no number. Treating it as unset lets a service file or an image
                          // declare the variable and leave it blank.
                          EXPECT_EQ(p.options.apiPort, 5080);
                          EXPECT_FALSE(p.options.headless);
                        }},
        EnvironmentCase{"ASwitchTurnedOff",
                        {},
                        {{"VANTOR_HEADLESS", "Off"}},
                        nullptr,
                        [](const app::ParsedOptions& p) { EXPECT_FALSE(p.options.headless); }},
        EnvironmentCase{
            "BadSpeed", {}, {{"VANTOR_SPEED", "fast"}}, "VANTOR_SPEED wants a number 1..100, not 'fast'", {}},
        EnvironmentCase{"BadPort", {}, {{"VANTOR_API_PORT", "70000"}}, "VANTOR_API_PORT wants a port", {}},
        EnvironmentCase{"ConnectionCapsFromTheirVariables",
                        {},
                        {{"VANTOR_MAX_POS_CONNECTIONS", "50"}, {"VANTOR_MAX_CHANNEL_CONNECTIONS", "20"}},
                        nullptr,
                        [](const app::ParsedOptions& p) {
                          // Each cap has its own variable, and both keep to the same range as on
                          // the command line, which the next case shows in its message.
                          EXPECT_EQ(p.options.maxPosConnections, 50);
                          EXPECT_EQ(p.options.maxChannelConnections, 20);
                        }},
        EnvironmentCase{"BadConnectionCap",
                        {},
                        {{"VANTOR_MAX_POS_CONNECTIONS", "many"}},
                        "VANTOR_MAX_POS_CONNECTIONS wants a number of connections 1..100000",
                        {}},
        EnvironmentCase{"ASweepFromItsVariables",
                        {},
                        {{"VANTOR_SWEEP", "1"}, {"VANTOR_SWEEP_PATIENCE", "2500"}, {"VANTOR_RESULT", "r.json"}},
                        nullptr,
                        [](const app::ParsedOptions& p) {
                          // Here 1 turns the sweep on. The case below uses yes and expects a
                          // refusal that names --scenario and VANTOR_SWEEP, each side of the
                          // conflict by the name it was given under.
                          EXPECT_TRUE(p.options.sweep);
                          EXPECT_EQ(p.options.sweepPatienceMs, 2500);
                          EXPECT_EQ(p.options.result, "r.json");
                        }},
        EnvironmentCase{"ASweepVariableBesideScenarios",
                        {"--scenario", "s/"},
                        {{"VANTOR_SWEEP", "yes"}},
                        "give --scenario or VANTOR_SWEEP, not both",
                        {}},
        EnvironmentCase{"BadAddress", {}, {{"VANTOR_LISTEN", "example.com"}}, "VANTOR_LISTEN wants an IPv4", {}},
        EnvironmentCase{"BadSwitch", {}, {{"VANTOR_HEADLESS", "maybe"}}, "VANTOR_HEADLESS wants 1 or 0", {}},
        EnvironmentCase{"AnOpenBindFromTheEnvironmentStillWantsAToken",
                        {},
                        {{"VANTOR_API_BIND", "0.0.0.0"}},
                        "give it a token",
                        {}},
        EnvironmentCase{"CommandsHaveNoVariable",
                        {},
                        {{"VANTOR_HEALTH", "1"}, {"VANTOR_DECODE", "x"}},
                        nullptr,
                        [](const app::ParsedOptions& p) { EXPECT_FALSE(p.options.health || p.options.decode); }},
        EnvironmentCase{"HealthWithAUrl",
                        {"--health", "http://127.0.0.2:6080"},
                        {},
                        nullptr,
                        [](const app::ParsedOptions& p) {
                          // The URL is an optional value of --health. When it is missing, the
                          // address is worked out from the API options, as in the next case.
                          EXPECT_TRUE(p.options.health);
                          EXPECT_EQ(p.options.healthUrl, "http://127.0.0.2:6080");
                        }},
        EnvironmentCase{"HealthWithAnOpenBindNeedsNoToken",
                        {"--health"},
                        {{"VANTOR_API_BIND", "0.0.0.0"}},
                        nullptr,
                        [](const app::ParsedOptions& p) {
                          EXPECT_EQ(app::DefaultHealthUrl(p.options), "http://127.0.0.1:5080/api/v1/health");
                        }},
        EnvironmentCase{"HealthWithABadUrl", {"--health", "https://host"}, {}, "--health wants an http://", {}},
        EnvironmentCase{"McpOfTheOptionsApiWithItsToken",
                        {"--mcp", "--api-bind", "0.0.0.0", "--api-port", "6080"},
                        {{"VANTOR_API_TOKEN", "t"}},
                        nullptr,
                        [](const app::ParsedOptions& p) {
                          // Without a URL of its own, --mcp talks to the API that the other
                          // options describe, and so takes the port and the token from them.
                          EXPECT_TRUE(p.options.mcp);
                          EXPECT_EQ(p.options.apiToken, "t");
                          // The open bind address becomes loopback here as well, while the port
                          // 6080 is kept. Unlike the health URL this one ends after the port, with
                          // no path.
                          EXPECT_EQ(app::DefaultApiUrl(p.options), "http://127.0.0.1:6080");
                        }},
        EnvironmentCase{"McpWithAUrlNeedsNoTokenOfItsOwn",
                        {"--mcp", "http://10.0.0.7:5080/"},
                        {{"VANTOR_API_BIND", "0.0.0.0"}},
                        nullptr,
                        [](const app::ParsedOptions& p) { EXPECT_EQ(p.options.mcpUrl, "http://10.0.0.7:5080/"); }},
        EnvironmentCase{"McpWithAPath", {"--mcp", "http://h:5080/api/v1"}, {}, "--mcp wants the API's http://", {}},
        EnvironmentCase{"McpWithAnotherScheme", {"--mcp", "https://h"}, {}, "--mcp wants the API's http://", {}},
        EnvironmentCase{"LogStdoutOneIsEveryKind",
                        {},
                        {{"VANTOR_LOG_STDOUT", "1"}, {"VANTOR_LOG_FORMAT", "json"}},
                        nullptr,
                        [](const app::ParsedOptions& p) {
                          // As a variable the option needs some value, so 1 stands for what a bare
                          // --log-stdout means: every kind. The value 0 is accepted as well, as
                          // the case LogStdoutTheCommandLineWins relies on.
                          EXPECT_EQ(p.options.logStdout, emulator::kAllLogKinds);
                          EXPECT_EQ(p.options.logFormat, emulator::LogFormat::Json);
                        }},
        EnvironmentCase{"LogStdoutOfTheImage",
                        {},
                        {{"VANTOR_LOG_STDOUT", "findings,scenarios,errors"}},
                        nullptr,
                        [](const app::ParsedOptions& p) {
                          // Three kinds give three bits and nothing else, so comparing for
                          // equality also shows that the remaining kinds stay off.
                          EXPECT_EQ(p.options.logStdout, emulator::KindBit(emulator::LogKind::Findings) |
                                                             emulator::KindBit(emulator::LogKind::Scenarios) |
                                                             emulator::KindBit(emulator::LogKind::Errors));
                        }},
        EnvironmentCase{"LogStdoutTheCommandLineWins",
                        {"--log-stdout"},
                        {{"VANTOR_LOG_STDOUT", "0"}},
                        nullptr,
                        [](const app::ParsedOptions& p) { EXPECT_EQ(p.options.logStdout, emulator::kAllLogKinds); }},
        EnvironmentCase{"LogStdoutBad",
                        {},
                        {{"VANTOR_LOG_STDOUT", "maybe"}},
                        "VANTOR_LOG_STDOUT wants all, none or kinds of entries",
                        {}}),
    NameOf<EnvironmentCase>);

// Covers what is filled in when a URL leaves parts out, and the spellings that must be refused
// instead of being read as something else.
TEST(HealthUrl, ParsedOrRefused) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: refused
    int port;
    const char* path;
  };
  // A missing port becomes 80, and a missing path or a lone slash becomes /api/v1/health. The
  // brackets of an IPv6 address are dropped from the host and a query stays with the path. Refused
  // are another scheme, an empty host, a port that is empty, 0 or above 65535, a user name, an
  // IPv6 address without brackets and a blank in the path.
  for (const Case& c : {Case{"http://127.0.0.1:5080", "127.0.0.1", 5080, "/api/v1/health"},
                        Case{"http://localhost/", "localhost", 80, "/api/v1/health"},
                        Case{"http://[::1]:6080/health?x=1", "::1", 6080, "/health?x=1"},
                        Case{"http://vantor-site-3:5080", "vantor-site-3", 5080, "/api/v1/health"},
                        Case{"https://127.0.0.1", nullptr, 0, nullptr}, Case{"http://", nullptr, 0, nullptr},
                        Case{"http://h:0", nullptr, 0, nullptr}, Case{"http://h:65536", nullptr, 0, nullptr},
                        Case{"http://h:", nullptr, 0, nullptr}, Case{"http://u@h", nullptr, 0, nullptr},
                        Case{"http://::1:80", nullptr, 0, nullptr}, Case{"http://h/a b", nullptr, 0, nullptr}}) {
    const auto url = app::ParseHealthUrl(c.url);
    // This must be an ASSERT: if a URL that should be refused were accepted, the checks below
    // would compare a std::string with a null pointer.
    ASSERT_EQ(url.has_value(), c.host != nullptr) << c.url;
    // For a refused URL there is nothing more to compare; the port and path in its row are only
    // fillers.
    if (!url) continue;
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
  }
  // Options nobody has touched must lead to the same address the program serves by default, so
  // that a bare --health finds a program started without options.
  EXPECT_EQ(app::DefaultHealthUrl(app::ProgramOptions{}), "http://127.0.0.1:5080/api/v1/health");
}

// The help and the manual page name every option and every variable of the table.
TEST(Help, ListsEveryOptionAndVariableAsTheManualPageDoes) {
  // The help text is built for the program name passed in; the searches below do not depend on
  // that name.
  const std::string help = app::Usage("vantor");
  std::ifstream in(VANTOR_MANUAL_PAGE);
  // Stops at once when the page cannot be opened; otherwise every single option would be reported
  // as lacking from the manual.
  ASSERT_TRUE(in) << VANTOR_MANUAL_PAGE;
  std::string manual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // troff writes a minus as "\-".
  for (std::size_t at; (at = manual.find("\\-")) != std::string::npos;) manual.erase(at, 1);
  // The loop runs over the program's own table, so a newly added option fails this test until both
  // the help and the manual page mention it.
  for (const app::OptionInfo& o : app::OptionList()) {
    // The two blanks in front ask for the place where the help lists the option, not just a
    // mention of it inside a sentence.
    EXPECT_NE(help.find("  " + std::string(o.name)), std::string::npos) << o.name;
    EXPECT_NE(manual.find(std::string(o.name)), std::string::npos) << o.name << " is not in the manual page";
    // Some options have no variable, and for those the name alone is checked.
    if (o.variable.empty()) continue;
    // The help must show the variable in exactly this bracketed form, whereas for the manual page
    // any mention will do.
    EXPECT_NE(help.find("[environment: " + std::string(o.variable) + "]"), std::string::npos) << o.variable;
    EXPECT_NE(manual.find(std::string(o.variable)), std::string::npos) << o.variable << " is not in the manual page";
  }
}

// The POS caps under an open-file limit: whatever is asked, the POS connections, the
// API's share and the kept share add up to no more than the limit.
TEST(Descriptors, PosCapsLeaveTheApiAndTheKeptShareTheirDescriptors) {
  // One open-file limit, with or without the API, and the caps asked for beside those that must
  // come out.
  struct Case {
    long limit;
    bool api;
    int perChannel, total;          // asked
    int wantPerChannel, wantTotal;  // given
  };
  // The expected figures fit an API share of a quarter of the limit plus 2, with 32 kept. For 1024
  // that is 1024 - 256 - 2 - 32 = 734, for 256 it is 256 - 64 - 2 - 32 = 158, and for 128 it is
  // 128 - 32 - 2 - 32 = 62. Without the API only the 32 go: 1024 - 32 = 992. Caps that already
  // fit, such as 10 and 20, are not raised.
  const Case cases[] = {
      {65536, true, 1024, 2048, 1024, 2048},  // the defaults under the limit the program lifts to
      {4096, true, 1024, 2048, 1024, 2048},
      // 1024: the API takes 256 connections and 2 of its own, 32 are kept.
      {1024, true, 1024, 2048, 734, 734},
      {1024, false, 1024, 2048, 992, 992},
      {256, true, 1024, 2048, 158, 158},
      {128, true, 1024, 2048, 62, 62},
      {4096, true, 10, 20, 10, 20},
      {40, true, 1024, 2048, 1, 1},  // nothing left: one connection still
  };
  for (const Case& c : cases) {
    // The rows have no names, so the trace adds the limit and the API setting to any failure
    // message.
    SCOPED_TRACE(testing::Message() << c.limit << (c.api ? " with" : " without") << " the API");
    const protocol::ConnectionCaps caps = app::PosConnectionCaps(c.perChannel, c.total, c.limit, c.api);
    // One channel can never have more than the total, so a total cut below the cap per channel
    // pulls that cap down too: 1024 asked becomes 734 when the total is 734.
    EXPECT_EQ(caps.perChannel, c.wantPerChannel);
    EXPECT_EQ(caps.total, c.wantTotal);
  }
}

}  // namespace
}  // namespace vantor::test
