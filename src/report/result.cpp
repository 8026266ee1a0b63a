/*
 * Derives the run's totals and its verdict from the scenarios and the sweep on each call, storing
 * neither.
 */
#include "report/result.h"

namespace vantor::report {

Counts CountsOf(const RunResult& r) {
  Counts c;
  for (const ScenarioResult& s : r.scenarios) {
    ++c.scenarios;
    c.passed += s.state == "passed" ? 1 : 0;
    c.stopped += s.state == "stopped" ? 1 : 0;
    // Any state but passed or stopped counts as failed, so the three counts add up to scenarios.
    c.failed += s.state != "passed" && s.state != "stopped" ? 1 : 0;
    for (const Finding& f : s.findings) {
      ++c.findings;
      c.unexpectedFindings += f.expected ? 0 : 1;
    }
  }
  return c;
}

std::string Verdict(const RunResult& r) {
  const Counts c = CountsOf(r);
  bool sweepFailed = false, sweepWarned = false;
  if (r.sweep)
    for (const SweepCell& cell : r.sweep->cells) {
      sweepFailed |= cell.grade == "didNotRecover" || cell.grade == "pending";
      sweepWarned |= cell.grade == "recoveredWithFindings";
    }
  // Failure is tested first, so it outranks warnings.
  if (c.passed < c.scenarios || sweepFailed) return "fail";
  if (c.unexpectedFindings > 0 || sweepWarned) return "pass with warnings";
  return "pass";
}

}  // namespace vantor::report
