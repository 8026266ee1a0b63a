// A soak run against the real program (headless, flow speed 100) with a POS that
// authorises and clears: the run ends by itself with every customer served and every
// sale cleared, the sales stored are those counted, and a program closed in the middle
// of a run starts again with no nozzle left lifted.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <csignal>

#include "../api/api_site.h"
#include "support/event_loop.h"
#include "support/private_network.h"
#include "support/program_site.h"
#include "support/test_pos.h"

namespace vantor::test {
namespace {

HttpAnswer Call(const QByteArray& method, const QString& path, const QByteArray& body = {}) {
  return Http("127.0.0.2", 5080, method, "/api/v1/" + path, body);
}

TEST(GeneratorProgram, ARunEndsWithEveryCustomerServedAndAClosedProgramLeavesNoNozzleLifted) {
  PrivateNetwork net;
  if (!net.ok()) GTEST_SKIP() << "no network namespace allowed here";
  TempDir dir;
  const std::vector<std::string> options{"--listen",   "127.0.0.2", "--api-bind", "127.0.0.2",
                                         "--data-dir", dir.dir(),   "--speed",    "100"};
  {
    ProgramSite site(VANTOR_PROGRAM, options);
    ASSERT_TRUE(site.WaitReady()) << site.Output();
    TestPos pos(5002, "127.0.0.2");
    const HttpAnswer started = Call("POST", "generator", R"({"points": [1, 2, 3], "customersPerHour": 240,
        "volume": {"min": "3.00", "max": "15.00"}, "walkOffAfterS": 900, "durationS": 120, "seed": 3})");
    ASSERT_EQ(started.status, 202) << started.body.toStdString();
    QJsonObject run;
    ASSERT_TRUE(pos.ServeUntil(
        [&] {
          PumpFor(20);
          run = Call("GET", "generator").json();
          return run["state"] != "running";
        },
        30000));
    const QJsonObject counts = run["counts"].toObject();
    EXPECT_EQ(run["state"], "finished");
    EXPECT_GT(counts["customers"].toInt(), 0);
    EXPECT_EQ(counts["sales"], counts["customers"]);
    EXPECT_EQ(counts["salesNotCleared"], 0);
    EXPECT_EQ(pos.cleared(), counts["sales"].toInt());
    const QJsonArray sales = Call("GET", "transactions").json()["transactions"].toArray();
    EXPECT_EQ(sales.size(), counts["sales"].toInt());
    for (const QJsonValue& s : sales) EXPECT_EQ(s["state"], "cleared");

    // A long run, busy at every point, and the program told to close in its middle.
    ASSERT_EQ(Call("POST", "generator", R"({"points": [1, 2, 3], "customersPerHour": 3600, "durationS": 36000,
        "walkOffAfterS": 3600, "seed": 4})")
                  .status,
              202);
    ASSERT_TRUE(pos.ServeUntil([&] { return Call("GET", "generator").json()["atPoints"].toInt() == 3; }, 20000));
    pos.ServeUntil([] { return false; }, 300);
    ::kill(site.process().pid(), SIGTERM);
    const ChildResult end = site.process().Wait(20000);
    EXPECT_EQ(end.exitCode, 0) << end.out;
  }
  ProgramSite next(VANTOR_PROGRAM, options);
  ASSERT_TRUE(next.WaitReady()) << next.Output();
  for (int fp = 1; fp <= 3; ++fp) {
    const QString state = Call("GET", QString("points/%1").arg(fp)).json()["state"].toString();
    EXPECT_TRUE(state == "Idle" || state == "Unavailable") << fp << " " << state.toStdString();
  }
}

}  // namespace
}  // namespace vantor::test
