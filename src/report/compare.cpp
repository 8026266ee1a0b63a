/*
 * Pairs the scenarios of two runs by key, judges each pair by verdict and unexpected findings, and
 * looks for the first difference in their frames. It then pools the reply times of the scenarios
 * both runs have and compares them per request. Compare does all the judging; CompareLines and
 * CompareHtml only render its result. That result holds pointers into both runs, so the runs must
 * outlive it and their scenario lists must not change meanwhile.
 */
#include "report/compare.h"

#include <algorithm>
#include <map>

#include "report/html_page.h"
#include "report/html_text.h"
#include "report/report_html.h"
#include "report/sequence_chart.h"

namespace vantor::report {
namespace {

// Frames drawn before the first difference, and after it at most.
constexpr std::size_t kContextBefore = 4;
constexpr std::size_t kChartRows = 60;

// Only a forward slash separates folders here: "runs/a/x.yaml" gives "x.yaml", and a path without
// one is returned whole.
std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The same scenario in both runs: by its file's name (the folder may differ) and its name.
std::string KeyOf(const ScenarioResult& s) { return BaseName(s.file) + "\n" + s.name; }

// The frames that take part in the comparison: those of the conversation, in order.
bool Compared(const Frame& f) { return f.dir != "check" && f.name != "Heartbeat"; }

// Two frames count as alike when these parts agree, such as "rx|2||ReadTransRequest|1". Sequence
// number, time and summary stay out, so a differing time or amount is no difference here.
std::string FrameKey(const Frame& f) {
  return f.dir + "|" + std::to_string(f.channel) + "|" + (f.broadcast ? "b" : "") + "|" + f.name + "|" +
         std::to_string(f.fp);
}

// Returns positions in s.frames rather than copies, so that a difference found among the compared
// frames can be traced back to the full list.
std::vector<std::size_t> ComparedFrames(const ScenarioResult& s) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < s.frames.size(); ++i)
    if (Compared(s.frames[i])) out.push_back(i);
  return out;
}

// Expected findings are skipped. The key is also the text shown to the reader, and a negative fp
// leaves the point out of it.
std::map<std::string, int> FindingCounts(const ScenarioResult& s) {
  std::map<std::string, int> out;
  for (const Finding& f : s.findings)
    if (!f.expected) ++out[f.code + (f.fp >= 0 ? " fp " + std::to_string(f.fp) : "")];
  return out;
}

// The conversation is compared as three streams: what the POS sent, the replies it was
// sent and the broadcasts. Each keeps its order from run to run, but they interleave as
// the POS's timing falls (a request it makes of its own accord, its prices read at logon,
// and its reply come before or after a broadcast). The first difference is the earliest
// of the streams' first, counted in compared frames; on a tie the POS's own frame is named.
enum class Stream { FromPos, Reply, Broadcast };
// The order matters: on a tie the stream tried first keeps the difference.
constexpr Stream kStreams[] = {Stream::FromPos, Stream::Reply, Stream::Broadcast};

Stream StreamOf(const Frame& f) {
  return f.dir == "rx" ? Stream::FromPos : f.broadcast ? Stream::Broadcast : Stream::Reply;
}

// Needs both c.a and c.b. Each stream is walked on its own, but i and j stay positions among all
// compared frames, which makes the streams' differences comparable.
void CompareFrames(ScenarioChange& c) {
  const std::vector<std::size_t> a = ComparedFrames(*c.a), b = ComparedFrames(*c.b);
  // Moves k to the next frame of the stream, staying put if it is on one already, or to the end of
  // the list.
  const auto skipTo = [](Stream stream, const ScenarioResult& s, const std::vector<std::size_t>& v, std::size_t& k) {
    while (k < v.size() && StreamOf(s.frames[v[k]]) != stream) ++k;
  };
  bool found = false;
  std::size_t earliest = 0;
  for (const Stream stream : kStreams) {
    std::size_t i = 0, j = 0;
    skipTo(stream, *c.a, a, i);
    skipTo(stream, *c.b, b, j);
    // The increment inside the call steps off the matched frame before skipTo looks for the next;
    // without it the loop would never advance.
    while (i < a.size() && j < b.size() && FrameKey(c.a->frames[a[i]]) == FrameKey(c.b->frames[b[j]])) {
      skipTo(stream, *c.a, a, ++i);
      skipTo(stream, *c.b, b, ++j);
    }
    // Both sides ran out together, so this stream is alike. If only one ran out, the other's extra
    // frame is the difference.
    if (i == a.size() && j == b.size()) continue;
    // Say A has request, reply, broadcast X and B has request, broadcast Y, reply. Requests and
    // replies match, while the broadcasts differ at i = 2 and j = 1, so the difference counts as
    // being at 1.
    const std::size_t at = std::min(i, j);
    if (found && at >= earliest) continue;
    found = true;
    earliest = at;
    c.diffPosition = i;
    // Turns the compared position back into a frame index; the frame count stands for a stream
    // that ended, which DiffText and Chart both accept.
    c.diffA = i < a.size() ? a[i] : c.a->frames.size();
    c.diffB = j < b.size() ? b[j] : c.b->frames.size();
  }
  c.framesDiffer = found;
}

// Only scenarios whose key is present count, so one that ran on a single side cannot shift the
// figures. The map's values are not read.
std::map<std::string, std::vector<double>> Latencies(const RunResult& r, const std::map<std::string, bool>& keys) {
  std::map<std::string, std::vector<double>> out;
  for (const ScenarioResult& s : r.scenarios) {
    if (!keys.count(KeyOf(s))) continue;
    for (const LatencySamples& l : s.latency) out[l.request].insert(out[l.request].end(), l.ms.begin(), l.ms.end());
  }
  return out;
}

// A figure of a run's times; "none" when the run has none.
std::string Ms(const latency::Figures& f, double latency::Figures::*figure) {
  return f.count ? Duration(f.*figure) : std::string("none");
}

std::string LatencyLine(const LatencyChange& l) {
  using F = latency::Figures;
  return "LATENCY " + l.request + ": median " + Ms(l.a, &F::medianMs) + " -> " + Ms(l.b, &F::medianMs) + ", p95 " +
         Ms(l.a, &F::p95Ms) + " -> " + Ms(l.b, &F::p95Ms) + " (" + std::to_string(l.a.count) + " and " +
         std::to_string(l.b.count) + " requests)" +
         (l.worse    ? " worse"
          : l.better ? " better"
                     : "");
}

std::string StateOf(const ScenarioResult* s) { return s ? s->state : "missing"; }

// Both sides must be present. With html set only the frame lines are escaped, as the rest is fixed
// text.
std::string DiffText(const ScenarioChange& c, bool html) {
  const auto side = [html](const ScenarioResult& s, std::size_t i) {
    if (i >= s.frames.size()) return std::string("nothing more (its frames end there)");
    return html ? Escaped(FrameLine(s.frames[i])) : FrameLine(s.frames[i]);
  };
  return "the frames first differ after " + std::to_string(c.diffPosition) + " alike: A " + side(*c.a, c.diffA) +
         ", B " + side(*c.b, c.diffB);
}

// The test before subtracting keeps the unsigned index from wrapping: a difference at 10 starts
// the chart at 6, one at 3 starts it at 0. For a run that ended, the chart starts four frames
// before its end.
std::string Chart(const ScenarioResult& s, std::size_t diff, const std::string& anchor) {
  ChartInput in = ChartOf(s, anchor);
  ChartOptions o;
  o.fromFrame = diff > kContextBefore ? diff - kContextBefore : 0;
  o.maxRows = kChartRows;
  o.partRows = kChartRows;
  return SequenceChartHtml(in, o);
}

}  // namespace

// A broadcast shows that word in place of its direction, and channel 0 is left out.
std::string FrameLine(const Frame& f) {
  return (f.broadcast ? std::string("broadcast") : f.dir) + (f.channel ? " APC" + std::to_string(f.channel) : "") +
         " " + ArrowLabel(f) + " (#" + std::to_string(f.seq) + ")";
}

Comparison Compare(const RunResult& a, const RunResult& b) {
  Comparison out;
  std::map<std::string, const ScenarioResult*> inA, inB;
  for (const ScenarioResult& s : a.scenarios) inA.emplace(KeyOf(s), &s);
  for (const ScenarioResult& s : b.scenarios) inB.emplace(KeyOf(s), &s);
  std::map<std::string, bool> both;
  // In the order of B, then those only A has.
  std::vector<std::string> order;
  for (const ScenarioResult& s : b.scenarios) order.push_back(KeyOf(s));
  for (const ScenarioResult& s : a.scenarios)
    if (!inB.count(KeyOf(s))) order.push_back(KeyOf(s));
  order.erase(std::unique(order.begin(), order.end()), order.end());
  for (const std::string& key : order) {
    ScenarioChange c;
    // Every key in the order came from one of the runs, so at least one pointer is set and the
    // fallback to A below is sound.
    c.a = inA.count(key) ? inA[key] : nullptr;
    c.b = inB.count(key) ? inB[key] : nullptr;
    const ScenarioResult& named = c.b ? *c.b : *c.a;
    c.file = named.file;
    c.name = named.name;
    if (c.a && c.b) {
      both[key] = true;
      c.worse = c.a->passed() && !c.b->passed();
      c.better = !c.a->passed() && c.b->passed();
      // These are copies that may grow, because looking up a code the other run lacks inserts it
      // with a count of 0. Such an entry adds nothing to either list.
      std::map<std::string, int> fa = FindingCounts(*c.a), fb = FindingCounts(*c.b);
      // The code is added once per extra occurrence: with 1 in A and 3 in B, k takes 1 and 2,
      // giving two new findings.
      for (const auto& [code, n] : fb)
        for (int k = fa[code]; k < n; ++k) c.newFindings.push_back(code);
      for (const auto& [code, n] : fa)
        for (int k = fb[code]; k < n; ++k) c.goneFindings.push_back(code);
      // A new finding makes the scenario worse even when its verdict held, while a gone one makes
      // it better only if none is new.
      c.worse |= !c.newFindings.empty();
      c.better |= c.newFindings.empty() && !c.goneFindings.empty();
      CompareFrames(c);
    } else {
      // A scenario only B has is neither worse nor better.
      c.worse = c.a != nullptr;  // gone from B: no longer tested
    }
    // Worse wins: a scenario that now passes but brings a new finding counts only as worse.
    if (c.worse) c.better = false;
    out.worse += c.worse ? 1 : 0;
    out.better += c.better ? 1 : 0;
    out.scenarios.push_back(std::move(c));
  }
  // Has to follow the loop above, which fills the set of scenarios both runs share.
  const auto la = Latencies(a, both), lb = Latencies(b, both);
  std::map<std::string, bool> requests;
  for (const auto& [r, v] : la) requests[r] = true;
  for (const auto& [r, v] : lb) requests[r] = true;
  for (const auto& [request, unused] : requests) {
    LatencyChange l;
    l.request = request;
    // A request seen in one run only gets empty figures for the other and is listed without being
    // judged.
    l.a = latency::Summarise(la.count(request) ? la.at(request) : std::vector<double>{});
    l.b = latency::Summarise(lb.count(request) ? lb.at(request) : std::vector<double>{});
    if (l.a.count && l.b.count) {
      // Both limits must be passed. From 40 to 80 ms doubles but adds only 40, so it is not worse;
      // from 200 to 260 adds 60 but stays under 300; from 100 to 160 passes both.
      l.worse = l.b.p95Ms > l.a.p95Ms * kWorseLatencyFactor && l.b.p95Ms - l.a.p95Ms > kWorseLatencyMs;
      l.better = l.a.p95Ms > l.b.p95Ms * kWorseLatencyFactor && l.a.p95Ms - l.b.p95Ms > kWorseLatencyMs;
    }
    // Requests add to the same totals as scenarios, so these may exceed the number of scenarios.
    out.worse += l.worse ? 1 : 0;
    out.better += l.better ? 1 : 0;
    out.latency.push_back(l);
  }
  return out;
}

std::vector<std::string> CompareLines(const Comparison& c) {
  std::vector<std::string> out;
  int alike = 0;
  for (const ScenarioChange& s : c.scenarios) {
    // Comparing the states also catches a move between two states that are not passes, and a
    // scenario new in B, whose state in A reads "missing". Both are printed as CHANGED.
    const bool changed = s.worse || s.better || s.framesDiffer || !s.newFindings.empty() || !s.goneFindings.empty() ||
                         StateOf(s.a) != StateOf(s.b);
    if (!changed) {
      ++alike;
      continue;
    }
    out.push_back(std::string(s.worse    ? "WORSE "
                              : s.better ? "BETTER "
                                         : "CHANGED ") +
                  s.file + ": " + s.name + ": " + StateOf(s.a) + " -> " + StateOf(s.b));
    if (s.framesDiffer) out.push_back("  " + DiffText(s, false));
    for (const std::string& f : s.newFindings) out.push_back("  new finding: " + f);
    for (const std::string& f : s.goneFindings) out.push_back("  finding gone: " + f);
  }
  // Latency lines are printed for every request, moved or not.
  for (const LatencyChange& l : c.latency) out.push_back(LatencyLine(l));
  out.push_back("vantor: compare: " + std::to_string(c.worse) + " worse, " + std::to_string(c.better) + " better, " +
                std::to_string(alike) + " scenarios alike");
  return out;
}

std::string CompareHtml(const Comparison& c, const RunResult& a, const RunResult& b, const std::string& nameA,
                        const std::string& nameB) {
  const std::string verdict = c.worse ? "worse" : c.better ? "better" : "alike";
  std::string body = "<header class=\"top\"><h1>vantor: run against run</h1><p class=\"verdict\">" +
                     Escaped(std::to_string(c.worse) + " worse, " + std::to_string(c.better) + " better") +
                     "</p><p>A: " + Escaped(nameA) + " (" + Escaped(Verdict(a)) + ", " + Escaped(IsoTime(a.startMs)) +
                     ")<br>B: " + Escaped(nameB) + " (" + Escaped(Verdict(b)) + ", " + Escaped(IsoTime(b.startMs)) +
                     ")</p></header><main>";
  body +=
      "<section><h2>Scenarios</h2><table><thead><tr><th>Scenario</th><th>A</th><th>B</th><th>Findings</th>"
      "<th>Frames</th></tr></thead><tbody>";
  // The position in the list forms the link target, so the sections further down must number
  // scenarios by the same index, including those they skip.
  for (std::size_t i = 0; i < c.scenarios.size(); ++i) {
    const ScenarioChange& s = c.scenarios[i];
    std::string findings;
    for (const std::string& f : s.newFindings) findings += "<span class=\"worse\">new " + Escaped(f) + "</span> ";
    for (const std::string& f : s.goneFindings) findings += "<span class=\"better\">gone " + Escaped(f) + "</span> ";
    body +=
        std::string("<tr") + (s.worse ? " class=\"worse\"" : "") + "><td>" +
        (s.framesDiffer ? "<a href=\"#diff-" + std::to_string(i) + "\">" + Escaped(s.name) + "</a>" : Escaped(s.name)) +
        "<br><code>" + Escaped(s.file) + "</code></td><td><span class=\"badge " + Escaped(StateOf(s.a)) + "\">" +
        Escaped(StateOf(s.a)) + "</span></td><td><span class=\"badge " + Escaped(StateOf(s.b)) + "\">" +
        Escaped(StateOf(s.b)) + "</span></td><td>" + findings + "</td><td>" +
        (s.framesDiffer ? DiffText(s, true) : std::string("alike")) + "</td></tr>";
  }
  body += "</tbody></table></section>";
  body +=
      "<section><h2>The POS's reply latency</h2><table><thead><tr><th>Request</th><th class=\"n\">A median</th>"
      "<th class=\"n\">B median</th><th class=\"n\">A p95</th><th class=\"n\">B p95</th><th class=\"n\">A count</th>"
      "<th class=\"n\">B count</th><th></th></tr></thead><tbody>";
  using F = latency::Figures;
  for (const LatencyChange& l : c.latency)
    body += "<tr><td>" + Escaped(l.request) + "</td><td class=\"n\">" + Ms(l.a, &F::medianMs) +
            "</td><td class=\"n\">" + Ms(l.b, &F::medianMs) + "</td><td class=\"n\">" + Ms(l.a, &F::p95Ms) +
            "</td><td class=\"n\">" + Ms(l.b, &F::p95Ms) + "</td><td class=\"n\">" + std::to_string(l.a.count) +
            "</td><td class=\"n\">" + std::to_string(l.b.count) + "</td><td>" +
            (l.worse    ? "<span class=\"worse\">worse</span>"
             : l.better ? "<span class=\"better\">better</span>"
                        : "") +
            "</td></tr>";
  body += "</tbody></table></section>";
  for (std::size_t i = 0; i < c.scenarios.size(); ++i) {
    const ScenarioChange& s = c.scenarios[i];
    // The flag is set only when both runs have the scenario, so both pointers can be followed
    // below.
    if (!s.framesDiffer) continue;
    // The prefixes "a" and "b" keep the anchors of the two charts apart on the one page.
    body += "<section id=\"diff-" + std::to_string(i) + "\"><h2>" + Escaped(s.name) + "</h2><p>" + DiffText(s, true) +
            "</p><div class=\"side-by-side\"><div><h3>A</h3>" + Chart(*s.a, s.diffA, "a" + std::to_string(i)) +
            "</div><div><h3>B</h3>" + Chart(*s.b, s.diffB, "b" + std::to_string(i)) + "</div></div></section>";
  }
  body += "</main>";
  // Only something worse makes the page a "fail"; better and alike both give "pass".
  return Page("vantor: run against run: " + verdict, c.worse ? "fail" : "pass", body);
}

}  // namespace vantor::report
