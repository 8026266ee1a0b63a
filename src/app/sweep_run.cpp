/*
 * Drives one sweep from the event loop and turns its progress into console lines, report files and
 * the exit code. Each change signal makes Print() walk the whole matrix and say the cells newly
 * graded. The finish signal queues Finished(), which prints what is left, writes the files asked
 * for, closes the emulator and ends the application. A sweep refused at the start skips all of
 * that and exits with 1.
 */
#include "app/sweep_run.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <map>

#include "app/run_report.h"
#include "emulator/emulator.h"
#include "report/result.h"
#include "scenario/report.h"
#include "sweep/cell_scenario.h"
#include "sweep/grade.h"
#include "sweep/sweep.h"

namespace vantor::app {
namespace {

// How a cell's line begins, by its grade.
const char* Head(const std::string& grade) {
  if (grade == sweep::kRecovered) return "RECOVERED";
  if (grade == sweep::kRecoveredWithFindings) return "RECOVERED WITH FINDINGS";
  if (grade == sweep::kDidNotRecover) return "DID NOT RECOVER";
  if (grade == sweep::kNotApplicable) return "NOT APPLICABLE";
  // Print() holds back "pending" cells, so that grade doesn't reach this line.
  return "NOT RUN";
}

// With "a" and "b" left over, the part after the colon reads "left a; left b; " followed by the
// detail.
std::string CellLine(const report::SweepCell& c) {
  std::string out = std::string(Head(c.grade)) + " " + c.request + " " + c.fault + ": ";
  for (const std::string& l : c.left) out += "left " + l + "; ";
  return out + c.detail;
}

// The cell as a JUnit testcase.
scenario::CaseReport CellCase(const report::SweepCell& c) {
  scenario::CaseReport out;
  out.file = sweep::kScenarioName;
  out.name = c.request + " " + c.fault;
  out.result.done = true;
  // A cell that recovered with findings still passes; its findings are attached below.
  out.result.passed = c.grade != sweep::kDidNotRecover && c.grade != "pending";
  out.result.ms = c.ms;
  if (!out.result.passed) {
    for (const std::string& l : c.left) out.result.failure += "left " + l + "; ";
    out.result.failure += c.detail;
  }
  for (const std::string& f : c.findings) out.result.findings.push_back("finding " + f);
  if (c.grade == sweep::kNotApplicable) out.skipped = c.detail;
  return out;
}

}  // namespace

SweepSession::SweepSession(emulator::Emulator& emulator, scenario::Scenarios& scenarios, sweep::Sweep& sweep,
                           const ProgramOptions& options, generator::Generator* customers)
    : emulator_(emulator), sweep_(sweep), options_(options), recorder_(emulator, scenarios, customers) {
  connect(&sweep_, &sweep::Sweep::changed, this, &SweepSession::Print);
  connect(&sweep_, &sweep::Sweep::finished, this, [this] {
    // Once the sweep has finished its turn.
    QTimer::singleShot(0, this, &SweepSession::Finished);
  });
}

void SweepSession::Start() {
  // Queued so that a refusal calls exit() from inside the running event loop; called before the
  // loop runs, exit() would have no effect.
  QTimer::singleShot(0, this, [this] {
    sweep::Settings s;
    s.patienceMs = options_.sweepPatienceMs;
    const emulator::Outcome started = sweep_.Start(s);
    if (started.ok()) return;
    std::fprintf(stderr, "vantor: sweep: %s\n", started.reason().c_str());
    emulator_.Close();
    QCoreApplication::exit(1);
  });
}

void SweepSession::Print() {
  const report::Sweep& m = sweep_.matrix();
  // Said once, and ahead of the cell loop, so the plan comes before any cell graded by the same
  // signal.
  if (!planSaid_ && sweep_.state() == sweep::State::Cells) {
    planSaid_ = true;
    std::string requests;
    for (const std::string& r : m.requests) requests += (requests.empty() ? "" : ", ") + r;
    std::printf("vantor: sweep: the baseline sale used %zu requests (%s); %zu fault kinds\n", m.requests.size(),
                requests.c_str(), m.faults.size());
  }
  // The grade is tested before the insert, so a pending cell stays out of printed_ and gets its
  // line when a later call finds it graded. insert().second is true only the first time, which
  // keeps a cell from being printed twice.
  for (std::size_t i = 0; i < m.cells.size(); ++i)
    if (m.cells[i].grade != "pending" && printed_.insert(i).second) std::printf("%s\n", CellLine(m.cells[i]).c_str());
  std::fflush(stdout);
}

void SweepSession::Finished() {
  Print();
  const report::Sweep& m = sweep_.matrix();
  std::map<std::string, int> counts;
  // A grade no cell has is missing from the map, and the lookups below then give 0.
  for (const report::SweepCell& c : m.cells) ++counts[c.grade];
  if (sweep_.state() == sweep::State::Done)
    std::printf(
        "vantor: sweep: %zu requests x %zu faults: %d recovered, %d with findings, %d did not recover, %d not "
        "applicable, in %s\n",
        m.requests.size(), m.faults.size(), counts[sweep::kRecovered], counts[sweep::kRecoveredWithFindings],
        counts[sweep::kDidNotRecover], counts[sweep::kNotApplicable], sweep::Seconds(sweep_.elapsedMs()).c_str());
  else
    std::printf("vantor: sweep %s: %s\n", sweep::StateName(sweep_.state()), sweep_.reason().c_str());
  std::fflush(stdout);

  // Only the baseline's run id is handed to the recorder; the cells enter the result through the
  // matrix set on the next line.
  report::RunResult result = recorder_.Result(OptionsInForce(options_), {sweep_.baselineRun()});
  result.sweep = m;
  // A sweep that ended in any state but Done gives 1, whatever the verdict. The file steps below
  // can raise the code to 1 but never lower it.
  int rc = sweep_.state() == sweep::State::Done && report::Verdict(result) != "fail" ? 0 : 1;
  if (!options_.report.empty()) {
    std::vector<scenario::CaseReport> cases;
    if (sweep_.baselineResult())
      cases.push_back({sweep::kScenarioName, sweep_.baselineName(), *sweep_.baselineResult(), {}});
    for (const report::SweepCell& c : m.cells) cases.push_back(CellCase(c));
    std::ofstream out(options_.report, std::ios::binary | std::ios::trunc);
    out << scenario::JUnitXml(cases, "vantor sweep");
    // A stream that failed to open or to write stays in its failed state, so this one test after
    // the flush covers both.
    if (!out.flush()) {
      std::fprintf(stderr, "vantor: cannot write the report %s\n", options_.report.c_str());
      rc = 1;
    }
  }
  if (!options_.result.empty() || !options_.reportHtml.empty())
    for (const std::string& why : WriteRunReport(result, options_)) {
      std::fprintf(stderr, "vantor: %s\n", why.c_str());
      rc = 1;
    }
  emulator_.Close();
  QCoreApplication::exit(rc);
}

}  // namespace vantor::app
