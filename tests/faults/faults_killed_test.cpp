// A fault never spoils what the program keeps: for every kind, the real program is started
// with the fault in VANTOR_FAULTS, a POS works on while it acts (an authorisation and a
// sale of point 2 over APC5, requests on APC1), the program is killed with SIGKILL in the
// middle of it, and the next start, without faults, finds every file whole: the sales
// booked before the kill, a healthy forecourt and no configuration set aside as bad.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../api/api_site.h"
#include "common/file_io.h"
#include "support/event_loop.h"
#include "support/pos_client.h"
#include "support/private_network.h"
#include "support/program_site.h"

namespace vantor::test {
namespace {

HttpAnswer Call(const QByteArray& method, const QString& path, const QByteArray& body = {}) {
  return Http("127.0.0.2", 5080, method, "/api/v1/" + path, body);
}

struct KilledCase {
  const char* name;
  const char* faults;  // the JSON array of VANTOR_FAULTS's file
  qsizetype sales;     // booked before the kill
};

class FaultKilled : public ::testing::TestWithParam<KilledCase> {};

TEST_P(FaultKilled, TheNextStartFindsEveryFileWhole) {
  PrivateNetwork net;
  if (!net.ok()) GTEST_SKIP() << "no network namespace allowed here";
  TempDir dir, files;
  const std::string faultFile = (files.path() / "faults.json").string();
  std::ofstream(faultFile) << GetParam().faults;
  const std::vector<std::string> options{"--listen",   "127.0.0.2", "--api-bind", "127.0.0.2",
                                         "--data-dir", dir.dir(),   "--speed",    "100"};
  qsizetype sales = 0;
  {
    ::setenv("VANTOR_FAULTS", faultFile.c_str(), 1);
    ProgramSite site(VANTOR_PROGRAM, options);
    ::unsetenv("VANTOR_FAULTS");
    ASSERT_TRUE(site.WaitReady()) << site.Output();
    ASSERT_FALSE(Call("GET", "faults").json()["faults"].toArray().isEmpty()) << "switched on from the variable";
    PosClient pos5(5005, "127.0.0.2");
    PosClient pos1(5001, "127.0.0.2");
    // Requests on APC1, where the channel faults act, and a sale of point 2 authorised
    // on APC5 (which the point faults of point 2 meet).
    // A connection a fault closes (refuse, disconnect, cut) takes no more requests.
    const auto send1 = [&pos1](const TData& body) {
      try {
        pos1.SendBody(body);
      } catch (const std::exception&) {
      }
    };
    send1(Bytes({0x01, 0x04, 0x00}));
    send1(Bytes({0x01, 0x24, 0x00, 0x03, 0x01}));
    Call("POST", "points/2/lift", R"({"nozzle": 1})");
    pos5.SendBody(Bytes({0x01, 0x24, 0x00, 0x02, 0x05}));
    // Its reply may be held, dropped or replaced by a fault; the journal says it was read.
    const HttpAnswer read = Call("POST", "journal/wait",
                                 R"({"match": {"name": "AuthorizeRequest", "fp": 2}, "since": 0, "timeoutMs": 9000})");
    ASSERT_EQ(read.status, 200) << read.body.toStdString();
    Call("POST", "points/2/dispense", R"({"volume": "1.00"})");
    Call("POST", "points/3/lift", R"({"nozzle": 1})");
    send1(Bytes({0x01, 0x04, 0x00}));
    pos1.Silent(100);
    sales = Call("GET", "transactions").json()["transactions"].toArray().size();
    EXPECT_EQ(sales, GetParam().sales) << "a point that refuses or does not flow books nothing";
    site.process().Kill(SIGKILL);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "init.dat.bad"));
  // The point states are written with the first change that is saved: when they are,
  // they are whole.
  if (const auto states = ReadWholeFile(dir.path() / "fp.states")) EXPECT_GE(states->size(), 68u);

  ProgramSite next(VANTOR_PROGRAM, options);
  ASSERT_TRUE(next.WaitReady()) << next.Output();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "init.dat.bad")) << next.Output();
  EXPECT_TRUE(Call("GET", "faults").json()["faults"].toArray().isEmpty()) << "faults are never saved";
  EXPECT_EQ(Call("GET", "transactions").json()["transactions"].toArray().size(), sales);
  const QJsonObject point2 = Call("GET", "points/2").json();
  EXPECT_EQ(point2["substates"].toInt() & ((1 << 2) | (1 << 5)), 0) << "no fault bit was saved";
  PosClient pos(5001, "127.0.0.2");
  pos.SendBody(Bytes({0x01, 0x04, 0x00}));
  EXPECT_EQ(Hex(pos.NextBody()), "01 84 00");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultKilled,
    ::testing::Values(KilledCase{"delay", R"([{"kind": "delay", "channel": 1, "ms": 5000}])", 1},
                      KilledCase{"split", R"([{"kind": "split", "channel": 1, "bytes": 3, "gapMs": 400}])", 1},
                      KilledCase{"corrupt", R"([{"kind": "corrupt", "channel": 0, "every": 1}])", 1},
                      KilledCase{"drop", R"([{"kind": "drop", "channel": 1, "every": 1}])", 1},
                      KilledCase{"silent", R"([{"kind": "silent", "channel": 1}])", 1},
                      KilledCase{"disconnect", R"([{"kind": "disconnect", "channel": 1, "when": "next"}])", 1},
                      KilledCase{"refuse", R"([{"kind": "refuse", "channel": 1, "seconds": 60}])", 1},
                      KilledCase{"offline", R"([{"kind": "offline", "fp": 2, "enforce": true}])", 0},
                      KilledCase{"error", R"([{"kind": "error", "fp": 2, "enforce": true}])", 0},
                      KilledCase{"stuck", R"([{"kind": "stuck", "fp": 2}])", 0},
                      KilledCase{"reject",
                                 R"([{"kind": "reject", "channel": 0, "match": {"name": "AuthorizeRequest"}}])", 0},
                      KilledCase{"reply", R"([{"kind": "reply", "channel": 0, "bodyHex": "01A40002"}])", 0},
                      KilledCase{"duplicate", R"([{"kind": "duplicate", "channel": 0}])", 1},
                      KilledCase{"reorder", R"([{"kind": "reorder", "channel": 0}])", 1},
                      KilledCase{"bandwidth", R"([{"kind": "bandwidth", "channel": 1, "bytesPerS": 10}])", 1},
                      KilledCase{"cut", R"([{"kind": "cut", "channel": 1, "bytes": 25}])", 1},
                      KilledCase{"close",
                                 R"([{"kind": "close", "channel": 1, "how": "orderly"},)"
                                 R"( {"kind": "disconnect", "channel": 1, "when": "next"}])",
                                 1},
                      KilledCase{"halfOpen", R"([{"kind": "halfOpen", "channel": 1}])", 1},
                      KilledCase{"priceMismatch", R"([{"kind": "priceMismatch", "fp": 2, "delta": 0.1}])", 1},
                      KilledCase{"aimedAndLimited",
                                 R"([{"kind": "drop", "channel": 5, "every": 1, "probability": 0.5, "seed": 3,)"
                                 R"( "times": 1, "match": {"name": "AuthorizeRequest", "fp": 2}, "forS": 30}])",
                                 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantor::test
