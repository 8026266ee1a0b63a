/*
 * Builds the report's HTML by string concatenation from a finished RunResult, which it only reads.
 * ReportHtml puts the banner, navigation and summary first, then one section for each scenario,
 * then coverage and sweep, and hands the whole to Page. Small helpers escape text and make cells
 * and badges, while the larger parts nest their output unescaped, so text must be escaped exactly
 * once, at the point where it enters the markup. Links and sections agree only because they derive
 * their ids from the same scenario index.
 */
#include "report/report_html.h"

#include <algorithm>
#include <map>

#include "latency/stats.h"
#include "report/charts.h"
#include "report/html_page.h"
#include "report/html_text.h"
#include "report/sequence_chart.h"

namespace vantor::report {
namespace {

std::string E(const std::string& s) { return Escaped(s); }

// The class has to be one the page's style sheet knows, as the badge's colour comes from there.
// Callers often pass the same word twice, once as class and once as label.
std::string Badge(const std::string& cls, const std::string& text) {
  return "<span class=\"badge " + E(cls) + "\">" + E(text) + "</span>";
}

// The index counts from 0 and the anchor from 1, so index 0 gives "scenario-1". The navigation,
// the summary table, the section id and the links to frames all rely on this one form.
std::string ScenarioAnchor(std::size_t i) { return "scenario-" + std::to_string(i + 1); }

// The text is escaped, so a badge or link passed in would appear as literal tags; such cells are
// written out by hand instead. The class is not escaped and must be a plain literal.
std::string Td(const std::string& text, const char* cls = nullptr) {
  return std::string("<td") + (cls ? std::string(" class=\"") + cls + "\"" : "") + ">" + E(text) + "</td>";
}

std::string Count(std::uint64_t n) { return std::to_string(n); }

// Failed and stopped counts appear only when they are not zero. With 5 scenarios, 4 passed, 1
// failed and 2 findings of which 1 was expected, it reads "4 of 5 scenarios passed, 1 failed; 2
// findings (1 not asked for)".
std::string RunHead(const RunResult& r) {
  const std::string verdict = Verdict(r);
  const Counts c = CountsOf(r);
  std::string out = "<header class=\"top\"><h1>vantor report</h1><p class=\"verdict\">" + E(verdict) + "</p><p>" +
                    std::to_string(c.passed) + " of " + std::to_string(c.scenarios) + " scenarios passed";
  if (c.failed) out += ", " + std::to_string(c.failed) + " failed";
  if (c.stopped) out += ", " + std::to_string(c.stopped) + " stopped";
  out += "; " + std::to_string(c.findings) + " finding" + (c.findings == 1 ? "" : "s");
  if (c.findings) out += " (" + std::to_string(c.unexpectedFindings) + " not asked for)";
  out += "</p><p>" + E(r.program + " " + r.version) + " · " + E(IsoTime(r.startMs)) + " – " + E(IsoTime(r.endMs)) +
         " · " + E(Duration(static_cast<double>(r.endMs - r.startMs))) + "</p></header>";
  return out;
}

std::string Nav(const RunResult& r) {
  std::string out = "<nav><a href=\"#summary\">Summary</a>";
  for (std::size_t i = 0; i < r.scenarios.size(); ++i)
    out += "<a href=\"#" + ScenarioAnchor(i) + "\">" + E(Cut(r.scenarios[i].name, 28)) + "</a>";
  return out + "<a href=\"#coverage\">Coverage</a><a href=\"#sweep\">Robustness sweep</a></nav>";
}

std::string Summary(const RunResult& r) {
  std::string out = "<section id=\"summary\"><h2>Summary</h2><table><tbody>";
  out += "<tr><th>Verdict</th><td>" + Badge(VerdictClass(Verdict(r)), Verdict(r)) + "</td></tr>";
  out += "<tr><th>Program</th>" + Td(r.program + " " + r.version) + "</tr>";
  out += "<tr><th>Started</th>" + Td(IsoTime(r.startMs)) + "</tr><tr><th>Ended</th>" + Td(IsoTime(r.endMs)) + "</tr>";
  out += "<tr><th>Options</th><td>";
  if (r.options.empty()) out += "<span class=\"muted\">none</span>";
  for (const auto& [name, value] : r.options)
    out += "<code>" + E(name) + (value.empty() ? "" : " " + E(value)) + "</code> ";
  out += "</td></tr></tbody></table>";
  out +=
      "<table><thead><tr><th>Scenario</th><th>File</th><th>Verdict</th><th class=\"n\">Time</th>"
      "<th class=\"n\">Findings</th><th>Failure</th></tr></thead><tbody>";
  for (std::size_t i = 0; i < r.scenarios.size(); ++i) {
    const ScenarioResult& s = r.scenarios[i];
    // The failure is cut to 140 characters to keep the row short; the scenario's own section
    // prints it in full.
    out += "<tr><td><a href=\"#" + ScenarioAnchor(i) + "\">" + E(s.name) + "</a></td>" + Td(s.file) + "<td>" +
           Badge(s.state, s.state) + "</td>" + Td(Duration(static_cast<double>(s.endMs - s.startMs)), "n") +
           Td(std::to_string(s.findings.size()), "n") + Td(Cut(s.failure, 140)) + "</tr>";
  }
  return out + "</tbody></table></section>";
}

// Steps beyond this many are folded away in a passed scenario.
constexpr std::size_t kOpenSteps = 30;

std::string StepsTable(const ScenarioResult& s) {
  std::string out =
      "<table class=\"steps\"><thead><tr><th class=\"n\">Line</th><th>Step</th><th>Verdict</th>"
      "<th class=\"n\">Began</th><th class=\"n\">Took</th><th>Reason</th></tr></thead><tbody>";
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    const Step& st = s.steps[i];
    // failedStep is an index into steps, and -1 matches no row. The cast keeps the comparison
    // signed, so that -1 is not turned into a huge unsigned number.
    const bool failing = static_cast<int>(i) == s.failedStep;
    // Nesting shows as left padding of 1.2em a level, so depth 2 gives 2.4em. Start times are
    // relative to the scenario: a step begun 1500 ms in shows "+1.500 s". A startMs of -1 means
    // the step never started and leaves both time cells empty, and an end before the start leaves
    // the duration empty.
    out +=
        std::string("<tr class=\"step") + (failing ? " failed" : "") + "\">" + Td(std::to_string(st.line), "n") +
        "<td><span style=\"padding-left:" + Number(st.depth * 1.2, 1) + "em\">" + E(st.text) + "</span>" +
        (st.runs > 1 ? " <span class=\"muted\">(" + std::to_string(st.runs) + " runs)</span>" : "") + "</td><td>" +
        Badge(st.status, st.status) + "</td>" +
        Td(st.startMs >= 0 ? "+" + Number(static_cast<double>(st.startMs - s.startMs) / 1000.0, 3) + " s" : "", "n") +
        Td(st.startMs >= 0 && st.endMs >= st.startMs ? Duration(static_cast<double>(st.endMs - st.startMs)) : "", "n") +
        Td(st.reason) + "</tr>";
  }
  return out + "</tbody></table>";
}

// Findings name frames by journal seq, so the frames are indexed by seq first to find their
// summaries. The map holds pointers into s.frames, which must stay unchanged while the list is
// built.
std::string FindingsList(const ScenarioResult& s, std::size_t index) {
  if (s.findings.empty()) return "<p class=\"none\">No findings.</p>";
  std::map<std::uint64_t, const Frame*> bySeq;
  for (const Frame& f : s.frames) bySeq[f.seq] = &f;
  std::string out = "<ul class=\"findings\">";
  for (const Finding& f : s.findings) {
    out += "<li>" + Badge(f.severity, f.severity) + " <b>" + E(f.code) + "</b>" +
           (f.expected ? " " + Badge("expected", "asked for") : "") + (f.fp >= 0 ? " fp " + std::to_string(f.fp) : "") +
           (f.client.empty() ? "" : " <span class=\"mono\">" + E(f.client) + "</span>") + ": " + E(f.detail);
    if (!f.entries.empty()) {
      out += "<ul class=\"compact\">";
      for (const std::uint64_t seq : f.entries) {
        const auto it = bySeq.find(seq);
        // A scenario keeps a limited number of frames, so a finding may concern one that was left
        // out. Its number is still listed, with a note in place of the summary.
        out += "<li><a href=\"#" + ScenarioAnchor(index) + "e" + std::to_string(seq) + "\">#" + std::to_string(seq) +
               "</a> " +
               (it == bySeq.end() ? "<span class=\"muted\">(not in the result)</span>" : E(it->second->summary)) +
               "</li>";
      }
      out += "</ul>";
    }
    out += "</li>";
  }
  return out + "</ul>";
}

// Percentiles and the median come from the samples kept, which are capped for each request, so on
// a very long run the count is that of the kept samples too.
std::string LatencyTable(const std::vector<LatencySamples>& latency) {
  if (latency.empty()) return "<p class=\"none\">No request of the POS answered a frame.</p>";
  std::string out =
      "<table><thead><tr><th>Request</th><th class=\"n\">Count</th><th class=\"n\">Median</th>"
      "<th class=\"n\">95th percentile</th><th class=\"n\">Longest</th></tr></thead><tbody>";
  for (const LatencySamples& l : latency) {
    const latency::Figures f = latency::Summarise(l.ms);
    out += "<tr>" + Td(l.request) + Td(std::to_string(f.count), "n") + Td(Duration(f.medianMs), "n") +
           Td(Duration(f.p95Ms), "n") + Td(Duration(f.maxMs), "n") + "</tr>";
  }
  return out + "</tbody></table>";
}

// Dereferences the optional generator without a check, so the caller must first make sure that the
// scenario has one.
std::string GeneratorPart(const ScenarioResult& s) {
  const GeneratorRun& g = *s.generator;
  std::vector<double> all;
  // The latency table keeps requests apart; the histogram pools the samples of every request into
  // one distribution.
  for (const LatencySamples& l : s.latency) all.insert(all.end(), l.ms.begin(), l.ms.end());
  std::string out = "<h3>Customer generator</h3><div class=\"charts\">";
  out += "<div><p class=\"muted\">Plan</p><pre class=\"json\">" + E(g.planJson) + "</pre></div>";
  out += "<div><p class=\"muted\">Counts</p><pre class=\"json\">" + E(g.countsJson) + "</pre></div></div>";
  out += "<div class=\"charts generator-charts\">" + WaitingSvg(g) +
         HistogramSvg(g.callingToAuthorisedMs, "From calling to authorised") +
         HistogramSvg(g.finishedToClearedMs, "From the sale to its clear") +
         HistogramSvg(all, "The POS's reply latency") + "</div>";
  return out;
}

// Draws one scenario from its heading down to its sequence chart. The index must be its position
// in the run's list, since the anchor made from it is what the navigation and the summary link to.
std::string ScenarioPart(const ScenarioResult& s, std::size_t index) {
  const std::string anchor = ScenarioAnchor(index);
  std::string out = "<section id=\"" + anchor + "\"><h2>" + Badge(s.state, s.state) + " " + E(s.name) + "</h2>";
  out += "<p class=\"muted\"><code>" + E(s.file) + "</code> · " + E(IsoTime(s.startMs)) + " · " +
         E(Duration(static_cast<double>(s.endMs - s.startMs))) + " · " + std::to_string(s.frames.size()) + " frames" +
         (s.framesLeftOut ? " (" + std::to_string(s.framesLeftOut) + " more left out)" : "") + "</p>";
  if (!s.passed()) {
    out += "<div class=\"failure\">" + E(s.failure);
    if (!s.nearest.empty()) {
      // The line feeds survive escaping and show as line breaks because the failure box is styled
      // with pre-wrap, so no markup is needed for them.
      out += "\nnearest journal entries:";
      for (const std::string& n : s.nearest) out += "\n  " + E(n);
    }
    out += "</div>";
  }
  out += "<h3>Steps</h3>";
  // Past the limit the whole table is folded, not just the extra rows: 30 steps stay open, 31 are
  // hidden behind the summary line. A scenario that did not pass is never folded, so its failing
  // step is in view.
  if (s.passed() && s.steps.size() > kOpenSteps)
    out += "<details class=\"steps\"><summary>" + std::to_string(s.steps.size()) + " steps, all passed</summary>" +
           StepsTable(s) + "</details>";
  else
    out += StepsTable(s);
  out += "<h3>Findings</h3>" + FindingsList(s, index);
  out += "<h3>The POS's reply latency</h3>" + LatencyTable(s.latency);
  if (s.generator) out += GeneratorPart(s);
  // The chart gets the same anchor that FindingsList builds its frame links from; a different
  // prefix here would break them.
  ChartInput in = ChartOf(s, anchor);
  in.leftOut = s.framesLeftOut;
  // Tells the chart how many frames come before the gap. With 120 frames the minimum gives 120;
  // with the full 5000 it gives 4000, so the frames left out belong between the 4000th and the
  // next one.
  in.headFrames = std::min(kHeadFrames, s.frames.size());
  out +=
      "<h3>Message sequence chart</h3><p class=\"muted\">Requests blue, replies green, broadcasts dashed purple, "
      "faults red, findings orange; the failing step on red. Hover over an arrow for its fields.</p>";
  out += SequenceChartHtml(in);
  return out + "</section>";
}

// Rows come out in name order because the map is sorted. The column heading is inserted unescaped
// and must be a literal, while the names are escaped by Td.
std::string NamedCounts(const std::map<std::string, std::uint64_t>& m, const char* what) {
  std::string out =
      std::string("<table><thead><tr><th>") + what + "</th><th class=\"n\">Count</th></tr></thead><tbody>";
  for (const auto& [name, n] : m) out += "<tr>" + Td(name) + Td(Count(n), "n") + "</tr>";
  if (m.empty()) out += "<tr><td colspan=\"2\" class=\"none\">none</td></tr>";
  return out + "</tbody></table>";
}

// An empty list is stated as "nothing" rather than omitted, so a reader can tell full coverage
// from a missing section.
std::string NeverList(const std::vector<std::string>& list) {
  if (list.empty()) return "<p class=\"never\">Never exercised: nothing.</p>";
  std::string out = "<p class=\"never\">Never exercised: ";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + E(list[i]);
  return out + "</p>";
}

std::string FormText(const coverage::RequestForm& f) {
  return f.name + " subcode " + std::to_string(f.subcode) + (f.allPoints ? " (all points)" : "");
}

}  // namespace

// Any verdict other than the two exact words becomes warn, which is how "pass with warnings" gets
// its class. The words must stay in step with those Verdict returns.
std::string VerdictClass(const std::string& verdict) {
  if (verdict == "pass") return "pass";
  if (verdict == "fail") return "fail";
  return "warn";
}

// Each table shows what was exercised, and the matching lists from NeverExercised show what was
// not. No scenario data is needed, so this part can also be placed on another page.
std::string CoverageHtml(const coverage::Coverage& c) {
  const coverage::Never never = coverage::NeverExercised(c);
  // next is one past the last entry, so from 1 and next 58 read "#1 to #57". The test for 0 keeps
  // the unsigned subtraction from wrapping round to a huge number.
  std::string out = "<p class=\"muted\">From journal entry #" + std::to_string(c.from) + " to #" +
                    std::to_string(c.next ? c.next - 1 : 0) +
                    (c.truncated ? ", the earlier ones gone from the journal" : "") + "; " +
                    std::to_string(c.clients.size()) + (c.moreClients ? "+" : "") + " POS connections.</p>";
  out +=
      "<h3>Requests the POS sent</h3><table><thead><tr><th>Request</th><th class=\"n\">Subcode</th>"
      "<th>All points</th><th class=\"n\">Count</th><th>Points</th></tr></thead><tbody>";
  for (const auto& [form, use] : c.requests) {
    // Joins the points with commas, the separator going in only once something is there: 1, 2 and
    // 4 give "1, 2, 4".
    std::string points;
    for (const int fp : use.points) points += (points.empty() ? "" : ", ") + std::to_string(fp);
    out += "<tr>" + Td(form.name) + Td(std::to_string(form.subcode), "n") + Td(form.allPoints ? "yes" : "") +
           Td(Count(use.count), "n") + Td(points) + "</tr>";
  }
  if (c.requests.empty()) out += "<tr><td colspan=\"5\" class=\"none\">none</td></tr>";
  out += "</tbody></table>";
  std::vector<std::string> forms;
  for (const coverage::RequestForm& f : never.requests) forms.push_back(FormText(f));
  out += NeverList(forms);
  out += "<div class=\"charts\"><div><h3>Replies it received</h3>" + NamedCounts(c.replies, "Reply") + "</div>";
  out += "<div><h3>Broadcasts it received</h3>" + NamedCounts(c.broadcasts, "Message") + NeverList(never.broadcasts) +
         "</div>";
  out +=
      "<div><h3>Rejections</h3><table><thead><tr><th>Request rejected</th><th class=\"n\">Reason</th>"
      "<th>Point's state</th><th class=\"n\">Count</th></tr></thead><tbody>";
  for (const auto& [r, n] : c.rejections)
    out += "<tr>" + Td(r.request) + Td(std::to_string(r.reason), "n") + Td(r.state.empty() ? "not seen" : r.state) +
           Td(Count(n), "n") + "</tr>";
  if (c.rejections.empty()) out += "<tr><td colspan=\"4\" class=\"none\">none</td></tr>";
  out += "</tbody></table></div></div>";
  out +=
      "<h3>Point states the POS acted in</h3><table><thead><tr><th>State</th><th class=\"n\">Requests</th>"
      "<th>Which</th></tr></thead><tbody>";
  // Each state holds its counts by request; the row adds them up and also lists them, so counts of
  // 3 and 2 give a total of 5 with both named beside it.
  for (const auto& [state, byRequest] : c.states) {
    std::uint64_t total = 0;
    std::string which;
    for (const auto& [name, n] : byRequest) {
      total += n;
      which += (which.empty() ? "" : ", ") + name + " " + Count(n);
    }
    out += "<tr>" + Td(state.empty() ? "not seen yet" : state) + Td(Count(total), "n") + Td(which) + "</tr>";
  }
  if (c.states.empty()) out += "<tr><td colspan=\"3\" class=\"none\">none</td></tr>";
  out += "</tbody></table>" + NeverList(never.states);
  out += "<div class=\"charts\"><div><h3>Faults it lived through</h3>" + NamedCounts(c.faults, "Fault") +
         NeverList(never.faults) + "</div>";
  out +=
      "<div><h3>Checks that judged it</h3><table><thead><tr><th>Check</th><th class=\"n\">Occasions</th>"
      "<th class=\"n\">Findings</th></tr></thead><tbody>";
  for (const auto& [code, use] : c.checks)
    out += "<tr>" + Td(code) + Td(Count(use.judged), "n") + Td(Count(use.findings), "n") + "</tr>";
  out += "</tbody></table>" + NeverList(never.checks) + "</div></div>";
  return out;
}

// Rows and columns follow the order of the sweep's request and fault lists, not that of the cells.
// A cell whose request or fault is in neither list is not drawn.
std::string SweepHtml(const Sweep& s) {
  static const std::map<std::string, std::string> kMarks{{"recovered", "✔ recovered"},
                                                         {"recoveredWithFindings", "⚠ with findings"},
                                                         {"didNotRecover", "✘ did not recover"},
                                                         {"notApplicable", "–"},
                                                         {"pending", "… not run"}};
  // Cells are looked up by the pair of request and fault. If two cells share a pair, the later one
  // replaces the earlier.
  std::map<std::pair<std::string, std::string>, const SweepCell*> cells;
  for (const SweepCell& c : s.cells) cells[{c.request, c.fault}] = &c;
  std::string out = "<table class=\"matrix\"><thead><tr><th>Request \\ fault</th>";
  for (const std::string& f : s.faults) out += "<th>" + E(f) + "</th>";
  out += "</tr></thead><tbody>";
  for (const std::string& r : s.requests) {
    out += "<tr><th>" + E(r) + "</th>";
    for (const std::string& f : s.faults) {
      const auto it = cells.find({r, f});
      // A pair without a cell is drawn like one graded notApplicable, which keeps the columns
      // aligned.
      if (it == cells.end()) {
        out += "<td class=\"cell notApplicable\">–</td>";
        continue;
      }
      const SweepCell& c = *it->second;
      // A grade without an entry in kMarks is shown by its own name, so a new grade still appears
      // in the matrix.
      const auto mark = kMarks.find(c.grade);
      // The tooltip carries everything: the detail, then each thing left and each finding on a
      // line of its own.
      std::string title = c.detail;
      for (const std::string& l : c.left) title += "\nleft: " + l;
      for (const std::string& code : c.findings) title += "\nfinding: " + code;
      // Under the grade, what was left (each by its head: "a stuck lock") or the findings'
      // codes, so that the picture says it without a pointer on it.
      std::string said;
      // Keeps the text before the first colon, so "a stuck lock: point 3" becomes "a stuck lock".
      // Without a colon, find returns npos and the whole text is kept. Finding codes are used only
      // when nothing was left behind.
      for (const std::string& l : c.left) said += (said.empty() ? "" : " · ") + l.substr(0, l.find(':'));
      if (said.empty())
        for (const std::string& code : c.findings) said += (said.empty() ? "" : " · ") + code;
      out += "<td class=\"cell " + E(c.grade) + "\" title=\"" + E(title) + "\">" +
             E(mark == kMarks.end() ? c.grade : mark->second) + (said.empty() ? "" : "<small>" + E(said) + "</small>") +
             "</td>";
    }
    out += "</tr>";
  }
  return out + "</tbody></table>";
}

// Coverage and sweep are optional, yet their sections are always written, with a sentence in place
// of the data, because the navigation links to both ids.
std::string ReportHtml(const RunResult& r) {
  std::string body = RunHead(r) + Nav(r) + "<main>" + Summary(r);
  for (std::size_t i = 0; i < r.scenarios.size(); ++i) body += ScenarioPart(r.scenarios[i], i);
  body += "<section id=\"coverage\"><h2>Protocol coverage</h2>";
  body += r.coverage ? CoverageHtml(*r.coverage) : "<p class=\"none\">The run kept no journal (--journal-size 0).</p>";
  body += "</section><section id=\"sweep\"><h2>Robustness sweep</h2>";
  body += r.sweep ? SweepHtml(*r.sweep) : "<p class=\"none\">No robustness sweep ran with this run.</p>";
  body += "</section><footer>Written by " + E(r.program + " " + r.version) +
          ". This file needs nothing else: it may be mailed, archived or printed to PDF.</footer></main>";
  return Page("vantor report: " + Verdict(r), VerdictClass(Verdict(r)), body);
}

}  // namespace vantor::report
