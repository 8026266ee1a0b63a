// vantor_crash_driver: the whole program without a window (an Emulator) in a process of
// its own, driven so that its state files are written all the time, to be killed from
// outside at any moment, or serving a POS so that its traffic log is written; and the
// check of a data folder after such a kill.
//
//   vantor_crash_driver run DIR [--seed N] [--sales N]
//       Starts the emulator on the data folder DIR (channels on ephemeral ports) and
//       drives fuellings and their settlement for ever, or until N sales are booked (then
//       it closes normally). Fuellings go through the simulator model, as the window's
//       gestures do: lift a nozzle, let it flow, hang up, which books the sale into
//       "9999.trans", "trans" and "fp.states". The POS side goes through a socket to APC1:
//       authorise, deauthorise, lock and read the sale, clear it (which saves "fp.states"),
//       emergency stop and release, open, close, price changes ("prices.tmp"). Points that
//       a kill left in the middle of a fuelling are brought round. Prints "ready" once it
//       serves, then "progress sales=... clears=... ops=..." lines.
//
//   vantor_crash_driver serve DIR [--crash-after N --crash-with segv|abort|stack-overflow]
//       Starts the emulator on the data folder DIR, with its traffic log "vantor.log" in
//       the same folder and its channels on ephemeral ports, prints "ready port=N" (N the
//       port of APC1) and serves until it is killed. With --crash-with, the handling of
//       the request that follows the first N ends the process with a fatal signal, once
//       the request has been logged and before anything is sent: a write through a null
//       pointer, abort(), or a recursion that overflows the stack. No core file is
//       written.
//
//   vantor_crash_driver check DIR
//       Every state file has its size; every record of "fp.states" holds a known state and
//       zero reserved bytes; every stored transaction is either empty or a whole sale, and
//       every transaction a point refers to is a whole sale; then the folder is loaded by a
//       new emulator, which must start without an error and hold what the files hold, and
//       the sales of the fuellings a kill interrupted ("fuellings"), booked at that start.
//       Prints "check ok ..." and exits 0, or "check FAILED: ..." and exits 1. A sale that
//       was stored but that no point refers to (killed between the two writes) is counted
//       as "unreferenced"; it is reported, not a failure.
#include <sys/resource.h>

#include <QCoreApplication>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "common/file_io.h"
#include "common/uncaught.h"
#include "config/config_model.h"
#include "forecourt/fp_record.h"
#include "forecourt/point_states.h"
#include "forecourt/transaction_store.h"
#include "protocol/protocol_server.h"
#include "simulator/fuelling_file.h"
#include "emulator/emulator.h"
#include "support/pos_client.h"
#include "support/test_emulator.h"

using namespace vantor;
namespace fs = std::filesystem;

namespace {

std::uint8_t Bcd(int v) { return static_cast<std::uint8_t>((v / 10) * 16 + v % 10); }

emulator::EmulatorOptions Options(const std::string& dir) { return test::TestEmulatorOptions(dir, dir); }

// Starts the emulator; its server, or null (said on stdout) when none could be built.
protocol::TProtocolServer* Started(emulator::Emulator& emu) {
  emu.Start();
  protocol::TProtocolServer* srv = emu.server();
  if (!srv) std::printf("failed: no server\n");
  return srv;
}

int Run(const std::string& dir, unsigned seed, long maxSales) {
  std::vector<std::string> errors;
  SetUncaughtExceptionHandler([&](const std::string& text) { errors.push_back(text); });
  emulator::Emulator emu(Options(dir));
  protocol::TProtocolServer* srv = Started(emu);
  if (!srv) return 1;
  test::PosClient pos(srv->ChannelPort(1));
  simulator::SimulatorModel& sim = emu.sim();
  config::ConfigModel& cfg = emu.config();
  std::mt19937 rng(seed);
  std::printf("ready\n");
  std::fflush(stdout);

  long sales = 0, clears = 0, ops = 0;
  auto ask = [&](const TData& body) {
    pos.SendBody(body);
    return pos.NextBody(5000);
  };
  auto nozzleOf = [&](int fp) {
    std::vector<int> n;
    for (int k = 1; k <= config::kNozzleCount; ++k)
      if (cfg.MuxLines[static_cast<std::size_t>(fp)].nozzle[static_cast<std::size_t>(k)] != 0) n.push_back(k);
    return n.empty() ? 1 : n[rng() % n.size()];
  };
  const int lines = cfg.NLines > 0 ? cfg.NLines : 1;
  while (maxSales <= 0 || sales < maxSales) {
    const int fp = 1 + static_cast<int>(rng() % static_cast<unsigned>(lines));
    const std::uint8_t f = Bcd(fp);
    const forecourt::TFpRecord* rec = srv->forecourt().Find(fp);
    ++ops;
    const unsigned side = rng() % 40;
    if (side == 0) {
      ask({0x01, 0x27, 0x00, f, 0x01});  // emergency stop
    } else if (side == 1) {
      const int grade = 1 + static_cast<int>(rng() % 5), price = 900 + static_cast<int>(rng() % 300);
      ask({0x01, 0x0C, 0x00, 0x00, 0x00, 0x01, Bcd(grade), Bcd(price / 100), Bcd(price % 100)});
    } else if (side == 2 && rec->state == forecourt::fpsIdle) {
      ask({0x01, 0x23, 0x00, f});  // close
    } else {
      switch (rec->state) {
        case forecourt::fpsIdle:
          if (rng() % 3 == 0)
            sim.LiftNozzle(fp, nozzleOf(fp));  // calling, authorised afterwards
          else
            ask({0x01, 0x24, 0x00, f, 0x01});
          break;
        case forecourt::fpsCalling: ask({0x01, 0x24, 0x00, f, 0x01}); break;
        case forecourt::fpsPreAuthorized:
          if (rng() % 10 == 0)
            ask({0x01, 0x26, 0x00, f, 0x01});
          else
            sim.LiftNozzle(fp, nozzleOf(fp));
          break;
        case forecourt::fpsStarting:
        case forecourt::fpsFuelling: {
          // After a restart no nozzle is lifted: take one, as a drop on the point does.
          if (!sim.View(fp).stopVisible) sim.DropNozzle(fp, nozzleOf(fp));
          sim.SetFlowRate(fp, 1 + static_cast<int>(rng() % 10));
          const int steps = 6 + static_cast<int>(rng() % 30);
          for (int i = 0; i < steps && sim.View(fp).stopVisible; ++i) sim.Timer1Timer();
          const bool sold = sim.PumpSim[static_cast<std::size_t>(fp)].volume > 0;
          if (sim.View(fp).stopVisible) sim.HangUp(fp);
          sales += sold ? 1 : 0;
          break;
        }
        case forecourt::fpsStartingPaused:
        case forecourt::fpsFuellingPaused:
          ask({0x01, 0x28, 0x00, f, 0x01});  // release
          break;
        case forecourt::fpsUnavailable:
          if (rec->substates & (1u << forecourt::eStopped)) {
            ask({0x01, 0x28, 0x00, f, 0x01});
          } else {
            const int t = rec->transSeqNo;
            if (t != 0)  // lock and read the sale: grade, price, volume, money, dates
              ask({0x01, 0x2E, 0x00, f, Bcd(t / 100), Bcd(t % 100), 0x01, 0x00, 0x51, 0x52, 0x53, 0x54, 0x61, 0x62,
                   0x73, 0x74});
            ask({0x01, 0x31, 0x00, f, 0x01, Bcd(t / 100), Bcd(t % 100)});  // clear
            clears += t != 0 ? 1 : 0;
          }
          break;
        case forecourt::fpsUnavailableCalling: sim.HangUp(fp); break;
        default:
          ask({0x01, 0x22, 0x00, f, 0x00});  // open
          break;
      }
    }
    if (ops % 10 == 0) {
      std::printf("progress sales=%ld clears=%ld ops=%ld\n", sales, clears, ops);
      std::fflush(stdout);
    }
  }
  emu.Close();
  std::printf("done sales=%ld clears=%ld ops=%ld errors=%zu\n", sales, clears, ops, errors.size());
  for (const std::string& e : errors) std::printf("error: %s\n", e.c_str());
  return 0;
}

// The crashes of --crash-with.
volatile bool gDeeper = true;
int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  return gDeeper ? Recurse(depth + 1) + frame[0] : 0;
}

void Crash(const std::string& how) {
  if (how == "segv") {
    volatile std::uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
  } else if (how == "abort") {
    std::abort();
  } else if (how == "stack-overflow") {
    std::printf("%d\n", Recurse(0));
  }
  std::printf("failed: no crash for %s\n", how.c_str());
  std::fflush(stdout);
  std::_Exit(3);
}

// Watches the frames received and crashes on the request after the first `after`: the
// server calls it once the frame is logged, before the request is handled.
class CrashWhileHandling final : public wire::TrafficObserver {
 public:
  CrashWhileHandling(long after, std::string how) : after_(after), how_(std::move(how)) {}
  void OnFrame(int, const wire::Peer*, wire::FrameDirection dir, std::span<const std::uint8_t>) override {
    if (dir == wire::FrameDirection::Received && seen_++ == after_) Crash(how_);
  }
  void OnClient(int, const wire::Peer&, bool) override {}
  void OnStatusBroadcast(int) override {}
  void OnSale(int, std::uint16_t, std::int32_t, std::int32_t) override {}

 private:
  long after_;
  std::string how_;
  long seen_ = 0;
};

int Serve(const std::string& dir, long crashAfter, const std::string& crashWith) {
  emulator::Emulator emu(Options(dir));
  protocol::TProtocolServer* srv = Started(emu);
  if (!srv) return 1;
  CrashWhileHandling crash(crashAfter, crashWith);
  if (!crashWith.empty()) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    srv->SetObserver(&crash);
  }
  std::printf("ready port=%u\n", static_cast<unsigned>(srv->ChannelPort(1)));
  std::fflush(stdout);
  return QCoreApplication::exec();
}

// ---------------------------------------------------------------------------------------

bool KnownState(std::uint8_t s) {
  static const std::set<int> states{0, 1, 2, 4, 5, 6, 7, 9, 10, 12, 13};
  return states.contains(s);
}

// A stored sale as the simulator books it: a grade and nozzle of the layout, a price, a
// volume and an amount, and two times of the same day range.
bool WholeSale(const forecourt::TTransRecord& t, std::string& why) {
  const double lo = EncodeDateTime(2000, 1, 1, 0, 0, 0, 0), hi = EncodeDateTime(2100, 1, 1, 0, 0, 0, 0);
  if (t.gradeid < 1 || t.gradeid > config::kGradeCount)
    why = "grade " + std::to_string(t.gradeid);
  else if (t.OptionNo < 1 || t.OptionNo > config::kNozzleCount)
    why = "nozzle " + std::to_string(t.OptionNo);
  else if (t.price < 1 || t.price > 9999)
    why = "price " + std::to_string(t.price);
  else if (t.Volume < 1)
    why = "volume " + std::to_string(t.Volume);
  else if (t.money < 0)
    why = "money " + std::to_string(t.money);
  else if (!(t.startdatetime > lo && t.startdatetime < hi))
    why = "start time";
  else if (!(t.enddatetime > lo && t.enddatetime < hi) || t.enddatetime - t.startdatetime > 1.0)
    why = "end time";
  else
    return true;
  return false;
}

int Check(const std::string& dir) {
  std::vector<std::string> failures;
  auto fail = [&](const std::string& s) { failures.push_back(s); };
  auto bytesOf = [&](const char* name, std::size_t size, bool required) -> std::vector<std::uint8_t> {
    const auto b = ReadWholeFile(fs::path(dir) / name);
    if (!b) {
      if (required) fail(std::string(name) + " missing");
      return {};
    }
    if (b->size() != size) fail(std::string(name) + " has " + std::to_string(b->size()) + " bytes");
    return *b;
  };
  const auto init = bytesOf("init.dat", config::kInitFileSize, true);
  bytesOf("grades", 240, true);
  bytesOf("prices.tmp", 32, false);
  const auto states = bytesOf("fp.states", forecourt::kFpRecordSize * forecourt::kFpCount, true);
  const auto ring = bytesOf("9999.trans", forecourt::kTransRecordSize * forecourt::kMaxTransactions, true);
  const auto counterFile = bytesOf("trans", 2, true);
  if (!failures.empty()) {
    std::printf("check FAILED: %s\n", failures.front().c_str());
    return 1;
  }
  const int counter = GetLE16(counterFile.data());
  if (counter < 1 || counter > forecourt::kMaxTransactions) fail("trans holds " + std::to_string(counter));

  // Every record of the ring: empty, or a whole sale.
  auto record = [&](int n) {
    return forecourt::DecodeTransRecord(std::span<const std::uint8_t, forecourt::kTransRecordSize>(
        ring.data() + static_cast<std::size_t>(n - 1) * forecourt::kTransRecordSize, forecourt::kTransRecordSize));
  };
  auto empty = [&](int n) {
    const std::uint8_t* p = ring.data() + static_cast<std::size_t>(n - 1) * forecourt::kTransRecordSize;
    for (std::size_t i = 0; i < forecourt::kTransRecordSize; ++i)
      if (p[i] != 0) return false;
    return true;
  };
  int stored = 0;
  for (int n = 1; n <= forecourt::kMaxTransactions; ++n) {
    if (empty(n)) continue;
    ++stored;
    std::string why;
    if (!WholeSale(record(n), why)) fail("transaction " + std::to_string(n) + " torn: " + why);
  }

  // Every point record: a known state, zero reserved bytes, references to whole sales.
  std::vector<forecourt::TFpRecord> points;
  std::set<int> referenced;
  for (int k = 0; k < forecourt::kFpCount; ++k) {
    const std::uint8_t* p = states.data() + static_cast<std::size_t>(k) * forecourt::kFpRecordSize;
    const forecourt::TFpRecord r =
        forecourt::DecodeFpRecord(std::span<const std::uint8_t, forecourt::kFpRecordSize>(p, forecourt::kFpRecordSize));
    points.push_back(r);
    const std::string at = "fp.states record " + std::to_string(k + 1);
    if (!KnownState(r.state)) fail(at + ": state " + std::to_string(r.state));
    for (int off : {3, 10, 11, 57, 58, 59, 64, 66, 67})
      if (p[off] != 0) fail(at + ": reserved byte " + std::to_string(off) + " is " + std::to_string(p[off]));
    for (int t : {r.transSeqNo, r.prevTransSeqNo, r.olderTransSeqNo}) {
      if (t == 0) continue;
      if (t > forecourt::kMaxTransactions) {
        fail(at + ": transaction number " + std::to_string(t));
        continue;
      }
      referenced.insert(t);
      std::string why;
      if (empty(t) || !WholeSale(record(t), why))
        fail(at + " refers to transaction " + std::to_string(t) + ", which is " + (empty(t) ? "empty" : why));
    }
  }
  // The last sale stored: does a point refer to it?
  const int last = counter == 1 ? forecourt::kMaxTransactions : counter - 1;
  const int unreferenced = !empty(last) && !referenced.contains(last) ? 1 : 0;

  // The points a kill left with fuel flowing: a start books their sales.
  std::set<int> interrupted;
  if (const auto b = ReadWholeFile(fs::path(dir) / simulator::kFuellingsFileName)) {
    const simulator::SavedFuellings saved = simulator::DecodeFuellings(*b);
    for (int k = 0; k < simulator::kSavedPoints; ++k)
      if (saved[static_cast<std::size_t>(k)].state != simulator::SavedFuelling::State::None) interrupted.insert(k + 1);
  }

  // The folder loads: the emulator starts and holds what the files hold, and the sales
  // of the fuellings a kill interrupted.
  if (failures.empty()) {
    std::vector<std::string> errors;
    SetUncaughtExceptionHandler([&](const std::string& text) { errors.push_back(text); });
    emulator::Emulator emu(Options(dir));
    QObject::connect(&emu, &emulator::Emulator::configError,
                     [&](const QString& text) { errors.push_back("configuration: " + text.toStdString()); });
    emu.Start();
    if (!emu.server()) fail("the emulator did not start");
    for (const std::string& e : errors) fail("loading: " + e);
    if (emu.server()) {
      const auto booked = static_cast<int>(emu.counters().sales);
      if (booked > static_cast<int>(interrupted.size()))
        fail(std::to_string(booked) + " sales booked at the start for " + std::to_string(interrupted.size()) +
             " interrupted fuellings");
      const int expectCounter = (counter - 1 + booked) % forecourt::kMaxTransactions + 1;
      if (emu.tables().transCounter != expectCounter)
        fail("counter loaded as " + std::to_string(emu.tables().transCounter) + ", not " +
             std::to_string(expectCounter));
      for (int k = 0; k < forecourt::kFpCount; ++k) {
        if (interrupted.contains(k + 1)) continue;  // booked anew at the start
        // A point saved with a nozzle lifted loads at rest (its own tests show how).
        forecourt::TFpRecord expect = points[static_cast<std::size_t>(k)];
        forecourt::MovePoint(expect, forecourt::PointEvent::Start);
        expect.lockId = 0;
        const forecourt::TFpRecord& got = emu.tables().fpTable.records()[static_cast<std::size_t>(k)];
        // The layout sets the nozzle grades of the configured points, and unconfigured
        // points show as such; the rest comes from the file.
        expect.nozzleGrades = got.nozzleGrades;
        if (k < config::kLineCount && got.state == forecourt::fpsUnconfigured) expect.state = got.state;
        if (!(got == expect)) fail("fp.states record " + std::to_string(k + 1) + " loaded differently");
      }
    }
    SetUncaughtExceptionHandler({});
    if (init.size() != config::kInitFileSize) fail("init.dat");
  }
  if (!failures.empty()) {
    std::printf("check FAILED: %s (%zu problems)\n", failures.front().c_str(), failures.size());
    for (std::size_t i = 1; i < failures.size() && i < 10; ++i) std::printf("  %s\n", failures[i].c_str());
    return 1;
  }
  std::printf("check ok stored=%d referenced=%zu unreferenced_last_sale=%d counter=%d\n", stored, referenced.size(),
              unreferenced, counter);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs(
        "usage: vantor_crash_driver run DIR [--seed N] [--sales N] | serve DIR [--crash-after N --crash-with HOW] | "
        "check DIR\n",
        stderr);
    return 2;
  }
  QCoreApplication app(argc, argv);
  const std::string mode = argv[1];
  std::string dir = argv[2];
  if (dir.back() != '/') dir += '/';
  unsigned seed = 1;
  long sales = 0, crashAfter = 0;
  std::string crashWith;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seed") == 0) seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    if (std::strcmp(argv[i], "--sales") == 0) sales = std::strtol(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--crash-after") == 0) crashAfter = std::strtol(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--crash-with") == 0) crashWith = argv[i + 1];
  }
  try {
    if (mode == "run") return Run(dir, seed, sales);
    if (mode == "serve") return Serve(dir, crashAfter, crashWith);
    if (mode == "check") return Check(dir);
  } catch (const std::exception& e) {
    std::printf("%s: %s\n", mode == "check" ? "check FAILED" : "failed", e.what());
    return 1;
  }
  return 2;
}
