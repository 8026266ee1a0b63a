// The sweep's parts that need no POS: its settings as a body gives them, the fault kinds
// and where they apply, the scenarios it writes (read by the scenario reader, each fault
// a fault object the registry takes), and the grading of a cell from what it left.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "faults/fault.h"
#include "scenario/scenario.h"
#include "sweep/cell_scenario.h"
#include "sweep/fault_kinds.h"
#include "sweep/grade.h"
#include "sweep/settings.h"

namespace vantor::test {
namespace {

using sweep::Observed;
using sweep::SeenFinding;
using sweep::SeenSale;

// Text that is not valid JSON comes back as an empty object, and ParseSettings accepts an empty
// object as all defaults. A slip in a case's body therefore shows as default settings, not as a
// JSON error.
QJsonObject Object(const char* json) { return QJsonDocument::fromJson(json).object(); }

struct SettingsCase {
  const char* name;
  const char* body;
  const char* error;  // nullptr: accepted
  // Looks at the settings once they are accepted. The refused cases leave it empty, since they
  // return before it is reached.
  std::function<void(const sweep::Settings&)> check;
};

class SweepSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SweepSettings, Parse) {
  const SettingsCase& c = GetParam();
  const auto parsed = sweep::ParseSettings(Object(c.body));
  // The result holds either the settings or an error text, so the alternative is asserted before
  // std::get, which throws on the wrong one. The error need only contain the expected piece, so a
  // case can give just the quoted key.
  if (c.error) {
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.body;
    EXPECT_NE(std::get<std::string>(parsed).find(c.error), std::string::npos) << std::get<std::string>(parsed);
    return;
  }
  // The text after << is evaluated only when the assertion fails, which is just when the variant
  // holds a string to read.
  ASSERT_TRUE(std::holds_alternative<sweep::Settings>(parsed)) << std::get<std::string>(parsed);
  if (c.check) c.check(std::get<sweep::Settings>(parsed));
}

// The rows pin the edges of the ranges: a patience of 100 is accepted and 99 refused, and point 21
// is one past the last. A volume must be text and above zero. The over-long list repeats one name
// and is still refused, so the limit counts the names as given, before repeats are dropped. The
// row names become test names, which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SweepSettings,
    ::testing::Values(
        SettingsCase{"Defaults", "{}", nullptr,
                     [](const sweep::Settings& s) {
                       EXPECT_EQ(s.fp, 1);
                       EXPECT_EQ(s.patienceMs, sweep::kDefaultPatienceMs);
                       // Time for two timeouts, a reconnection and the sale; a late reply is
                       // beyond the patience and short of two of them.
                       EXPECT_EQ(sweep::BoundMs(s), 25000);
                       EXPECT_GT(sweep::LateMs(s), s.patienceMs);
                       EXPECT_LT(sweep::LateMs(s), 2 * s.patienceMs);
                     }},
        SettingsCase{"Everything",
                     R"({"fp": 3, "volume": "1.5", "patienceMs": 800, "boundMs": 9000,
                         "requests": ["ReadTransRequest", "ReadTransRequest"], "faults": ["cut", "noReply"]})",
                     nullptr,
                     [](const sweep::Settings& s) {
                       EXPECT_EQ(s.fp, 3);
                       EXPECT_EQ(s.volume, "1.5");
                       // A bound given in the body replaces the one otherwise worked out from the
                       // patience.
                       EXPECT_EQ(sweep::BoundMs(s), 9000);
                       // 800 + 1000 = 1800, which is more than twice this patience. The upper
                       // limit checked in the defaults therefore does not hold for a short
                       // patience.
                       EXPECT_EQ(sweep::LateMs(s), 1800);  // at least a second beyond
                       // A request named twice is kept once, so it is not swept twice.
                       EXPECT_EQ(s.requests, std::vector<std::string>{"ReadTransRequest"});
                       // The kinds stay in the order given, although noReply comes before cut in
                       // Kinds().
                       EXPECT_EQ(s.faults, (std::vector<std::string>{"cut", "noReply"}));
                     }},
        SettingsCase{"AShortPatienceStillHasTwentySeconds", R"({"patienceMs": 100})", nullptr,
                     [](const sweep::Settings& s) { EXPECT_EQ(sweep::BoundMs(s), 20000); }},
        SettingsCase{"NoSuchPoint", R"({"fp": 21})", "'fp' must be a whole number from 1 to 20", {}},
        SettingsCase{"APointAsText", R"({"fp": "1"})", "'fp'", {}},
        SettingsCase{"ANoughtVolume", R"({"volume": "0.00"})", "'volume'", {}},
        SettingsCase{"AVolumeAsANumber", R"({"volume": 2})", "'volume'", {}},
        SettingsCase{"APatienceTooShort", R"({"patienceMs": 99})", "'patienceMs'", {}},
        SettingsCase{"ABoundOfAFraction", R"({"boundMs": 1500.5})", "'boundMs'", {}},
        SettingsCase{"AnUnknownKind", R"({"faults": ["slow"]})", "unknown fault kind 'slow' (known: noReply", {}},
        SettingsCase{"ARequestThatIsNoName", R"({"requests": ["Read Trans"]})", "not a request's name", {}},
        SettingsCase{"TooManyNames",
                     R"({"requests": [)"
                     R"("a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a",)"
                     R"("a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a",)"
                     R"("a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a",)"
                     R"("a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a"]})",
                     "at most 64 names",
                     {}}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

TEST(SweepKinds, NineKindsInTheOrderOfTheMatrixAndARejectionOnlyWhereTheControllerRefuses) {
  std::vector<std::string> names;
  for (const sweep::FaultKind& k : sweep::Kinds()) names.emplace_back(k.name);
  // The order is compared as well as the names, so a kind added, moved or renamed in Kinds() must
  // be changed here too.
  EXPECT_EQ(names, (std::vector<std::string>{"noReply", "lateReply", "corrupt", "duplicate", "reorder", "reject", "cut",
                                             "halfOpen", "disconnect"}));
  const sweep::FaultKind& reject = *sweep::FindKind("reject");
  // An empty text means the kind applies; otherwise NotApplicable gives the reason in words.
  for (const char* r : {"AuthorizeRequest", "PrepayRequest", "DeauthorizeRequest", "ClearTransRequest"})
    EXPECT_EQ(sweep::NotApplicable(reject, r), "") << r;
  EXPECT_NE(sweep::NotApplicable(reject, "ReadTransRequest").find("never answers a ReadTransRequest"),
            std::string::npos);
  for (const sweep::FaultKind& k : sweep::Kinds())
    if (k.name != "reject") EXPECT_EQ(sweep::NotApplicable(k, "ReadTransRequest"), "") << k.name;
  // An unknown name gives a null pointer, so a caller has to test the result before using it.
  EXPECT_EQ(sweep::FindKind("slow"), nullptr);
}

// The fault objects of a list of steps, nested ones included.
void FaultsOf(const QJsonArray& steps, std::vector<QJsonObject>& out) {
  for (const QJsonValue& v : steps) {
    // The object is const so that looking up a missing key only reads; the non-const operator[] of
    // QJsonObject would insert the key.
    const QJsonObject step = v.toObject();
    // A step's own fault is taken before those of its branches, so the list follows the order of
    // the text and its front is the first fault written.
    if (step.contains("fault")) out.push_back(step["fault"].toObject());
    // "parallel" holds a list of branches, each of them a list of steps. A step without the key
    // gives an empty array, which ends the recursion.
    for (const QJsonValue& branch : step["parallel"].toArray()) FaultsOf(branch.toArray(), out);
  }
}

TEST(SweepScenarios, EveryCellIsAScenarioTheReaderTakesWithItsFaultAimedAtTheRequestOnce) {
  sweep::Settings s;
  // Point 2 differs from the default of 1, so a scenario that ignored the setting would fail the
  // match below.
  s.fp = 2;
  const sweep::Aim aim{"ReadTransRequest", 2};
  const scenario::Loaded baseline = scenario::LoadText(sweep::BaselineText(s), sweep::kScenarioName);
  ASSERT_TRUE(baseline.scenario) << baseline.error;
  EXPECT_TRUE(baseline.scenario->expectedFindings.empty());
  // The loop includes reject, which NotApplicable rules out for ReadTransRequest. CellText writes
  // a loadable scenario for it all the same, so it does not screen the kinds itself.
  for (const sweep::FaultKind& k : sweep::Kinds()) {
    const std::string text = sweep::CellText(s, aim, k, checks::Thresholds{});
    const scenario::Loaded cell = scenario::LoadText(text, sweep::kScenarioName);
    ASSERT_TRUE(cell.scenario) << k.name << ": " << cell.error << "\n" << text;
    EXPECT_EQ(cell.scenario->timeoutMs, sweep::BoundMs(s)) << k.name;
    std::vector<QJsonObject> faults;
    // The text is parsed again as plain JSON because the checks below need the fault objects as
    // written, not the loaded scenario.
    FaultsOf(QJsonDocument::fromJson(QByteArray::fromStdString(text)).object()["steps"].toArray(), faults);
    // Asserted, not just expected, because front() on an empty vector is undefined.
    ASSERT_FALSE(faults.empty()) << k.name;
    // The first is the one aimed at the request; a connection fault that follows it is
    // aimed at the connection it acted on.
    const QJsonObject& aimed = faults.front();
    EXPECT_EQ(aimed["kind"].toString().toStdString(), k.primary) << k.name;
    EXPECT_EQ(aimed["times"].toInt(), 1) << k.name;
    // The whole match object is compared, so an extra or missing key fails as well as a wrong name
    // or point.
    EXPECT_EQ(aimed["match"].toObject(), (QJsonObject{{"name", "ReadTransRequest"}, {"fp", 2}})) << k.name;
    for (const QJsonObject& f : faults) {
      QJsonObject parsed = f;
      // ${link} is a variable of the scenario and not yet a client's address, so an address is put
      // in its place before ParseFault reads the fault. Only kinds marked breaksLink may use it.
      if (f["client"].toString() == "${link}") {
        EXPECT_TRUE(k.breaksLink) << k.name;
        parsed["client"] = "127.0.0.1:40000";
      }
      const faults::FaultParse p = faults::ParseFault(parsed);
      EXPECT_TRUE(p.fault) << k.name << ": " << p.error;
    }
    // The POS's recovery has the bound, not the checks' two seconds.
    EXPECT_NE(text.find("\"actMs\": " + std::to_string(sweep::BoundMs(s))), std::string::npos) << k.name;
  }
}

TEST(SweepScenarios, ACellNeverTightensTheChecks) {
  sweep::Settings s;
  checks::Thresholds loose;
  // Both limits are far above what the cell would set by itself: the default bound is 25000 ms,
  // against 600000 here. With the default thresholds the test above finds the bound instead, so
  // the larger of the two is written.
  loose.actMs = 600000;
  loose.callingS = 3600;
  const std::string text = sweep::CellText(s, {"AuthorizeRequest", 1}, sweep::Kinds().front(), loose);
  // The search is on the raw text, so it also depends on the single space after the colon.
  EXPECT_NE(text.find("\"actMs\": 600000"), std::string::npos) << text;
  EXPECT_NE(text.find("\"callingS\": 3600"), std::string::npos) << text;
}

// A cell that went well: the fault acted, the sale was cleared by the POS.
Observed Good() {
  Observed o;
  o.request = "ReadTransRequest";
  o.fault = "noReply";
  o.faultActed = true;
  o.fp = 1;
  o.pointState = "Idle";
  // The sale's number, its state and the POS that holds its lock, with 0 for none.
  o.sales = {SeenSale{7, "cleared", 0}};
  o.ms = 4200;
  return o;
}

struct GradeCase {
  const char* name;
  // Applied to a fresh Good(), so a row states only how its cell differs from one that went well.
  // Empty leaves it unchanged.
  std::function<void(Observed&)> change;
  const char* grade;
  std::vector<std::string> left;  // the beginnings of what was left, in order
  std::vector<std::string> findings;
};

class SweepGrade : public ::testing::TestWithParam<GradeCase> {};

TEST_P(SweepGrade, FromWhatTheCellLeft) {
  const GradeCase& c = GetParam();
  Observed o = Good();
  if (c.change) c.change(o);
  const report::SweepCell cell = sweep::Grade(o);
  EXPECT_EQ(cell.grade, c.grade) << cell.detail;
  // Asserted so that the loop below cannot index past the end of either list.
  ASSERT_EQ(cell.left.size(), c.left.size()) << cell.detail;
  // rfind with position 0 can match only at the start, so this is a prefix test. "an uncleared
  // sale" matches a longer text that goes on to name the sale and the point.
  for (std::size_t i = 0; i < c.left.size(); ++i) EXPECT_EQ(cell.left[i].rfind(c.left[i], 0), 0u) << cell.left[i];
  EXPECT_EQ(cell.findings, c.findings);
  EXPECT_EQ(cell.request, o.request);
  EXPECT_EQ(cell.fault, o.fault);
}

// Together the rows fix the order of the grades: a fault that never acted outweighs the rest, then
// anything left behind means no recovery, and findings alone only qualify a recovery.
INSTANTIATE_TEST_SUITE_P(
    Cases, SweepGrade,
    ::testing::Values(
        GradeCase{"Recovered", {}, sweep::kRecovered, {}, {}},
        GradeCase{"WithAFinding",
                  [](Observed& o) {
                    // Only the finding's name reaches the cell's list of findings; its text does
                    // not appear there.
                    o.findings = {SeenFinding{"slow-to-act", "authorised 3.1 s after"}};
                  },
                  sweep::kRecoveredWithFindings,
                  {},
                  {"slow-to-act"}},
        GradeCase{"AnInjectedRejectionRaisesItsOwnRefusal",
                  [](Observed& o) {
                    o.fault = "reject";
                    // With rejectionOwn set, one request-refused is put down to the injected fault
                    // and dropped, so no finding remains.
                    o.rejectionOwn = true;
                    o.findings = {SeenFinding{"request-refused", "the injected one"}};
                  },
                  sweep::kRecovered,
                  {},
                  {}},
        GradeCase{"ASecondRefusalIsThePos",
                  [](Observed& o) {
                    o.rejectionOwn = true;
                    // Two refusals less the injected one leave one, which counts against the POS.
                    // The fault is still noReply from Good(), so the allowance follows
                    // rejectionOwn and not the fault's name.
                    o.findings = {SeenFinding{"request-refused", "injected"}, SeenFinding{"request-refused", "again"}};
                  },
                  sweep::kRecoveredWithFindings,
                  {},
                  {"request-refused"}},
        GradeCase{"AStuckLock",
                  [](Observed& o) {
                    // One locked sale leaves two entries, the lock first and then the sale that
                    // was not cleared.
                    o.sales = {SeenSale{7, "locked", 1}};
                    // The scenario's failure text adds no entry of its own to what was left.
                    o.failure = "line 30: {expect: {sale: ...}}: no sale cleared";
                  },
                  sweep::kDidNotRecover,
                  {"a stuck lock: sale 7 on fuelling point 1 locked by POS 1", "an uncleared sale: sale 7"},
                  {}},
        GradeCase{"AnUnclearedSale",
                  [](Observed& o) {
                    o.sales = {SeenSale{7, "buffered", 0}};
                  },
                  sweep::kDidNotRecover,
                  {"an uncleared sale: sale 7 on fuelling point 1"},
                  {}},
        GradeCase{"ACustomerNeverServed",
                  [](Observed& o) {
                    // With no sale at all, the point's state is what shows the trouble, and the
                    // one entry names that state.
                    o.sales.clear();
                    o.pointState = "Calling";
                  },
                  sweep::kDidNotRecover,
                  {"a customer never served: fuelling point 1 is Calling"},
                  {}},
        GradeCase{"NoReconnection",
                  [](Observed& o) {
                    o.fault = "disconnect";
                    // reconnected is not set here, so a link that the fault broke adds its own
                    // entry after the uncleared sale.
                    o.breaksLink = true;
                    o.sales = {SeenSale{7, "buffered", 0}};
                  },
                  sweep::kDidNotRecover,
                  {"an uncleared sale", "no reconnection"},
                  {}},
        GradeCase{"AReconnectionThatClearedTheSale",
                  [](Observed& o) {
                    o.breaksLink = true;
                    // The link was broken as in the row above, but it came back and Good()'s sale
                    // is cleared, so nothing is left.
                    o.reconnected = true;
                  },
                  sweep::kRecovered,
                  {},
                  {}},
        GradeCase{"ASaleClearedTwice",
                  [](Observed& o) {
                    // This finding counts twice: it stays in the findings and also becomes an
                    // entry of what was left, which turns the grade into no recovery.
                    o.findings = {SeenFinding{"clear-without-sale", "cleared twice"}};
                  },
                  sweep::kDidNotRecover,
                  {"a sale cleared twice"},
                  {"clear-without-sale"}},
        GradeCase{"ASaleBookedWrong",
                  [](Observed& o) { o.bookingFailure = "the POS answered 1.00; vantor has 2.02"; },
                  sweep::kDidNotRecover,
                  {"the sale booked wrong: the POS answered 1.00"},
                  {}},
        GradeCase{"AFaultThatNeverActed",
                  [](Observed& o) {
                    o.faultActed = false;
                    // With an acting fault this lock would leave two entries, as in the stuck lock
                    // above. Here nothing is reported, because a cell whose fault never acted says
                    // nothing about recovery.
                    o.sales = {SeenSale{7, "locked", 1}};
                  },
                  sweep::kNotApplicable,
                  {},
                  {}}),
    [](const ::testing::TestParamInfo<GradeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantor::test
