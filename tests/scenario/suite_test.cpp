// The ready-made suite against the real program: `vantor --headless --scenario scenarios/
// --report FILE` with the test POS connected, which follows the prompts' actions it reads
// from the event stream (and logs on again when its connection is dropped). The healthy
// POS passes every scenario and the report is valid JUnit XML; a POS that leaves out what
// a scenario proves makes that scenario fail with a reason that says so.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "api/api_site.h"
#include "support/child_process.h"
#include "support/event_loop.h"
#include "support/private_network.h"
#include "support/program_site.h"
#include "support/suite_run.h"
#include "support/temp_dir.h"
#include "support/test_pos.h"

namespace vantor::test {
namespace {

const std::string kSuite = VANTOR_SOURCE_DIR "/scenarios";

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the scenarios given against a test POS with that misstep, to the program's end,
// with the JUnit report.
SuiteRun RunAgainst(const std::vector<std::string>& scenarios, Misstep misstep, int timeoutMs = 240000) {
  TempDir dir;
  const std::string report = (dir.path() / "report.xml").string();
  SuiteRun run = RunSuite(VANTOR_PROGRAM, scenarios, {"--speed", "100", "--report", report}, misstep, timeoutMs);
  run.report = ReadAll(report);
  return run;
}

bool XmlValid(const std::string& xml) {
  TempDir dir;
  const auto file = dir.path() / "report.xml";
  std::ofstream(file) << xml;
  const std::string cmd =
      "xmllint --noout --schema '" VANTOR_SOURCE_DIR "/tests/scenario/junit.xsd' '" + file.string() + "' 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST(ScenarioSuite, TheHealthyPosPassesEveryScenarioAndTheReportIsJUnit) {
  PrivateNetwork net;
  ASSERT_TRUE(net.ok());
  // `suite` names them: for the program in the build folder, the source's scenarios/.
  const SuiteRun run = RunAgainst({"suite"}, Misstep::None);
  std::printf("%s", run.out.c_str());  // the program's line per scenario, with its time
  EXPECT_EQ(run.result.exitCode, 0) << run.out;
  EXPECT_EQ(run.out.find("FAIL "), std::string::npos) << run.out;
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(kSuite)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_NE(run.out.find("vantor: scenarios: " + std::to_string(files) + " passed, 0 failed"), std::string::npos)
      << run.out;
  EXPECT_NE(run.report.find("<testsuites"), std::string::npos);
  EXPECT_TRUE(XmlValid(run.report)) << run.report;
}

TEST(ScenarioProgram, ABadFileStopsTheProgramBeforeAnythingRunsWithExitCode2) {
  PrivateNetwork net;
  ASSERT_TRUE(net.ok());
  TempDir dir;
  const std::string good = (dir.path() / "a.yaml").string(), bad = (dir.path() / "b.yaml").string();
  std::ofstream(good) << "version: 1\nname: good\nsteps: [{lift: {fp: 1}}]\n";
  std::ofstream(bad) << "version: 1\nname: bad\nsteps:\n  - lift: {fp: 1, nozle: 1}\n";
  const ChildResult r = RunChild({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", VANTOR_PROGRAM, "--headless",
                                  "--data-dir", dir.dir() + "data", "--scenario", dir.dir()},
                                 20000);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, bad + ":4:19: unknown key 'nozle' in 'lift' (known: fp, nozzle)\n");
  // Nothing ran: not even the good file's lift, as the data folder was never made.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
}

// A generate step runs the site's customer generator to its end (the same one the control
// API starts); a wrong plan stops the file before anything runs, naming the member. The
// customers are patient (an hour at speed 100 is 36 s): one who walked off while the POS
// was slow to answer would leave the POS's late authorisation to meet the next customer's
// call, and the POS's answer to that call would be refused (the point already Starting).
// How fast the POS answers is the machine's affair, not the test's.
TEST(ScenarioProgram, AGenerateStepRunsTheCustomerGeneratorAndAWrongPlanIsABadFile) {
  PrivateNetwork net;
  ASSERT_TRUE(net.ok());
  TempDir dir;
  const std::string soak = (dir.path() / "soak.yaml").string();
  std::ofstream(soak)
      << "version: 1\nname: soak\nbefore:\n  - expect: {clients: {channel: 2, min: 1}, withinMs: 10000}\n"
         "steps:\n  - generate: {points: [1], customersPerHour: 360, volume: {min: \"5.00\", "
         "max: \"10.00\"}, walkOffAfterS: 3600, durationS: 60, seed: 7}\n"
         "  - expect: {sale: {fp: 1, state: cleared}, withinMs: 5000}\n"
         "  - expect: {findings: none}\n";
  const SuiteRun run = RunAgainst({soak}, Misstep::None, 120000);
  EXPECT_EQ(run.result.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("vantor: scenarios: 1 passed, 0 failed"), std::string::npos) << run.out;

  const std::string wrong = (dir.path() / "wrong.yaml").string();
  std::ofstream(wrong) << "version: 1\nname: wrong\nsteps:\n  - generate: {points: [1], customersPerHour: -1}\n";
  const ChildResult r = RunChild({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", VANTOR_PROGRAM, "--headless",
                                  "--data-dir", dir.dir() + "data", "--scenario", wrong},
                                 20000);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.out.find(wrong + ":4:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("customersPerHour"), std::string::npos) << r.out;
}

struct FaultyPos {
  const char* scenario;
  Misstep misstep;
  const char* reason;  // a part of the failing line
};

class ScenarioAgainstFaultyPos : public ::testing::TestWithParam<FaultyPos> {};

TEST_P(ScenarioAgainstFaultyPos, FailsWithAReasonThatNamesWhatIsMissing) {
  PrivateNetwork net;
  ASSERT_TRUE(net.ok());
  const FaultyPos& c = GetParam();
  const SuiteRun run = RunAgainst({kSuite + "/" + c.scenario}, c.misstep);
  EXPECT_EQ(run.result.exitCode, 1) << run.out;
  const auto at = run.out.find("FAIL ");
  ASSERT_NE(at, std::string::npos) << run.out;
  const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
  EXPECT_NE(line.find(c.reason), std::string::npos) << line;
  EXPECT_NE(run.report.find("<failure"), std::string::npos);
  EXPECT_TRUE(XmlValid(run.report)) << run.report;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScenarioAgainstFaultyPos,
    ::testing::Values(
        // The faults a POS written against this controller typically has, one at a time.
        FaultyPos{"01_postpay.yaml", Misstep::ClearsTwice, "clear-without-sale: ClearTransRequest"},
        FaultyPos{"11_price_change.yaml", Misstep::ShowsOldPrices,
                  "the POS answered 1.010 for the price shown for grade 1 (ULP); vantor has 1.100"},
        FaultyPos{"08_second_sale_unpaid.yaml", Misstep::BooksLiveFigures,
                  "the POS answered 0.00 for the amount booked for sale"},
        FaultyPos{"01_postpay.yaml", Misstep::ClearsUnread,
                  "cleared-unread: sale 1 of fuelling point 1 cleared by ClearTransRequest"},
        FaultyPos{"00_logon.yaml", Misstep::LogsOnWithChannel1, "logon-wrong-channel: logon"},
        FaultyPos{"01_postpay.yaml", Misstep::Slow, "slow-to-act: fuelling point 1 was authorised"},
        // What a scenario proves, left out by the POS.
        FaultyPos{"01_postpay.yaml", Misstep::LeavesCalling, "fuelling point 1 was not Starting"},
        FaultyPos{"01_postpay.yaml", Misstep::LeavesSale, "no sale on fuelling point 1 cleared of volume 20.00"},
        FaultyPos{"02_preset_volume.yaml", Misstep::IgnoresPrompts, "fuelling point 2 was not PreAuthorized"},
        FaultyPos{"03_preset_amount.yaml", Misstep::IgnoresPrompts, "fuelling point 3 was not PreAuthorized"},
        FaultyPos{"04_prepay.yaml", Misstep::IgnoresPrompts, "fuelling point 2 was not PreAuthorized"},
        FaultyPos{"05_deauthorise.yaml", Misstep::IgnoresPrompts, "fuelling point 3 was not PreAuthorized"},
        FaultyPos{"06_lift_hangup.yaml", Misstep::LeavesCalling, "fuelling point 4 was not Starting"},
        FaultyPos{"07_emergency_stop.yaml", Misstep::IgnoresPrompts, "no frame matching"},
        FaultyPos{"08_second_sale_unpaid.yaml", Misstep::KeepsLock,
                  "no sale on fuelling point 5 cleared of volume 7.00"},
        FaultyPos{"09_replies_delayed.yaml", Misstep::LeavesSale, "no sale on fuelling point 1 cleared of volume 3.00"},
        FaultyPos{"10_point_offline.yaml", Misstep::LeavesCalling, "fuelling point 3 was not Starting"},
        FaultyPos{"11_price_change.yaml", Misstep::IgnoresPrompts,
                  "no frame matching {\"dir\":\"rx\",\"name\":\"PriceChangeRequest\"}"},
        FaultyPos{"12_pos_dropped.yaml", Misstep::LeavesSale, "no sale on fuelling point 1 cleared of volume 4.00"},
        FaultyPos{"13_two_pos.yaml", Misstep::IgnoresPrompts, "1 POS connected on channel 2, not at least 2"},
        FaultyPos{"99_twenty_points.yaml", Misstep::LeavesCalling, "was not Starting"}),
    [](const auto& param) {
      std::string n = std::string(param.param.scenario) + "_" + std::to_string(param.index);
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace
}  // namespace vantor::test
