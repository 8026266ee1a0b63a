// Several sites on one machine, as a POS team runs them: the real program, each site on
// its own address in a network of the test's own. Each keeps its log in its own folder,
// a site that cannot have its ports or its data folder stops at once and says why, and a
// site says "ready" once it listens.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../api/api_site.h"
#include "support/event_loop.h"
#include "support/pos_client.h"
#include "support/private_network.h"
#include "support/program_site.h"

namespace vantor::test {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Sites : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net.ok()) GTEST_SKIP() << "no network namespace allowed here";
  }
  PrivateNetwork net;
  TempDir dir;
};

TEST_F(Sites, EachSiteSaysReadyAndKeepsItsLogInItsDataFolder) {
  ProgramSite a(VANTOR_PROGRAM, {"--listen", "127.0.0.2", "--api-bind", "127.0.0.2", "--data-dir", dir.dir() + "a"});
  ProgramSite b(VANTOR_PROGRAM, {"--listen", "127.0.0.3", "--api-bind", "127.0.0.3", "--data-dir", dir.dir() + "b",
                                 "--log-dir", dir.dir() + "b-logs"});
  ASSERT_TRUE(a.WaitReady()) << a.Output();
  ASSERT_TRUE(b.WaitReady()) << b.Output();
  EXPECT_EQ(a.readyLine(), "vantor: ready: pos 127.0.0.2 ports 5001 5002 5005, api http://127.0.0.2:5080/, data " +
                               dir.dir() + "a/, log " + dir.dir() + "a/vantor.log");
  EXPECT_EQ(b.ReadyField("log"), dir.dir() + "b-logs/vantor.log");

  // A request to each site lands in that site's log only.
  PosClient posA(5001, "127.0.0.2"), posB(5005, "127.0.0.3");
  posA.SendBody(Bytes({0x01, 0x0A, 0x00}));
  posB.SendBody(Bytes({0x05, 0x0A, 0x00}));
  EXPECT_EQ(Hex(posA.NextBody()), "01 8A 00");
  EXPECT_EQ(Hex(posB.NextBody()), "05 8A 00");
  EXPECT_FALSE(fs::exists(dir.path() / "b" / "vantor.log"));
  // Each log holds its own site's request and reply, and only those.
  const auto rxCount = [](const std::string& log) {
    std::size_t n = 0;
    for (std::size_t at = log.find(" RX\n"); at != std::string::npos; at = log.find(" RX\n", at + 1)) ++n;
    return n;
  };
  const std::string logA = ReadText(a.ReadyField("log")), logB = ReadText(b.ReadyField("log"));
  EXPECT_EQ(rxCount(logA), 1u) << logA;
  EXPECT_EQ(rxCount(logB), 1u) << logB;
}

// Twenty sites started together by one user must not wait for each other: a site writes
// nothing outside its own folders (the per-user settings entry only when asked for).
TEST_F(Sites, ASiteWritesNothingOutsideItsFoldersUnlessAsked) {
  ProgramSite quiet(VANTOR_PROGRAM, {"--listen", "127.0.0.2", "--api-port", "0", "--data-dir", dir.dir() + "a"});
  ProgramSite asked(VANTOR_PROGRAM,
                    {"--listen", "127.0.0.3", "--api-port", "0", "--data-dir", dir.dir() + "b", "--register-path"});
  ASSERT_TRUE(quiet.WaitReady()) << quiet.Output();
  ASSERT_TRUE(asked.WaitReady()) << asked.Output();
  const fs::path settings = fs::path(asked.home()) / "quarlex.conf";
  EXPECT_TRUE(PumpUntil([&] { return fs::exists(settings); }, 10000));
  EXPECT_NE(ReadText(settings).find("vantor"), std::string::npos) << ReadText(settings);
  EXPECT_TRUE(fs::is_empty(quiet.home())) << "the quiet site wrote into its home";
}

TEST_F(Sites, ASiteThatCannotHaveItsPortsStopsWithCode3AndNamesThem) {
  ProgramSite first(VANTOR_PROGRAM, {"--listen", "127.0.0.2", "--api-bind", "127.0.0.2"});
  ASSERT_TRUE(first.WaitReady()) << first.Output();
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* named;
  };
  const Case cases[] = {
      {"its POS ports", {"--listen", "127.0.0.2", "--api-bind", "127.0.0.3"}, "cannot listen on 127.0.0.2:5001 (APC1)"},
      {"its API port", {"--listen", "127.0.0.3", "--api-bind", "127.0.0.2"}, "cannot listen on 127.0.0.2:5080 (API)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramSite second(VANTOR_PROGRAM, c.options);
    const ChildResult r = second.process().Wait(20000);
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("vantor: ready"), std::string::npos) << r.out;
  }
  // The first site was not disturbed.
  PosClient pos(5001, "127.0.0.2");
  pos.SendBody(Bytes({0x01, 0x0A, 0x00}));
  EXPECT_EQ(Hex(pos.NextBody()), "01 8A 00");
}

TEST_F(Sites, ASecondProgramOnOneDataFolderIsRefusedUntilTheFirstIsGone) {
  const std::string data = dir.dir() + "shared/";
  auto first = std::make_unique<ProgramSite>(
      VANTOR_PROGRAM, std::vector<std::string>{"--listen", "127.0.0.2", "--api-bind", "127.0.0.2", "--data-dir", data});
  ASSERT_TRUE(first->WaitReady()) << first->Output();
  {
    ProgramSite second(VANTOR_PROGRAM, {"--listen", "127.0.0.3", "--api-bind", "127.0.0.3", "--data-dir", data});
    const ChildResult r = second.process().Wait(20000);
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_NE(r.out.find("the data folder " + data + " is in use"), std::string::npos) << r.out;
  }
  // The kernel lets the lock go with the process, however it ends.
  first->process().Kill(SIGKILL);
  first.reset();
  ProgramSite third(VANTOR_PROGRAM, {"--listen", "127.0.0.3", "--api-bind", "127.0.0.3", "--data-dir", data});
  EXPECT_TRUE(third.WaitReady()) << third.Output();
}

TEST_F(Sites, ClearingTheForecourtKeepsThePosAndEmptiesTheSales) {
  ProgramSite site(VANTOR_PROGRAM, {"--listen", "127.0.0.2", "--api-bind", "127.0.0.2", "--speed", "100"});
  ASSERT_TRUE(site.WaitReady()) << site.Output();
  PosClient pos(5002, "127.0.0.2");
  pos.SendBody(LogonBody(2, "UNSO_FPSTA_1"));
  ASSERT_TRUE(pos.WaitFrames(7));  // logon reply, configuration, five statuses
  while (pos.pending()) pos.NextBody();
  const auto post = [&](const QString& path, const QByteArray& body) {
    return Http("127.0.0.2", 5080, "POST", "/api/v1/" + path, body);
  };
  // A sale on point 1 (the POS authorises it), and point 2 left calling.
  ASSERT_EQ(post("points/1/lift", R"({"nozzle": 1})").status, 200);
  pos.SendBody(Bytes({0x02, 0x24, 0x00, 0x01, 0x03}));
  ASSERT_TRUE(
      PumpUntil([&] { return Http("127.0.0.2", 5080, "GET", "/api/v1/points/1").json()["state"] == "Starting"; }));
  ASSERT_EQ(post("points/1/dispense", R"({"volume": "2.00"})").status, 200);
  ASSERT_EQ(post("points/2/lift", R"({"nozzle": 1})").status, 200);
  ASSERT_EQ(Http("127.0.0.2", 5080, "GET", "/api/v1/transactions").json()["transactions"].toArray().size(), 1);
  // An echo: the frames sent before its reply are those of the sale and the lift.
  pos.SendBody(Bytes({0x02, 0x0A, 0x00}));
  while (Hex(pos.NextBody()) != "02 8A 00") {
  }

  const HttpAnswer cleared = post("forecourt/clear", "{}");
  ASSERT_EQ(cleared.status, 200) << cleared.body.toStdString();
  for (const auto& p : cleared.json()["points"].toArray()) EXPECT_EQ(p.toObject()["state"], "Idle");
  EXPECT_EQ(Http("127.0.0.2", 5080, "GET", "/api/v1/transactions").json()["transactions"].toArray().size(), 0);
  // The POS stays connected and hears of the two points that changed, and of no other.
  ASSERT_TRUE(pos.WaitFrames(2));
  EXPECT_EQ(Hex(pos.NextBody()).substr(0, 11), "02 95 01 01");
  EXPECT_EQ(Hex(pos.NextBody()).substr(0, 11), "02 95 01 02");
  EXPECT_TRUE(pos.Silent(300));
  pos.SendBody(Bytes({0x02, 0x0A, 0x00}));
  EXPECT_EQ(Hex(pos.NextBody()), "02 8A 00");
  // The numbering goes on, as a controller's does across restarts: a POS that refuses a
  // number it has booked already is not misled. A fresh numbering is asked for.
  const auto sale = [&](int fp) {
    EXPECT_EQ(post(QString("points/%1/lift").arg(fp), R"({"nozzle": 1})").status, 200);
    pos.SendBody(Bytes({0x02, 0x24, 0x00, fp, 0x03}));
    EXPECT_TRUE(PumpUntil([&] {
      return Http("127.0.0.2", 5080, "GET", QString("/api/v1/points/%1").arg(fp)).json()["state"] == "Starting";
    }));
    const int trans =
        post(QString("points/%1/dispense").arg(fp), R"({"volume": "1.00"})").json()["sale"].toObject()["trans"].toInt();
    pos.SendBody(Bytes({0x02, 0x31, 0x00, fp, 0x03, 0x00, 0x00}));
    EXPECT_TRUE(PumpUntil([&] {
      return Http("127.0.0.2", 5080, "GET", QString("/api/v1/points/%1").arg(fp)).json()["state"] == "Idle";
    }));
    return trans;
  };
  EXPECT_EQ(sale(3), 2);
  EXPECT_EQ(post("forecourt/clear", R"({"numbering": "fresh"})").status, 200);
  EXPECT_EQ(sale(3), 1);
  EXPECT_EQ(post("forecourt/clear", R"({"numbering": "again"})").status, 400);
  // A reset to the defaults keeps the numbering too (the POS logs on again after it).
  ASSERT_EQ(post("reset", "{}").status, 200);
  ASSERT_TRUE(PumpUntil([&] { return !pos.Poll(); }, 5000));
  pos.Connect(5002, "127.0.0.2");
  pos.SendBody(LogonBody(2, "UNSO_FPSTA_1"));
  ASSERT_TRUE(pos.WaitFrames(7));
  while (pos.pending()) pos.NextBody();
  EXPECT_EQ(sale(1), 2);
  ASSERT_EQ(post("reset", R"({"numbering": "fresh"})").status, 200);
  ASSERT_TRUE(PumpUntil([&] { return !pos.Poll(); }, 5000));
  pos.Connect(5002, "127.0.0.2");
  pos.SendBody(LogonBody(2, "UNSO_FPSTA_1"));
  ASSERT_TRUE(pos.WaitFrames(7));
  while (pos.pending()) pos.NextBody();
  EXPECT_EQ(sale(1), 1);
}

}  // namespace
}  // namespace vantor::test
