/*
 * Turns a finished run into files and exit codes. A run's result is serialised once, and both the
 * result file and the HTML page come from that text; the two commands start instead from result
 * files read back from disk. Reading yields either a result or a message, which the commands check
 * before they draw or compare anything. WriteRunReport returns its failures for the caller to
 * print, while the commands print theirs on stderr.
 */
#include "app/run_report.h"

#include <cstdio>
#include <variant>

#include "journal/journal.h"
#include "report/compare.h"
#include "report/report_html.h"
#include "report/result_json.h"

namespace vantor::app {
namespace {

// %g drops trailing zeros and keeps six significant digits: 100.0 gives "100", 0.5 gives "0.5".
std::string Figure(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> OptionsInForce(const ProgramOptions& o) {
  // A default-constructed set of options supplies the defaults to compare with, so a changed
  // default needs no edit here.
  const ProgramOptions d;
  std::vector<std::pair<std::string, std::string>> out;
  const auto add = [&](const char* name, const std::string& value, bool given) {
    if (given) out.emplace_back(name, value);
  };
  add("--headless", "", o.headless);
  add("--listen", o.listen, !o.listen.empty());
  add("--data-dir", o.dataDir, !o.dataDir.empty());
  add("--log-dir", o.logDir, !o.logDir.empty());
  add("--faults", o.faultsFile, !o.faultsFile.empty());
  add("--speed", Figure(o.speed), o.speed != d.speed);
  add("--journal-size", std::to_string(o.journalSize), o.journalSize != d.journalSize);
  for (const std::string& s : o.scenarios) add("--scenario", s, true);
  add("--sweep", "", o.sweep);
  add("--sweep-patience", std::to_string(o.sweepPatienceMs), o.sweepPatienceMs != d.sweepPatienceMs);
  add("--report", o.report, !o.report.empty());
  add("--report-html", o.reportHtml, !o.reportHtml.empty());
  add("--result", o.result, !o.result.empty());
  add("--api-port", std::to_string(o.apiPort), o.apiPort != d.apiPort);
  add("--api-bind", o.apiBind, o.apiBind != d.apiBind);
  // That a token guards the API, never the token.
  add("--api-token-file", o.apiTokenFile, !o.apiTokenFile.empty());
  // When a token file is named, its path is listed above and this entry is left out, so at most
  // one of the two appears.
  add("--api-token", "(given)", !o.apiToken.empty() && o.apiTokenFile.empty());
  return out;
}

std::vector<std::string> WriteRunReport(const report::RunResult& result, const ProgramOptions& o) {
  std::vector<std::string> failed;
  const QByteArray text = report::ResultText(result);
  // A failure here is only noted, so the HTML report is still tried.
  if (!o.result.empty())
    if (const std::string why = report::WriteFile(o.result, text); !why.empty())
      failed.push_back("cannot write the result " + o.result + ": " + why);
  if (!o.reportHtml.empty()) {
    // Drawn from the result as it was written, so the page is the one --from draws of it.
    auto read = report::ParseResult(text);
    // Points into `read`, which must stay alive until the page is drawn. If the text can't be
    // parsed back, the result in memory is drawn instead.
    const report::RunResult* drawn = std::get_if<report::RunResult>(&read);
    const std::string why =
        report::WriteFile(o.reportHtml, QByteArray::fromStdString(report::ReportHtml(drawn ? *drawn : result)));
    if (!why.empty()) failed.push_back("cannot write the report " + o.reportHtml + ": " + why);
  }
  return failed;
}

int RunReportFromCommand(const ProgramOptions& o) {
  auto read = report::ReadResultFile(o.reportFrom);
  if (const std::string* e = std::get_if<std::string>(&read)) {
    std::fprintf(stderr, "vantor: %s\n", e->c_str());
    return 1;
  }
  const std::string why =
      report::WriteFile(o.reportHtml, QByteArray::fromStdString(report::ReportHtml(std::get<report::RunResult>(read))));
  if (!why.empty()) {
    std::fprintf(stderr, "vantor: cannot write the report %s: %s\n", o.reportHtml.c_str(), why.c_str());
    return 1;
  }
  return 0;
}

int RunCompareCommand(const ProgramOptions& o) {
  std::vector<report::RunResult> runs;
  // Both paths must be present, as runs[0] and runs[1] are used below. The first unreadable file
  // ends the command before any change is printed.
  for (const std::string& path : o.compare) {
    auto read = report::ReadResultFile(path);
    if (const std::string* e = std::get_if<std::string>(&read)) {
      std::fprintf(stderr, "vantor: %s\n", e->c_str());
      return 2;
    }
    runs.push_back(std::move(std::get<report::RunResult>(read)));
  }
  const report::Comparison c = report::Compare(runs[0], runs[1]);
  for (const std::string& line : report::CompareLines(c)) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  // A failed report also sets 1, so a script tells it from a worse run only by the message on
  // stderr.
  int rc = c.worse ? 1 : 0;
  if (!o.reportHtml.empty()) {
    const std::string why = report::WriteFile(
        o.reportHtml, QByteArray::fromStdString(report::CompareHtml(c, runs[0], runs[1], o.compare[0], o.compare[1])));
    if (!why.empty()) {
      std::fprintf(stderr, "vantor: cannot write the report %s: %s\n", o.reportHtml.c_str(), why.c_str());
      rc = 1;
    }
  }
  return rc;
}

}  // namespace vantor::app
