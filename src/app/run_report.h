#pragma once
// The report of a run of scenarios and the commands around it: which options were in
// force (for the report's summary; never a token), writing a run's result and its HTML
// report, `--report-html OUT --from RESULT` and `--compare A B [--report-html OUT]`.
#include <string>
#include <utility>
#include <vector>

#include "app/options.h"
#include "report/result.h"

namespace vantor::app {

// The options that differ from their defaults, as "--speed", "100" (the token never).
std::vector<std::pair<std::string, std::string>> OptionsInForce(const ProgramOptions& o);

// Writes the result (JSON) and the report (HTML) the options ask for; the messages of
// what could not be written (empty: all written).
std::vector<std::string> WriteRunReport(const report::RunResult& result, const ProgramOptions& o);

// --report-html OUT --from RESULT: 0 written, 1 the result could not be read or the
// report not written (said on stderr).
int RunReportFromCommand(const ProgramOptions& o);
// --compare A B: the changes on stdout; 0 nothing got worse, 1 something did, 2 a result
// could not be read, 1 the report could not be written.
int RunCompareCommand(const ProgramOptions& o);

}  // namespace vantor::app
