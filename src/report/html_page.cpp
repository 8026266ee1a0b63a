/*
 * Wraps a report body in a complete HTML document. The style sheet and the print script are string
 * constants that Page joins between its escaped arguments, so the result is a single string with
 * no state behind it. The verdict class lands on the body element, where the style sheet uses it
 * to colour the banner, and class names in the body text pick their badge, table and chart rules
 * from the same sheet. Renaming a class here therefore means renaming it where the markup is
 * built.
 */
#include "report/html_page.h"

#include "report/html_text.h"

namespace vantor::report {
namespace {

// Scenario states, step statuses, finding severities and sweep grades are used directly as class
// names, which is why the badge and matrix selectors repeat those words. The banner is green
// unless the body carries warn or fail, so pass needs no body rule of its own. In print, the
// scroll box loses its height limit, since paper cannot scroll, and print-color-adjust keeps the
// backgrounds that browsers otherwise tend to drop, without which white badge text would vanish.
// The raw literal ends at the first closing parenthesis followed by a double quote, so the CSS
// must not contain that pair.
constexpr const char* kStyle = R"(
:root { --pass: #2e7d32; --warn: #b26a00; --fail: #c62828; --ink: #1d2129; --muted: #5b6472; --line: #d7dce3; }
* { box-sizing: border-box; }
body { margin: 0; font-family: "DejaVu Sans", Verdana, system-ui, sans-serif; font-size: 14px; color: var(--ink);
  background: #f6f7f9; line-height: 1.4; }
main { max-width: 1280px; margin: 0 auto; padding: 0 1rem 2rem; }
header.top { padding: 1rem 1.5rem; color: #fff; background: var(--pass); }
body.warn header.top { background: var(--warn); }
body.fail header.top { background: var(--fail); }
header.top h1 { margin: 0; font-size: 1.5rem; }
header.top .verdict { font-size: 2rem; font-weight: bold; letter-spacing: 0.04em; margin: 0.2rem 0; }
header.top p { margin: 0.2rem 0; }
nav { background: #fff; border-bottom: 1px solid var(--line); padding: 0.4rem 1.5rem; font-size: 0.85rem; }
nav a { margin-right: 0.8rem; white-space: nowrap; }
section { background: #fff; border: 1px solid var(--line); border-radius: 6px; margin: 1rem 0; padding: 0.6rem 1rem 1rem; }
h2 { font-size: 1.2rem; margin: 0.4rem 0 0.6rem; }
h3 { font-size: 1rem; margin: 1rem 0 0.4rem; }
table { border-collapse: collapse; font-size: 0.85rem; margin: 0.3rem 0; }
th, td { border-bottom: 1px solid var(--line); padding: 0.2rem 0.5rem; text-align: left; vertical-align: top; }
th { color: var(--muted); font-weight: normal; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
code, .mono { font-family: "DejaVu Sans Mono", monospace; font-size: 0.85em; }
.badge { display: inline-block; padding: 0 0.45rem; border-radius: 3px; font-size: 0.78rem; font-weight: bold; color: #fff; }
.badge.passed, .badge.pass, .badge.recovered { background: var(--pass); }
.badge.failed, .badge.fail, .badge.stopped, .badge.didNotRecover { background: var(--fail); }
.badge.warn, .badge.recoveredWithFindings, .badge.warning { background: var(--warn); }
.badge.error { background: var(--fail); }
.badge.skipped, .badge.pending, .badge.expected, .badge.notApplicable { background: #8a93a3; }
.step.failed td { background: #fde2e2; font-weight: bold; }
.failure { background: #fde2e2; border-left: 4px solid var(--fail); padding: 0.4rem 0.7rem; white-space: pre-wrap;
  overflow-wrap: anywhere; }
.muted, .none { color: var(--muted); }
.chart .scroll { overflow: auto; max-height: 80vh; border: 1px solid var(--line); margin: 0.3rem 0; }
.chart svg, .charts svg { display: block; }
.charts { display: flex; flex-wrap: wrap; gap: 1rem; }
details.steps > summary, details.part > summary { cursor: pointer; color: var(--muted); margin: 0.3rem 0; }
.side-by-side { display: grid; grid-template-columns: 1fr 1fr; gap: 0.6rem; }
.side-by-side > div { min-width: 0; }
.matrix td.cell { text-align: center; font-weight: bold; color: #fff; min-width: 5.5rem; }
.matrix td.recovered { background: var(--pass); }
.matrix td.recoveredWithFindings { background: var(--warn); }
.matrix td.didNotRecover { background: var(--fail); }
.matrix td.notApplicable { background: #e5e7eb; color: var(--muted); }
.matrix td.cell small { display: block; font-weight: normal; font-size: 0.75rem; max-width: 9rem; margin: 0 auto; }
.never { color: var(--muted); }
ul.compact { margin: 0.2rem 0; padding-left: 1.2rem; }
.worse { color: var(--fail); font-weight: bold; }
.better { color: var(--pass); }
pre.json { background: #f3f4f6; padding: 0.4rem; overflow: auto; max-height: 12rem; font-size: 0.8rem; }
footer { color: var(--muted); font-size: 0.8rem; padding: 1rem 0; }
@media print {
  body { background: #fff; font-size: 11px; }
  nav { display: none; }
  section { break-inside: auto; border: none; padding: 0; }
  .chart .scroll { overflow: visible; max-height: none; border: none; }
  .side-by-side { display: block; }
  header.top { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  .badge, .matrix td, .step.failed td, .failure { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
)";

// Folded parts open before printing, so the PDF holds the whole of every chart.
constexpr const char* kScript =
    "addEventListener('beforeprint',function(){document.querySelectorAll('details').forEach(function(d){d.open=true;"
    "});});";

}  // namespace

// The title and the class are escaped here, but the body is inserted as it stands: the caller must
// already have escaped each piece of text in it. Escaping the body here would show its tags as
// text.
std::string Page(const std::string& title, const std::string& verdictClass, const std::string& body) {
  // The policy starts from 'none', so the inline style and script run only because 'unsafe-inline'
  // admits them, and data: admits embedded pictures. The empty data: icon keeps a browser from
  // asking a server for a favicon.
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
         "script-src 'unsafe-inline'; img-src data:\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<link rel=\"icon\" href=\"data:,\"><title>" +
         Escaped(title) + "</title><style>" + kStyle + "</style></head><body class=\"" + Escaped(verdictClass) +
         "\">\n" + body + "\n<script>" + kScript + "</script></body></html>\n";
}

}  // namespace vantor::report
