// The report drawn from results made by hand: the result through its JSON and back (and a
// file that is not as written), the verdict, the HTML page (escaped, self-contained, with
// its parts), the message sequence chart (folded repeats, the failing step, findings,
// parts) and the sweep's matrix.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <regex>
#include <variant>

#include "report/charts.h"
#include "report/html_text.h"
#include "report/report_html.h"
#include "report/result_json.h"
#include "report/sequence_chart.h"
#include "report/sample_result.h"

namespace vantor::report {
namespace {

// ParseResult gives either a RunResult or the reason as a string. The get of the string is
// evaluated only when the expectation fails, which is just when the string is there. The caller
// then gets an empty result, so it has to check the sizes before it indexes.
RunResult RoundTrip(const RunResult& r) {
  auto back = ParseResult(ResultText(r));
  EXPECT_TRUE(std::holds_alternative<RunResult>(back)) << std::get<std::string>(back);
  return std::holds_alternative<RunResult>(back) ? std::get<RunResult>(back) : RunResult{};
}

TEST(Result, ComesBackWholeFromItsJsonSoTheReportIsTheSameDrawnAgain) {
  RunResult r = sample::Run({sample::Postpay(true), sample::Postpay(false, "scenarios/02.yaml")});
  GeneratorRun g;
  g.planJson = R"({"points":[1,2]})";
  g.countsJson = R"({"customers":3})";
  g.points = {1, 2};
  g.waiting = {{0, {0, 1}}, {12.5, {2, 0}}};
  g.callingToAuthorisedMs = {100, 250};
  g.finishedToClearedMs = {40};
  // The generator hangs on the passed scenario only, so the trip covers a scenario with one and a
  // scenario without.
  r.scenarios[0].generator = g;
  r.sweep = sample::HandMadeSweep();
  coverage::Coverage c;
  c.requests[{"AuthorizeRequest", 0, false}].count = 2;
  r.coverage = c;
  const RunResult back = RoundTrip(r);
  // Comparing the two pages checks every value the report draws without naming each. A value the
  // page does not draw would go unnoticed here, so some are also read back directly below.
  EXPECT_EQ(ReportHtml(back), ReportHtml(r));
  ASSERT_EQ(back.scenarios.size(), 2u);
  EXPECT_EQ(back.scenarios[1].findings.at(0).entries, std::vector<std::uint64_t>{5});
  EXPECT_EQ(back.scenarios[0].generator->waiting.at(1).waiting, (std::vector<int>{2, 0}));
  EXPECT_EQ(back.sweep->cells.size(), r.sweep->cells.size());
}

TEST(Result, AFileThatIsNotAResultIsRefusedWithItsReasonAndWrongMembersAreLeftOut) {
  struct Case {
    const char* text;
    // Part of the message, looked for with find, so the rest of the wording may change.
    const char* reason;
  };
  // Three stages of refusal: text that does not parse, JSON that is an array and not an object,
  // and the right format name with a version that is not accepted.
  for (const Case& c : {Case{"{", "not JSON"}, Case{"[]", "not a result of vantor"},
                        Case{R"({"format": "vantor-result", "formatVersion": 9})", "format version 9"}}) {
    auto r = ParseResult(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.text;
    EXPECT_NE(std::get<std::string>(r).find(c.reason), std::string::npos) << std::get<std::string>(r);
  }
  // Starting from a result that reads well leaves the members changed below as the only wrong
  // ones.
  QJsonObject o = ToJson(sample::Run({sample::Postpay(false)}));
  // Qt hands out copies here: the changed scenario has to be put back into the array, and the
  // array into the object, or the edits are lost.
  QJsonArray scenarios = o["scenarios"].toArray();
  QJsonObject s = scenarios[0].toObject();
  s["failedStep"] = 99;                                                   // no such step
  // One frame has a direction that is markup and a point that is text; the other is no object at
  // all. Both keep their place, so the frames after an odd one would not shift, and the wrong
  // members fall back to "tx" and -1.
  s["frames"] = QJsonArray{QJsonObject{{"dir", "<b>"}, {"fp", "x"}}, 7};  // odd frames
  s["state"] = "whatever";
  scenarios[0] = s;
  o["scenarios"] = scenarios;
  o["sweep"] = 5;
  auto read = ParseResult(QJsonDocument(o).toJson());
  ASSERT_TRUE(std::holds_alternative<RunResult>(read));
  const RunResult& r = std::get<RunResult>(read);
  EXPECT_EQ(r.scenarios[0].failedStep, -1);
  // An unknown state reads as failed, so a damaged file cannot turn into a pass.
  EXPECT_EQ(r.scenarios[0].state, "failed");
  ASSERT_EQ(r.scenarios[0].frames.size(), 2u);
  EXPECT_EQ(r.scenarios[0].frames[0].dir, "tx");
  EXPECT_EQ(r.scenarios[0].frames[0].fp, -1);
  EXPECT_FALSE(r.sweep.has_value());
  // The page is thrown away: what counts is that drawing copes with the fallback values, such as a
  // failed step of -1.
  ReportHtml(r);  // draws without a fault
}

TEST(Result, TheVerdictIsFailPassWithWarningsOrPass) {
  RunResult r = sample::Run({sample::Postpay(true)});
  EXPECT_EQ(Verdict(r), "pass");
  Finding f;
  f.code = "request-refused";
  f.expected = true;
  r.scenarios[0].findings.push_back(f);
  EXPECT_EQ(Verdict(r), "pass") << "a finding the scenario asked for is no warning";
  r.scenarios[0].findings[0].expected = false;
  EXPECT_EQ(Verdict(r), "pass with warnings");
  // The unexpected finding is still on the first scenario, so this also shows that a failed
  // scenario outranks a warning.
  r.scenarios.push_back(sample::Postpay(false));
  EXPECT_EQ(Verdict(r), "fail");
  // A fresh run without findings, so that only the sweep can bring the verdict down.
  RunResult swept = sample::Run({sample::Postpay(true)});
  swept.sweep = sample::HandMadeSweep();
  EXPECT_EQ(Verdict(swept), "fail") << "a cell that did not recover";
}

TEST(ReportHtml, IsOneSelfContainedPageWithEveryPartAndEveryTextEscaped) {
  RunResult r = sample::Run({sample::Postpay(false)});
  r.scenarios[0].name = "<script>alert(1)</script>";
  const std::string html = ReportHtml(r);
  // The search takes in the name's own "alert", so a script element of the page itself would not
  // trip it.
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // Nothing is fetched from anywhere: no address, and a policy that allows none.
  EXPECT_FALSE(std::regex_search(html, std::regex(R"((src|href)=\"(https?:)?//)")));
  // With this content policy a browser loads nothing that another directive does not allow.
  EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
  // The sweep's section stays on the page with a notice when none ran. The last link and id belong
  // together: the finding points to entry 5, and its link must land on that entry in the chart of
  // scenario 1.
  for (const char* part : {"id=\"summary\"", "id=\"scenario-1\"", "id=\"coverage\"", "id=\"sweep\"",
                           "No robustness sweep ran", "no sale on fuelling point 1 cleared", "sale-not-cleared",
                           "href=\"#scenario-1e5\"", "id=\"scenario-1e5\"", "--speed 100"})
    EXPECT_NE(html.find(part), std::string::npos) << part;
}

TEST(ReportHtml, TheSweepIsAMatrixOfRequestsByFaultsWithAGradeInEachCell) {
  RunResult r = sample::Run({sample::Postpay(true)});
  r.sweep = sample::HandMadeSweep();
  const std::string html = ReportHtml(r);
  EXPECT_EQ(html.find("No robustness sweep ran"), std::string::npos);
  const std::string matrix = SweepHtml(*r.sweep);
  // Counts the places where the text occurs; moving on by one character after each hit is what
  // ends the loop.
  const auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = matrix.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // The space after "cell" lets any grade follow, so this is the number of all graded cells; the
  // next two count single grades among them.
  EXPECT_EQ(count("<td class=\"cell "), 27u);
  EXPECT_EQ(count("cell didNotRecover"), 6u);
  EXPECT_EQ(count("cell notApplicable"), 1u);
  EXPECT_NE(matrix.find("left: a stuck lock"), std::string::npos);
  // What was left, and the findings of a cell with findings, under the grade.
  EXPECT_EQ(count("<small>a stuck lock</small>"), 6u);
  EXPECT_EQ(count("<small>malformed-frame</small>"), 3u);
}

TEST(SequenceChart, EachFrameIsAnArrowRepeatsFoldAndTheFailingStepIsOnRed) {
  ScenarioResult s = sample::Postpay(false);
  // Five status polls and their replies one after the other fold into two arrows.
  for (std::uint64_t i = 0; i < 5; ++i) {
    // Polls are numbered 20, 22 up to 28 and replies 21, 23 up to 29, so no two neighbours are
    // alike and each keeps a row of its own.
    s.frames.push_back(sample::F(20 + 2 * i, "rx", "FpStatusRequest", 1, "FpStatusRequest apc=2 fp=1"));
    s.frames.push_back(sample::F(21 + 2 * i, "tx", "FpStatusReply", 1, "FpStatusReply apc=2 fp=1 state=Idle(2)"));
  }
  // Three alike in a row, with nothing between them, become the single row "×3".
  for (std::uint64_t i = 0; i < 3; ++i) s.frames.push_back(sample::F(40 + i, "tx", "Heartbeat", -1, "Heartbeat", true));
  ChartInput in;
  // The input only points to the vectors of s, so s must outlive it.
  in.frames = &s.frames;
  in.steps = &s.steps;
  in.findings = &s.findings;
  in.failedStep = s.failedStep;
  in.originMs = s.startMs;
  // The prefix of the ids in the drawing: entry 5 becomes "s1e5", which keeps several charts on
  // one page apart.
  in.anchor = "s1";
  // 6 frames + 1 finding, 10 polls and replies (alternating: no fold), 3 heartbeats as one,
  // and 3 step marks.
  EXPECT_EQ(ChartRowCount(in), 6u + 10u + 1u + 3u);
  const std::string svg = SequenceChartSvg(in);
  EXPECT_NE(svg.find("Heartbeat ×3 → all"), std::string::npos);
  EXPECT_NE(svg.find("FpStatusMessage fp 1 Calling → all"), std::string::npos);
  EXPECT_NE(svg.find("TransactionMessage fp 1 sale 7 → all"), std::string::npos);
  EXPECT_NE(svg.find("FAILED"), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#fde2e2\""), std::string::npos);  // the failing step's ground
  EXPECT_NE(svg.find("finding 4 sale-not-cleared"), std::string::npos);
  EXPECT_NE(svg.find("id=\"s1e5\""), std::string::npos);
  EXPECT_NE(svg.find("stroke-dasharray=\"6 3\""), std::string::npos);  // a broadcast
  // The lifelines of the one channel used.
  EXPECT_NE(svg.find(">APC2<"), std::string::npos);
  EXPECT_EQ(svg.find(">APC1<"), std::string::npos);
  // A rough check that the tags are whole: a bracket left unescaped in a label would upset the
  // balance.
  EXPECT_EQ(std::count(svg.begin(), svg.end(), '<'), std::count(svg.begin(), svg.end(), '>'));
}

TEST(SequenceChart, ALongRunIsDrawnInPartsTheLaterOnesFoldedUnlessTheyHoldTheFailure) {
  ScenarioResult s = sample::Postpay(true);
  s.frames.clear();
  s.steps.clear();
  // Requests and replies alternate so that nothing folds: 700 frames give 700 rows, and the step's
  // mark makes 701.
  for (std::uint64_t i = 1; i <= 700; ++i)
    s.frames.push_back(sample::F(i, i % 2 ? "rx" : "tx", i % 2 ? "FpStatusRequest" : "FpStatusReply",
                                 static_cast<int>(i % 20) + 1, "x"));
  Step failing;
  failing.line = 5;
  failing.text = "expect";
  failing.status = "failed";
  failing.startMs = 1;
  // Entries 650 to 660 lie near the end, outside the first part, so the failure falls into a part
  // that would otherwise be folded.
  failing.startSeq = 650;
  failing.endSeq = 660;
  s.steps.push_back(failing);
  ChartInput in;
  in.frames = &s.frames;
  in.steps = &s.steps;
  in.failedStep = 0;
  const std::string html = SequenceChartHtml(in);
  std::size_t parts = 0, open = 0;
  for (std::size_t at = 0; (at = html.find("<details", at)) != std::string::npos; ++at) {
    ++parts;
    const std::string opened = "<details class=\"part\" open";
    // Adds one only if the tag found at this place is the open form, so open counts a subset of
    // parts.
    open += html.compare(at, opened.size(), opened) == 0 ? 1 : 0;
  }
  EXPECT_EQ(parts, 2u);  // 701 rows: the first part open, two folded
  EXPECT_EQ(open, 1u);   // the one with the failing step
}

TEST(Charts, AHistogramCountsEveryTimeAndTheWaitingChartHasARowPerPoint) {
  // The middle one of the five sorted times is 3; the far outlier of 20000 still counts among the
  // five.
  const std::string h = HistogramSvg({1, 3, 3, 700, 20000}, "The POS's reply latency");
  EXPECT_NE(h.find("5 times, median 3 ms"), std::string::npos) << h;
  EXPECT_NE(h.find("The POS&#39;s reply latency"), std::string::npos);
  GeneratorRun g;
  g.points = {1, 2, 3};
  // Each sample is a time and then one count per point, in the order of g.points. The largest
  // count is point 2's 3 at time 60, hence "at most 3 waiting".
  g.waiting = {{0, {0, 0, 0}}, {30, {1, 2, 0}}, {60, {0, 3, 1}}};
  const std::string w = WaitingSvg(g);
  for (const char* label : {">FP 1<", ">FP 2<", ">FP 3<", "at most 3 waiting"})
    EXPECT_NE(w.find(label), std::string::npos) << label;
}

TEST(HtmlText, EscapesAndCutsWholeCharacters) {
  // The control character at the end is dropped, not escaped.
  EXPECT_EQ(Escaped("a<b>&\"'\x01"), "a&lt;b&gt;&amp;&quot;&#39;");
  // The ellipsis counts towards the limit: three letters and "…" make four. A text of exactly four
  // stays whole.
  EXPECT_EQ(Cut("abcdef", 4), "abc…");
  EXPECT_EQ(Cut("abcd", 4), "abcd");
  // Each é takes two bytes in UTF-8, so the limit counts characters; a cut by bytes could split
  // one.
  EXPECT_EQ(Cut("ééééé", 3), "éé…");
  EXPECT_EQ(Duration(850), "850 ms");
  EXPECT_EQ(Duration(1234), "1.234 s");
  // 125000 ms are 2 × 60000 and 5000 left over.
  EXPECT_EQ(Duration(125000), "2 min 5 s");
}

}  // namespace
}  // namespace vantor::report
