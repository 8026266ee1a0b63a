// The bits an offline or error fault holds on a point never reach "fp.states": whatever
// saves the states while the fault is on (a booked sale, a recreation of the server), a
// start after a SIGKILL without faults finds the point healthy.
#include <gtest/gtest.h>

#include <csignal>
#include <QJsonArray>
#include <filesystem>

#include "../api/api_site.h"
#include "common/file_io.h"
#include "support/event_loop.h"
#include "support/pos_client.h"
#include "support/private_network.h"
#include "support/program_site.h"

namespace vantor::test {
namespace {

constexpr std::uint8_t kOffLine = 1 << 2;
constexpr std::uint8_t kInError = 1 << 5;

HttpAnswer Call(const QByteArray& method, const QString& path, const QByteArray& body = {}) {
  return Http("127.0.0.2", 5080, method, "/api/v1/" + path, body);
}

struct SaveCase {
  const char* name;
  const char* kind;
  std::uint8_t bit;
  bool bySale;  // else by a recreation of the server during a fuelling
};

class FaultBitsSaved : public ::testing::TestWithParam<SaveCase> {};

TEST_P(FaultBitsSaved, NeverAndTheNextStartIsHealthy) {
  const SaveCase& c = GetParam();
  PrivateNetwork net;
  if (!net.ok()) GTEST_SKIP() << "no network namespace allowed here";
  TempDir dir;
  const std::vector<std::string> options{"--listen",   "127.0.0.2", "--api-bind", "127.0.0.2",
                                         "--data-dir", dir.dir(),   "--speed",    "100"};
  {
    ProgramSite site(VANTOR_PROGRAM, options);
    ASSERT_TRUE(site.WaitReady()) << site.Output();
    ASSERT_EQ(Call("POST", "faults", QByteArray(R"({"kind": ")") + c.kind + R"(", "fp": 1})").status, 201);
    ASSERT_TRUE(Call("GET", "points/1").json()["substates"].toInt() & c.bit);
    // Point 2 calls and the POS authorises it.
    PosClient pos(5001, "127.0.0.2");
    ASSERT_EQ(Call("POST", "points/2/lift", R"({"nozzle": 1})").status, 200);
    pos.SendBody(Bytes({0x01, 0x24, 0x00, 0x02, 0x03}));
    ASSERT_EQ(Hex(pos.NextBody()).substr(0, 5), "01 A4");
    if (c.bySale) {
      const HttpAnswer sale = Call("POST", "points/2/dispense", R"({"volume": "1.00"})");
      ASSERT_EQ(sale.status, 200) << sale.body.toStdString();
    } else {
      // A recreation while fuel flows books that fuelling, and saves the states.
      ASSERT_EQ(Call("POST", "points/2/flow", R"({"rate": 10})").status, 200);
      ASSERT_TRUE(PumpUntil(
          [&] { return Call("GET", "points/2").json()["display"].toObject()["volume"].toString() != "0.00"; }));
      const HttpAnswer config = Call("GET", "config");
      ASSERT_EQ(Http("127.0.0.2", 5080, "PUT", "/api/v1/config", config.body).status, 200);
    }
    ASSERT_EQ(Call("GET", "transactions").json()["transactions"].toArray().size(), 1);
    site.process().Kill(SIGKILL);
  }
  const auto states = ReadWholeFile(dir.path() / "fp.states");
  ASSERT_TRUE(states && states->size() >= 68u);
  EXPECT_EQ((*states)[1] & (kOffLine | kInError), 0) << "point 1's substates as saved";

  ProgramSite next(VANTOR_PROGRAM, options);
  ASSERT_TRUE(next.WaitReady()) << next.Output();
  EXPECT_EQ(Call("GET", "points/1").json()["substates"].toInt() & (kOffLine | kInError), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultBitsSaved,
                         ::testing::Values(SaveCase{"OfflineThroughASale", "offline", kOffLine, true},
                                           SaveCase{"OfflineThroughARecreation", "offline", kOffLine, false},
                                           SaveCase{"ErrorThroughASale", "error", kInError, true},
                                           SaveCase{"ErrorThroughARecreation", "error", kInError, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantor::test
