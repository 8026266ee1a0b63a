// One run against another, made by hand: verdicts that changed, findings new and gone,
// the first frame where the two differ, and latencies that moved.
#include <gtest/gtest.h>

#include "report/compare.h"
#include "report/sample_result.h"

namespace vantor::report {
namespace {

TEST(Compare, APassedScenarioThatFailsIsWorseAndTheFirstDifferingFrameIsNamed) {
  const RunResult a = sample::Run({sample::Postpay(true)});
  const RunResult b = sample::Run({sample::Postpay(false)});
  const Comparison c = Compare(a, b);
  EXPECT_EQ(c.worse, 1);
  ASSERT_EQ(c.scenarios.size(), 1u);
  const ScenarioChange& s = c.scenarios[0];
  EXPECT_TRUE(s.worse);
  EXPECT_TRUE(s.framesDiffer);
  EXPECT_EQ(s.diffPosition, 5u);
  EXPECT_EQ(a.scenarios[0].frames[s.diffA].name, "ReadTransRequest");
  EXPECT_EQ(s.diffB, b.scenarios[0].frames.size()) << "B's frames end there (its finding is left out)";
  EXPECT_EQ(s.newFindings, std::vector<std::string>{"sale-not-cleared fp 1"});
  const std::vector<std::string> lines = CompareLines(c);
  EXPECT_EQ(lines.front(), "WORSE scenarios/01_postpay.yaml: Postpay sale: passed -> failed");
  EXPECT_EQ(lines[1],
            "  the frames first differ after 5 alike: A rx APC2 ReadTransRequest fp 1 sale 7 (#6), B nothing more (its "
            "frames "
            "end there)");
  EXPECT_EQ(lines.back(), "vantor: compare: 1 worse, 0 better, 0 scenarios alike");
  // The other way round it is better.
  const Comparison back = Compare(b, a);
  EXPECT_EQ(back.worse, 0);
  EXPECT_EQ(back.better, 1);
  EXPECT_EQ(back.scenarios[0].goneFindings, std::vector<std::string>{"sale-not-cleared fp 1"});
  const std::string html = CompareHtml(c, a, b, "a.json", "b.json");
  EXPECT_NE(html.find("side-by-side"), std::string::npos);
}

// What the POS asks of its own accord (its prices at logon) and its reply fall before or
// after a broadcast as its timing goes: the two runs still converse alike, and where they do part
// the POS's missing read is named, not the place where the interleaving changed.
TEST(Compare, TheInterleavingOfThePosRequestsWithTheBroadcastsIsNoDifference) {
  const auto withPrices = [](bool clears, std::size_t at) {
    ScenarioResult s = sample::Postpay(clears);
    const auto to = s.frames.begin() + static_cast<std::ptrdiff_t>(at);
    s.frames.insert(to, {sample::F(9, "rx", "GradePricesRequest", 0, "GradePricesRequest apc=2"),
                         sample::F(10, "tx", "GradePricesReply", 0, "GradePricesReply apc=2")});
    return s;
  };
  const RunResult a = sample::Run({withPrices(true, 1)});
  const Comparison same = Compare(a, sample::Run({withPrices(true, 0)}));
  EXPECT_EQ(same.worse, 0);
  EXPECT_FALSE(same.scenarios[0].framesDiffer);
  const RunResult b = sample::Run({withPrices(false, 0)});
  const ScenarioChange s = Compare(a, b).scenarios[0];
  ASSERT_TRUE(s.framesDiffer);
  EXPECT_EQ(a.scenarios[0].frames[s.diffA].name, "ReadTransRequest");
  EXPECT_EQ(s.diffB, b.scenarios[0].frames.size());
}

TEST(Compare, ScenariosAreMatchedByFileNameAndNameAndOneMissingFromBIsWorse) {
  const RunResult a =
      sample::Run({sample::Postpay(true, "ci/build-17/01_postpay.yaml"), sample::Postpay(true, "02.yaml")});
  const RunResult b = sample::Run({sample::Postpay(true, "suite/01_postpay.yaml")});
  const Comparison c = Compare(a, b);
  ASSERT_EQ(c.scenarios.size(), 2u);
  EXPECT_FALSE(c.scenarios[0].worse);
  EXPECT_FALSE(c.scenarios[0].framesDiffer);
  EXPECT_TRUE(c.scenarios[1].worse);
  EXPECT_EQ(c.scenarios[1].b, nullptr);
  EXPECT_EQ(c.worse, 1);
}

TEST(Compare, ALatencyIsWorseOnlyWhenIts95thPercentileGrewByHalfAndBy50Ms) {
  struct Case {
    std::vector<double> a, b;
    bool worse, better;
  };
  for (const Case& k :
       {Case{{10, 12, 14}, {10, 12, 70}, true, false}, Case{{10, 12, 14}, {10, 12, 60}, false, false},
        Case{{100, 200, 400}, {100, 200, 500}, false, false}, Case{{10, 12, 300}, {10, 12, 14}, false, true}}) {
    RunResult a = sample::Run({sample::Postpay(true)}), b = a;
    a.scenarios[0].latency = {{"AuthorizeRequest", k.a}};
    b.scenarios[0].latency = {{"AuthorizeRequest", k.b}};
    const Comparison c = Compare(a, b);
    ASSERT_EQ(c.latency.size(), 1u);
    EXPECT_EQ(c.latency[0].worse, k.worse) << k.b.back();
    EXPECT_EQ(c.latency[0].better, k.better) << k.b.back();
    EXPECT_EQ(c.worse, k.worse ? 1 : 0);
  }
}

}  // namespace
}  // namespace vantor::report
