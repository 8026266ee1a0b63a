// Load and fault scenarios against the whole program without a window (an Emulator in
// this process, channels on ephemeral ports, traffic log on), driven by the load
// generator as a process of its own: a thousand connections, a client that never reads,
// clients that reset in the middle of a frame or close right after sending. The load
// generator checks what the clients got; these tests check what the server did meanwhile.
// Speed is not judged here (scripts/perf.sh measures it).
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "common/errors.h"
#include "common/uncaught.h"
#include "forecourt/forecourt_tables.h"
#include "net/simple_tcp.h"
#include "protocol/protocol_server.h"
#include "emulator/emulator.h"
#include "support/event_loop.h"
#include "support/pos_client.h"
#include "support/private_network.h"
#include "support/program_site.h"
#include "support/temp_dir.h"
#include "support/test_emulator.h"

using namespace vantor;
using namespace vantor::test;

namespace {

const std::string kLoadgen = VANTOR_LOADGEN;
const std::string kProgram = VANTOR_PROGRAM;

// Lifts this process's soft open-file limit as far as allowed; returns it.
long RaiseFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
  ::getrlimit(RLIMIT_NOFILE, &rl);
  return static_cast<long>(rl.rlim_cur);
}

std::size_t Count(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

class Load : public ::testing::Test {
 protected:
  Load() {
    SetUncaughtExceptionHandler([this](const std::string& text) {
      if (errors.size() < 100000) errors.push_back(text);
    });
  }
  ~Load() override {
    emu.reset();
    SetUncaughtExceptionHandler({});
  }

  void StartEmulator() {
    emu = std::make_unique<emulator::Emulator>(TestEmulatorOptions(dir.dir(), dir.dir()));
    emu->Start();
    ASSERT_NE(emu->server(), nullptr);
  }

  // The load generator's option naming the three channel ports.
  std::vector<std::string> Loadgen(std::vector<std::string> args) const {
    const protocol::TProtocolServer& s = *emu->server();
    args.insert(args.begin(), kLoadgen);
    args.push_back("--ports");
    args.push_back(std::to_string(s.ChannelPort(1)) + "," + std::to_string(s.ChannelPort(2)) + "," +
                   std::to_string(s.ChannelPort(5)));
    return args;
  }

  int Connections() const {
    int n = 0;
    for (int ch : protocol::kChannels)
      if (const net::TSimpleTCPServer* s = emu->server()->APCSRV(ch)) n += s->Connections().Count();
    return n;
  }

  // A fresh client still gets its answer.
  void ExpectServing() {
    PosClient pos(emu->server()->ChannelPort(1));
    pos.SendBody(Bytes({0x01, 0x15, 0x00, 0x01}));
    EXPECT_EQ(Hex(pos.NextBody()).substr(0, 5), "01 95");
  }

  TempDir dir;
  std::unique_ptr<emulator::Emulator> emu;
  std::vector<std::string> errors;
};

TEST_F(Load, AThousandConnectionsOverTheThreeChannelsAreAllAnswered) {
  // Both ends of every connection are in this test's processes.
  if (RaiseFileLimit() < 2500) GTEST_SKIP() << "the open-file limit is below 2500";
  StartEmulator();
  int most = 0;
  const ChildResult r = RunChild(Loadgen({"conns", "--connections", "1000", "--hold-ms", "500"}), 60000,
                                 [&] { most = std::max(most, Connections()); });
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find(" answered=1000 "), std::string::npos) << r.out;
  EXPECT_EQ(most, 1000) << "connections held at the same time";
  EXPECT_TRUE(PumpUntil([&] { return Connections() == 0; }, 30000)) << Connections() << " connections left";
  EXPECT_TRUE(errors.empty()) << errors.front();
  ExpectServing();
}

TEST_F(Load, AClientThatNeverReadsIsDroppedAtItsBoundAndTheOthersGetEveryBroadcast) {
  StartEmulator();
  // Emergency stop and release of all five points: ten status broadcasts per request, so
  // 40 000 requests send 400 000 of them, more than the slow client's queue bound and
  // its socket buffers hold.
  const net::TSimpleTCPServer* apc2 = emu->server()->APCSRV(2);
  std::size_t mostQueued = 0;
  const ChildResult r = RunChild(Loadgen({"slowreader", "--listeners", "10", "--requests", "40000"}), 300000, [&] {
    for (const auto& c : apc2->Connections()) mostQueued = std::max(mostQueued, c->PendingOutput());
  });
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("listeners_identical=yes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("slow_dropped=yes"), std::string::npos) << r.out;
  EXPECT_LE(mostQueued, net::kMaxOutputQueue);
  EXPECT_GT(mostQueued, net::kMaxOutputQueue / 2) << "the queue never came near its bound";
  EXPECT_EQ(Count(errors, "No buffer space available"), 1u);
  EXPECT_TRUE(PumpUntil([&] { return Connections() == 0; }, 30000));
  ExpectServing();
}

TEST_F(Load, ClientsThatResetMidFrameOrCloseAfterSendingDoNotStopTheServer) {
  StartEmulator();
  const ChildResult r = RunChild(Loadgen({"faults", "--rounds", "20", "--clients", "10", "--seed", "7"}), 120000);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("probes_ok=60 probes=60"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("witness_connected=yes"), std::string::npos) << r.out;
  // Every connection object went away with its client.
  EXPECT_TRUE(PumpUntil([&] { return Connections() == 0; }, 30000)) << Connections() << " connections left";
  // What was reported are the errors of the clients that went away.
  for (const std::string& e : errors)
    EXPECT_TRUE(e == "Connection reset by peer" || e == "Software caused connection abort") << e;
  ExpectServing();
}

// A traffic log that cannot be written (no descriptor left, a full disk) costs no reply
// and no broadcast: the failure goes to the application's error handling.
TEST(LogFailure, RequestsAreAnsweredAndBroadcastsSentWhenTheTrafficLogFails) {
  std::vector<std::string> errors;
  SetUncaughtExceptionHandler([&](const std::string& text) { errors.push_back(text); });
  TempDir dir;
  forecourt::ForecourtTables tables;
  protocol::ServerEnvironment env;
  env.tables = &tables;
  env.dataDir = dir.dir();
  env.basePort = 0;
  env.heartbeatIntervalMs = 600000;
  forecourt::ServerCallbacks cb;
  cb.logfunc = [](const std::string&, const std::string&) {
    throw EInOutError("cannot open log file vantor.log: Too many open files");
  };
  {
    protocol::TProtocolServer srv(env, 4, cb, {});
    PosClient listener(srv.ChannelPort(2));
    PosClient pos(srv.ChannelPort(1));
    ASSERT_TRUE(PumpUntil([&] { return srv.APCSRV(2)->Connections().Count() == 1; }));
    pos.SendBody(Bytes({0x01, 0x15, 0x00, 0x01}));
    EXPECT_EQ(Hex(pos.NextBody()), "01 95 00 01 11 02 52 00");
    pos.SendBody(Bytes({0x01, 0x27, 0x00, 0x01, 0x01}));  // emergency stop: reply and broadcast
    EXPECT_EQ(Hex(pos.NextBody()), "01 A7 00 01");
    EXPECT_EQ(Hex(listener.NextBody()), "02 95 00 01 11 0C 5A 00");
  }
  SetUncaughtExceptionHandler({});
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front(), "cannot open log file vantor.log: Too many open files");
}

// A client that sends large frames (a body may be 64 KiB, the frame twice that) cannot
// make the server keep them: the received-frame list of a channel holds at most 1 MiB.
TEST(LargeFrames, TheReceivedFrameListOfAChannelStaysWithinItsByteBound) {
  TempDir dir;
  forecourt::ForecourtTables tables;
  protocol::ServerEnvironment env;
  env.tables = &tables;
  env.dataDir = dir.dir();
  env.basePort = 0;
  env.heartbeatIntervalMs = 600000;
  protocol::TProtocolServer srv(env, 4, {}, {});
  PosClient pos(srv.ChannelPort(1));
  TData big(3 + 65000, 0x00);  // an acknowledgement request padded to 65 003 body bytes
  big[0] = 0x01;
  big[1] = 0x04;
  for (int k = 0; k < 40; ++k) {
    pos.SendBody(big);
    EXPECT_EQ(Hex(pos.NextBody()), "01 84 00");
  }
  std::size_t bytes = 0;
  for (const TData& f : srv.msg(1)) bytes += f.size();
  EXPECT_LE(bytes, protocol::kMaxStoredFrameBytes);
  EXPECT_GE(srv.msg(1).size(), 1u);
  EXPECT_EQ(srv.msg(1).back().size(), 2 * big.size() + 13);  // the latest frame is kept
}

// The real program lifts its soft open-file limit, so that a thousand POS connections
// fit under the usual soft limit of 1024. It runs in a network namespace of its own, so
// that its fixed ports meet no other program.
TEST(Program, LiftsItsSoftOpenFileLimitAtStart) {
  TempDir home;
  const std::string data = home.path().string();
  ChildProcess program({kProgram, "--headless"}, [&] {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
    rlimit rl{64, 4096};
    ::setrlimit(RLIMIT_NOFILE, &rl);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("HOME", data.c_str(), 1);
  });
  const std::filesystem::path init = home.path() / "vantor" / "init.dat";
  const bool started =
      PumpUntil([&] { return std::filesystem::exists(init) || program.Ended(); }, 10000) && !program.Ended();
  if (program.Ended() && program.result().exitCode == 77) GTEST_SKIP() << "no network namespace allowed here";
  ASSERT_TRUE(started) << "the program did not start";
  std::ifstream limits("/proc/" + std::to_string(program.pid()) + "/limits");
  std::string line, found;
  while (std::getline(limits, line))
    if (line.rfind("Max open files", 0) == 0) found = line;
  EXPECT_NE(found.find(" 4096 "), std::string::npos) << found;
  EXPECT_EQ(found.find(" 64 "), std::string::npos) << found;
  const ChildResult r = program.Kill(SIGTERM);
  EXPECT_EQ(r.exitCode, 0);
}

// The control API flooded (slow clients, listeners that never read, requests without
// pause) under an open-file limit of 1024: every POS request and every new POS connection
// is answered throughout. The program listens on an address of its own. How fast and in
// how much memory is measured by scripts/load.sh, not judged here.
TEST(Program, ThePosIsServedWhileTheApiIsFlooded) {
  TempDir home;
  const std::string address = "127.0.0.12";
  ChildProcess program({kProgram, "--headless", "--listen", address, "--api-bind", address, "--data-dir",
                        (home.path() / "data").string()},
                       [] {
                         rlimit rl{1024, 1024};
                         ::setrlimit(RLIMIT_NOFILE, &rl);
                       });
  const ChildResult waited = RunChild({kLoadgen, "wait", "--host", address, "--timeout-ms", "20000"}, 30000);
  ASSERT_EQ(waited.exitCode, 0) << "the program did not answer: " << waited.out;
  const ChildResult r = RunChild({kLoadgen, "apiflood", "--host", address, "--slow", "1000", "--listeners", "64",
                                  "--flood", "8", "--seconds", "15", "--p99-limit-us", "0", "--rss-limit-kib", "0"},
                                 120000);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find(" ok=yes"), std::string::npos) << r.out;
  EXPECT_FALSE(program.Ended()) << "the program ended under the flood";
  EXPECT_EQ(program.Kill(SIGTERM).exitCode, 0);
}

// Resident size of a process, in KiB.
long RssKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// A burst of connections that each hold the beginning of a long frame makes the program
// large; once they are gone, it gives the memory back to the system (the allocator would
// keep it for itself), instead of staying at the burst's size.
TEST(Program, GivesTheMemoryOfABurstBackOnceItEnds) {
  PrivateNetwork net;
  if (!net.ok()) GTEST_SKIP() << "no network namespace allowed here";
  ProgramSite site(kProgram, {"--listen", "127.0.0.2", "--api-port", "0"});
  ASSERT_TRUE(site.WaitReady()) << site.Output();
  const pid_t pid = site.process().pid();
  const long before = RssKib(pid);
  TData unfinished(120 << 10, 0x30);
  unfinished[0] = 0x01;  // SOH, and never an ETX
  std::vector<std::unique_ptr<PosClient>> burst;
  for (int i = 0; i < 240; ++i) {
    burst.push_back(std::make_unique<PosClient>(static_cast<std::uint16_t>(i % 2 ? 5001 : 5005), "127.0.0.2"));
    burst.back()->SendRaw(unfinished);
  }
  ASSERT_TRUE(PumpUntil([&] { return RssKib(pid) > before + (16 << 10); }, 20000))
      << "the burst did not make the program larger: " << before << " -> " << RssKib(pid) << " KiB";
  PumpFor(200);
  const long peak = RssKib(pid);
  burst.clear();
  EXPECT_TRUE(PumpUntil([&] { return RssKib(pid) < before + (peak - before) / 4; }, 20000))
      << "resident size " << before << " KiB before, " << peak << " KiB in the burst, " << RssKib(pid) << " KiB after";
  site.process().Kill(SIGTERM);
}

// Each attack of a hostile client in turn, against the real program, beside a good POS
// that polls and sells: the POS is answered throughout, every sale it was answered is in
// the data folder, and the program lives. How fast the POS is answered is measured by
// scripts/load.sh (attacks), not judged here.
TEST(Program, EveryAttackLeavesTheGoodPosServedAndItsSalesOnDisk) {
  PrivateNetwork net;
  if (!net.ok()) GTEST_SKIP() << "no network namespace allowed here";
  TempDir home;
  const std::string data = (home.path() / "data").string();
  ProgramSite site(kProgram, {"--data-dir", data});
  ASSERT_TRUE(site.WaitReady()) << site.Output();
  for (const char* kind : {"connflood", "estop", "statusflood", "scenario", "unfinished"}) {
    SCOPED_TRACE(kind);
    const ChildResult r =
        RunChild({kLoadgen, "attack", "--kind", kind, "--seconds", "4", "--flood", "3000", "--p99-limit-us", "0",
                  "--server-pid", std::to_string(site.process().pid()), "--data-dir", data},
                 120000);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find(" server_alive=yes ok=yes"), std::string::npos) << r.out;
    ASSERT_FALSE(site.process().Ended()) << "the program ended under the attack";
  }
  EXPECT_EQ(site.process().Kill(SIGTERM).exitCode, 0);
}

}  // namespace
