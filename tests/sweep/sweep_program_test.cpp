// The robustness sweep against the real program and the test POS with its harness (the
// one of the ready-made suite): a correct POS, which follows up a request its reply never
// came for and gives up a dead link, recovers from every fault on every request of its
// sale, and the sweep writes its matrix into the JUnit report, the result and the HTML
// report, which a headless browser opens; a POS that never follows a lost reply up does
// not recover where the lost reply carried what it needed, and the sweep says what was
// left. The second is driven through the control API (POST, GET, DELETE /api/v1/sweep),
// as is the third: a POS that never logs on again after a cut link ends the sweep as
// failed, the cells graded before it kept.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <variant>

#include "api_site.h"
#include "report/result_json.h"
#include "support/child_process.h"
#include "support/private_network.h"
#include "support/suite_run.h"
#include "support/temp_dir.h"

namespace vantor::test {
namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The cells by request and fault kind.
std::map<std::pair<std::string, std::string>, report::SweepCell> Cells(const report::Sweep& s) {
  std::map<std::pair<std::string, std::string>, report::SweepCell> out;
  for (const report::SweepCell& c : s.cells) out[{c.request, c.fault}] = c;
  return out;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::string kPatience = std::to_string(kPosPatienceMs);

TEST(SweepProgram, ACorrectPosRecoversFromEveryFaultOnEveryRequestOfItsSale) {
  PrivateNetwork net;
  ASSERT_TRUE(net.ok());
  TempDir dir;
  const std::string junit = (dir.path() / "sweep.xml").string(), result = (dir.path() / "sweep.json").string(),
                    html = (dir.path() / "sweep.html").string();
  const auto start = std::chrono::steady_clock::now();
  const SuiteRun run = RunSuite(VANTOR_PROGRAM, {},
                                {"--sweep", "--sweep-patience", kPatience, "--speed", "100", "--report", junit,
                                 "--result", result, "--report-html", html},
                                Misstep::None, 600000);
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  std::printf("%s(the sweep of a correct POS took %lld s)\n", run.out.c_str(), static_cast<long long>(took.count()));
  KeepForALook(junit);
  KeepForALook(result);
  KeepForALook(html);
  ASSERT_EQ(run.result.exitCode, 0) << run.out;

  auto read = report::ReadResultFile(result);
  ASSERT_TRUE(std::holds_alternative<report::RunResult>(read)) << std::get<std::string>(read);
  const report::RunResult r = std::get<report::RunResult>(read);
  ASSERT_TRUE(r.sweep.has_value());
  EXPECT_EQ(report::Verdict(r), "pass");
  // The baseline sale is the result's scenario; the requests are those of its sale.
  ASSERT_EQ(r.scenarios.size(), 1u);
  EXPECT_EQ(r.scenarios[0].state, "passed");
  EXPECT_EQ(r.sweep->requests, (std::vector<std::string>{"AuthorizeRequest", "ReadTransRequest", "ClearTransRequest"}));
  EXPECT_EQ(r.sweep->faults.size(), 9u);
  ASSERT_EQ(r.sweep->cells.size(), 27u);
  for (const report::SweepCell& c : r.sweep->cells) {
    // A transaction read is never refused by the controller: nothing to recover from.
    const bool rejectedRead = c.request == "ReadTransRequest" && c.fault == "reject";
    EXPECT_EQ(c.grade, rejectedRead ? "notApplicable" : "recovered") << c.request << " " << c.fault << ": " << c.detail;
  }
  // Every fault acted on what it was aimed at, and the POS lived through it.
  ASSERT_TRUE(r.coverage.has_value());
  for (const char* kind : {"drop", "delay", "corrupt", "duplicate", "reorder", "reject", "split", "cut", "silent",
                           "halfOpen", "disconnect"})
    EXPECT_TRUE(r.coverage->faults.count(kind)) << kind;

  // JUnit: the baseline and a testcase a cell, the one that does not apply skipped.
  const std::string xml = ReadAll(junit);
  EXPECT_EQ(Count(xml, "<testcase "), 28u) << xml;
  EXPECT_EQ(Count(xml, "<skipped "), 1u) << xml;
  EXPECT_EQ(Count(xml, "<failure "), 0u) << xml;
  EXPECT_NE(xml.find("name=\"ReadTransRequest noReply\""), std::string::npos) << xml;
  if (std::filesystem::exists("/usr/bin/xmllint")) {
    const ChildResult valid = RunChild(
        {"/usr/bin/xmllint", "--noout", "--schema", VANTOR_SOURCE_DIR "/tests/scenario/junit.xsd", junit}, 30000);
    EXPECT_EQ(valid.exitCode, 0) << valid.out;
  }

  const std::string page = ReadAll(html);
  EXPECT_NE(page.find("class=\"matrix\""), std::string::npos);
  EXPECT_EQ(page.find("No robustness sweep ran"), std::string::npos);
  EXPECT_EQ(Count(page, "✔ recovered"), 26u);
  const std::string node = NODE_PROGRAM, chromium = CHROMIUM_PROGRAM;
  if (node.empty() || chromium.empty() ||
      !std::filesystem::exists(VANTOR_SOURCE_DIR "/tests/web/node_modules/puppeteer-core"))
    GTEST_SKIP() << "node, chromium or puppeteer-core is missing (scripts/deps.sh installs them): the browser part "
                    "is left out";
  const ChildResult opened = RunChild(
      {"/usr/bin/env", "CHROMIUM=" + chromium, node, VANTOR_SOURCE_DIR "/tests/web/report_test.mjs", html, "--sweep"},
      120000);
  EXPECT_EQ(opened.exitCode, 0) << opened.out;
}

// The API's answer to one request of the test, as JSON.
QJsonObject Ask(const std::string& api, const QByteArray& method, const QByteArray& body, int* status = nullptr) {
  const QUrl url(QString::fromStdString(api));
  const HttpAnswer a = Http(url.host(), static_cast<quint16>(url.port()), method, "/api/v1/sweep", body);
  if (status) *status = a.status;
  return a.json();
}

TEST(SweepProgram, APosThatNeverFollowsUpALostReplyDoesNotRecoverWhereTheReplyCarriedWhatItNeeded) {
  PrivateNetwork net;
  ASSERT_TRUE(net.ok());
  // Two requests, three faults: a lost reply and a spoilt one, which leave the POS waiting
  // for ever, and a link that goes half open, which it never gives up.
  const QByteArray settings = R"({"patienceMs": )" + QByteArray::fromStdString(kPatience) +
                              R"(, "boundMs": 10000, "requests": ["AuthorizeRequest", "ReadTransRequest"],
                                  "faults": ["noReply", "corrupt", "halfOpen"]})";
  int posted = 0, again = 0;
  QJsonObject end;
  auto lastLook = std::chrono::steady_clock::now();
  const SuiteRun run = RunSuite(VANTOR_PROGRAM, {}, {"--speed", "100"}, Misstep::NeverRetries, 300000,
                                [&](const std::string& api, ChildProcess& program) {
                                  if (posted == 0) {
                                    const QJsonObject started = Ask(api, "POST", settings, &posted);
                                    EXPECT_EQ(started["state"], "baseline")
                                        << QJsonDocument(started).toJson().toStdString();
                                    // One sweep at a time.
                                    Ask(api, "POST", "{}", &again);
                                    return;
                                  }
                                  if (std::chrono::steady_clock::now() - lastLook < std::chrono::milliseconds(500))
                                    return;
                                  lastLook = std::chrono::steady_clock::now();
                                  const QJsonObject state = Ask(api, "GET", {});
                                  if (state["state"] == "baseline" || state["state"] == "running") return;
                                  end = state;
                                  int stopped = 0;
                                  Ask(api, "DELETE", {}, &stopped);
                                  EXPECT_EQ(stopped, 409);  // none runs any more
                                  program.Kill(SIGTERM);
                                });
  EXPECT_EQ(posted, 202) << run.out;
  EXPECT_EQ(again, 409);
  ASSERT_EQ(end["state"], "done") << QJsonDocument(end).toJson().toStdString() << run.out;
  report::RunResult wrapped;
  {
    // The matrix in the result's own form, read as --from reads it.
    QJsonObject o{{"format", "vantor-result"}, {"formatVersion", 1}, {"sweep", end["sweep"]}};
    auto parsed = report::ParseResult(QJsonDocument(o).toJson());
    ASSERT_TRUE(std::holds_alternative<report::RunResult>(parsed));
    wrapped = std::get<report::RunResult>(parsed);
  }
  ASSERT_TRUE(wrapped.sweep.has_value());
  // Kept as a result of its own for a look (its report is drawn with --from).
  TempDir dir;
  const std::string kept = (dir.path() / "sweep-never-retries.json").string();
  wrapped.version = VANTOR_VERSION;
  wrapped.options = {{"--speed", "100"}, {"POST /api/v1/sweep", settings.simplified().toStdString()}};
  ASSERT_EQ(report::WriteFile(kept, report::ResultText(wrapped)), "");
  KeepForALook(kept);
  std::printf("the sweep of a POS that never follows a lost reply up took %.0f s:\n",
              end["elapsedMs"].toDouble() / 1000);
  for (const report::SweepCell& c : wrapped.sweep->cells)
    std::printf("  %s %s: %s: %s\n", c.request.c_str(), c.fault.c_str(), c.grade.c_str(), c.detail.c_str());
  EXPECT_EQ(report::Verdict(wrapped), "fail");
  const auto cells = Cells(*wrapped.sweep);
  ASSERT_EQ(cells.size(), 6u);
  const auto left = [&](const std::string& request, const std::string& fault, const std::string& what) {
    const report::SweepCell& c = cells.at({request, fault});
    EXPECT_EQ(c.grade, "didNotRecover") << request << " " << fault << ": " << c.detail;
    bool found = false;
    for (const std::string& l : c.left) found |= l.rfind(what, 0) == 0;
    EXPECT_TRUE(found) << request << " " << fault << " left no '" << what << "': " << c.detail;
  };
  // The read's reply carries the sale: without it the sale stays locked and unpaid.
  left("ReadTransRequest", "noReply", "a stuck lock");
  left("ReadTransRequest", "corrupt", "a stuck lock");
  left("ReadTransRequest", "halfOpen", "no reconnection");
  left("AuthorizeRequest", "halfOpen", "a customer never served");
  // The broadcasts tell the point was authorised: the lost reply costs this POS nothing.
  EXPECT_EQ(cells.at({"AuthorizeRequest", "noReply"}).grade, "recovered");
  EXPECT_EQ(cells.at({"AuthorizeRequest", "corrupt"}).grade, "recovered");
}

TEST(SweepProgram, APosThatNeverComesBackEndsTheSweepAsFailedAndTheCellsGradedStay) {
  PrivateNetwork net;
  ASSERT_TRUE(net.ok());
  // The first cell closes the link on the authorisation, and this POS never logs on again:
  // that cell did not recover, and the next finds no POS to sweep (after its 60 s wait).
  const QByteArray settings = R"({"patienceMs": )" + QByteArray::fromStdString(kPatience) +
                              R"(, "boundMs": 5000, "requests": ["AuthorizeRequest", "ReadTransRequest"],
                                  "faults": ["disconnect"]})";
  int posted = 0;
  QJsonObject end;
  auto lastLook = std::chrono::steady_clock::now();
  const SuiteRun run = RunSuite(VANTOR_PROGRAM, {}, {"--speed", "100"}, Misstep::NeverReconnects, 300000,
                                [&](const std::string& api, ChildProcess& program) {
                                  if (posted == 0) {
                                    Ask(api, "POST", settings, &posted);
                                    return;
                                  }
                                  if (std::chrono::steady_clock::now() - lastLook < std::chrono::milliseconds(500))
                                    return;
                                  lastLook = std::chrono::steady_clock::now();
                                  const QJsonObject state = Ask(api, "GET", {});
                                  if (state["state"] == "baseline" || state["state"] == "running") return;
                                  end = state;
                                  program.Kill(SIGTERM);
                                });
  EXPECT_EQ(posted, 202) << run.out;
  ASSERT_EQ(end["state"], "failed") << QJsonDocument(end).toJson().toStdString() << run.out;
  const std::string reason = end["reason"].toString().toStdString();
  EXPECT_NE(reason.find("the cell ReadTransRequest disconnect found no POS to sweep"), std::string::npos) << reason;
  EXPECT_NE(reason.find("clients"), std::string::npos) << reason;  // the step that waited for one
  EXPECT_EQ(end["current"], QJsonValue(QJsonValue::Null));

  std::map<std::pair<std::string, std::string>, QJsonObject> cells;
  for (const QJsonValue& v : end["sweep"].toObject()["cells"].toArray()) {
    const QJsonObject c = v.toObject();
    cells[{c["request"].toString().toStdString(), c["fault"].toString().toStdString()}] = c;
  }
  ASSERT_EQ(cells.size(), 2u) << QJsonDocument(end).toJson().toStdString();
  const QJsonObject gone = cells.at({"AuthorizeRequest", "disconnect"});
  EXPECT_EQ(gone["grade"], "didNotRecover");
  bool noReconnection = false;
  for (const QJsonValue& l : gone["left"].toArray()) noReconnection |= l.toString().startsWith("no reconnection");
  EXPECT_TRUE(noReconnection) << QJsonDocument(gone).toJson().toStdString();
  // The cell that found no POS says nothing of its fault: it is left not run.
  const QJsonObject notRun = cells.at({"ReadTransRequest", "disconnect"});
  EXPECT_EQ(notRun["grade"], "pending");
  EXPECT_EQ(notRun["detail"], "not run: the sweep failed");
}

}  // namespace
}  // namespace vantor::test
