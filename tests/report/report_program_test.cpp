// The report of a run against the real program: the ready-made suite with the test POS
// writes its result and its HTML report; the report drawn again from the result is the
// same page; a headless browser opens it with no error and no request leaving the file;
// and a run of a POS that never clears a sale, compared with a correct one, is worse,
// naming the first frame where the two differ.
#include <gtest/gtest.h>

#include <QFile>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

#include "report/result_json.h"
#include "support/child_process.h"
#include "support/private_network.h"
#include "support/suite_run.h"
#include "support/temp_dir.h"

namespace vantor::test {
namespace {

const std::string kSuite = VANTOR_SOURCE_DIR "/scenarios";

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Written {
  SuiteRun run;
  std::string result;  // its path
  std::string html;
};

Written RunWithReport(const TempDir& dir, const std::string& name, const std::vector<std::string>& scenarios,
                      Misstep misstep) {
  Written w;
  w.result = (dir.path() / (name + ".json")).string();
  w.html = (dir.path() / (name + ".html")).string();
  w.run =
      RunSuite(VANTOR_PROGRAM, scenarios, {"--speed", "100", "--result", w.result, "--report-html", w.html}, misstep);
  KeepForALook(w.result);
  KeepForALook(w.html);
  return w;
}

report::RunResult Read(const std::string& path) {
  auto r = report::ReadResultFile(path);
  if (const std::string* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
  return std::holds_alternative<report::RunResult>(r) ? std::get<report::RunResult>(r) : report::RunResult{};
}

TEST(ReportProgram, TheSuiteWritesAResultAndAReportThatIsDrawnAgainFromTheResultAndOpensInABrowser) {
  PrivateNetwork net;
  ASSERT_TRUE(net.ok());
  TempDir dir;
  const Written w = RunWithReport(dir, "suite", {kSuite}, Misstep::None);
  std::printf("%s", w.run.out.c_str());
  ASSERT_EQ(w.run.result.exitCode, 0) << w.run.out;
  const report::RunResult r = Read(w.result);
  // A scenario a file of the folder (its shared/ steps are included, not run).
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(kSuite)) files += e.is_regular_file() ? 1 : 0;
  ASSERT_EQ(r.scenarios.size(), files);
  EXPECT_EQ(report::Verdict(r), "pass");
  EXPECT_EQ(r.version, VANTOR_VERSION);
  for (const report::ScenarioResult& s : r.scenarios) {
    EXPECT_EQ(s.state, "passed") << s.file;
    // Each has its frames, but for the one where a correct POS sends nothing (a preset it
    // cannot send whole).
    if (s.file.find("22_preset_too_large") == std::string::npos) EXPECT_FALSE(s.frames.empty()) << s.file;
    EXPECT_FALSE(s.steps.empty()) << s.file;
    for (const report::Step& step : s.steps) EXPECT_GE(step.startMs, s.startMs) << s.file << " " << step.text;
  }
  ASSERT_TRUE(r.coverage.has_value());
  EXPECT_TRUE(r.coverage->requests.count({"AuthorizeRequest", 0, false}));
  EXPECT_TRUE(r.coverage->requests.count({"ClearTransRequest", 0, false}));
  // The expected finding of the two-POS scenario is marked as asked for.
  bool asked = false;
  for (const report::ScenarioResult& s : r.scenarios)
    for (const report::Finding& f : s.findings) asked |= f.code == "request-refused" && f.expected;
  EXPECT_TRUE(asked);

  const std::string html = ReadAll(w.html);
  EXPECT_NE(html.find("<svg"), std::string::npos);
  EXPECT_NE(html.find("AuthorizeRequest fp 1"), std::string::npos);
  EXPECT_NE(html.find("Protocol coverage"), std::string::npos);
  // The same page again from the result alone.
  const std::string again = (dir.path() / "again.html").string();
  const ChildResult from = RunChild({VANTOR_PROGRAM, "--report-html", again, "--from", w.result}, 60000);
  EXPECT_EQ(from.exitCode, 0) << from.out;
  EXPECT_EQ(ReadAll(again), html);
  std::printf("result %zu bytes, report %zu bytes\n", static_cast<std::size_t>(std::filesystem::file_size(w.result)),
              html.size());

  // A headless browser opens the file: no error on its console, no request but the file.
  const std::string node = NODE_PROGRAM, chromium = CHROMIUM_PROGRAM;
  if (node.empty() || chromium.empty() ||
      !std::filesystem::exists(VANTOR_SOURCE_DIR "/tests/web/node_modules/puppeteer-core")) {
    GTEST_SKIP() << "node, chromium or puppeteer-core is missing (scripts/deps.sh installs them): the browser part "
                    "is left out";
  }
  const ChildResult opened = RunChild(
      {"/usr/bin/env", "CHROMIUM=" + chromium, node, VANTOR_SOURCE_DIR "/tests/web/report_test.mjs", w.html}, 120000);
  EXPECT_EQ(opened.exitCode, 0) << opened.out;
}

TEST(ReportProgram, AComparisonOfACorrectPosWithOneThatNeverClearsIsWorseAndNamesTheFirstDifferingFrame) {
  PrivateNetwork net;
  ASSERT_TRUE(net.ok());
  TempDir dir;
  const std::string scenario = kSuite + "/01_postpay.yaml";
  const Written good = RunWithReport(dir, "good", {scenario}, Misstep::None);
  ASSERT_EQ(good.run.result.exitCode, 0) << good.run.out;
  const Written bad = RunWithReport(dir, "bad", {scenario}, Misstep::LeavesSale);
  ASSERT_EQ(bad.run.result.exitCode, 1) << bad.run.out;

  const std::string page = (dir.path() / "compare.html").string();
  const ChildResult c = RunChild({VANTOR_PROGRAM, "--compare", good.result, bad.result, "--report-html", page}, 60000);
  EXPECT_EQ(c.exitCode, 1) << c.out;
  EXPECT_NE(c.out.find("WORSE " + scenario + ": Postpay sale: passed -> failed"), std::string::npos) << c.out;
  // The correct POS reads the sale where the faulty one sends nothing of the kind.
  EXPECT_NE(c.out.find("the frames first differ after"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("A rx APC2 ReadTransRequest fp 1"), std::string::npos) << c.out;
  const std::string html = ReadAll(page);
  EXPECT_NE(html.find("side-by-side"), std::string::npos);

  // Run against itself: nothing got worse.
  const ChildResult same = RunChild({VANTOR_PROGRAM, "--compare", good.result, good.result}, 60000);
  EXPECT_EQ(same.exitCode, 0) << same.out;
  EXPECT_NE(same.out.find("vantor: compare: 0 worse, 0 better, 1 scenarios alike"), std::string::npos) << same.out;
}

// A scenario that runs the customer generator: its result carries the customers waiting
// per point over time and the times of the sales, and the report draws them.
TEST(ReportProgram, AGeneratorRunHasItsChartsInTheReport) {
  PrivateNetwork net;
  ASSERT_TRUE(net.ok());
  TempDir dir;
  const std::string soak = (dir.path() / "soak.yaml").string();
  std::ofstream(soak) << "version: 1\nname: Soak of three points\nbefore:\n"
                         "  - expect: {clients: {channel: 2, min: 1}, withinMs: 10000}\n"
                         "steps:\n  - generate: {points: [1, 2, 3], customersPerHour: 1800, volume: {min: \"5.00\", "
                         "max: \"10.00\"}, walkOffAfterS: 60, durationS: 600, seed: 7}\n"
                         "  - expect: {findings: none}\n";
  const Written w = RunWithReport(dir, "soak", {soak}, Misstep::None);
  ASSERT_EQ(w.run.result.exitCode, 0) << w.run.out;
  const report::RunResult r = Read(w.result);
  ASSERT_EQ(r.scenarios.size(), 1u);
  ASSERT_TRUE(r.scenarios[0].generator.has_value());
  const report::GeneratorRun& g = *r.scenarios[0].generator;
  EXPECT_EQ(g.points, (std::vector<int>{1, 2, 3}));
  EXPECT_GE(g.waiting.size(), 2u);
  bool someoneWaited = false;
  for (const report::GeneratorRun::Sample& s : g.waiting) {
    EXPECT_EQ(s.waiting.size(), 3u);
    for (const int n : s.waiting) someoneWaited |= n > 0;
  }
  EXPECT_TRUE(someoneWaited);
  EXPECT_FALSE(g.callingToAuthorisedMs.empty());
  EXPECT_FALSE(g.finishedToClearedMs.empty());
  EXPECT_NE(g.planJson.find("\"seed\":7"), std::string::npos) << g.planJson;
  EXPECT_NE(g.countsJson.find("\"customers\""), std::string::npos) << g.countsJson;
  const std::string html = ReadAll(w.html);
  for (const char* part : {"Customers waiting per point over time", "From calling to authorised",
                           "From the sale to its clear", "The POS&#39;s reply latency"})
    EXPECT_NE(html.find(part), std::string::npos) << part;
}

// A scenario with nothing to wait for ends before the program has its id: it is still
// reported, and the run ends.
TEST(ReportProgram, AScenarioWithNoStepsPassesAndTheRunEnds) {
  PrivateNetwork net;
  ASSERT_TRUE(net.ok());
  TempDir dir;
  const std::string empty = (dir.path() / "empty.yaml").string();
  std::ofstream(empty) << "version: 1\nname: Nothing to do\nsteps: []\n";
  const std::string result = (dir.path() / "empty.json").string();
  const ChildResult r = RunChild(
      {VANTOR_PROGRAM, "--headless", "--data-dir", dir.dir() + "data", "--scenario", empty, "--result", result}, 30000);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("vantor: scenarios: 1 passed, 0 failed"), std::string::npos) << r.out;
  const report::RunResult read = Read(result);
  ASSERT_EQ(read.scenarios.size(), 1u);
  EXPECT_EQ(read.scenarios[0].name, "Nothing to do");
}

TEST(ReportProgram, AResultThatIsNotOneIsRefusedWithTheReason) {
  TempDir dir;
  const std::string bad = (dir.path() / "bad.json").string();
  std::ofstream(bad) << R"({"format": "something else"})";
  const ChildResult r = RunChild({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", VANTOR_PROGRAM, "--report-html",
                                  (dir.path() / "out.html").string(), "--from", bad},
                                 20000);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find(bad + ": not a result of vantor"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.html"));
  const ChildResult c = RunChild({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", VANTOR_PROGRAM, "--compare", bad,
                                  (dir.path() / "missing.json").string()},
                                 20000);
  EXPECT_EQ(c.exitCode, 2) << c.out;
}

}  // namespace
}  // namespace vantor::test
