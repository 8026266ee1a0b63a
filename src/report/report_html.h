#pragma once
// The report of a run as one HTML file, drawn from its result alone: the verdict (pass,
// pass with warnings, fail) with the counts, version, options, start and end; every
// scenario with its steps, verdicts and times, the failing step's reason, its findings with
// the frames they concern and its message sequence chart; the POS's reply latencies; a
// generator run's charts; the protocol coverage; and the robustness sweep's matrix when a
// sweep ran. Pure.
#include <string>

#include "report/result.h"

namespace vantor::report {

std::string ReportHtml(const RunResult& r);

// The parts, for the comparison's page and the tests.
std::string CoverageHtml(const coverage::Coverage& c);
std::string SweepHtml(const Sweep& s);
// "pass" -> "pass", "pass with warnings" -> "warn", "fail" -> "fail".
std::string VerdictClass(const std::string& verdict);

}  // namespace vantor::report
