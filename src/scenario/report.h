#pragma once
// The report of a scenario run: one line per scenario for a person, and JUnit XML (the
// common Ant/Jenkins form) for a CI server: one testsuite per file, one testcase per
// scenario, its failure with the same text as the line, the findings as system-out; a
// case that did not apply is skipped, with its reason.
#include <string>
#include <vector>

#include "scenario/runner.h"

namespace vantor::scenario {

struct CaseReport {
  std::string file;
  std::string name;
  Result result;
  std::string skipped;  // not empty: the case did not apply, and why (JUnit's skipped)
};

// "PASS file: name (1.2 s)" or "FAIL file:LINE: name: failure; nearest: ...".
std::string Line(const CaseReport& c);

// The JUnit XML of every case, grouped by file in the order given.
std::string JUnitXml(const std::vector<CaseReport>& cases, const std::string& suiteName = "vantor");

}  // namespace vantor::scenario
