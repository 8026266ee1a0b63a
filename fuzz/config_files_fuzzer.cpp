// Fuzz target: the configuration files "init.dat" and "prices.tmp" of any length and
// content, loaded as at start-up and then used as the emulator uses them.
//
// Input: a flags byte, the length of "init.dat" (one byte, so 0..255), the bytes of
// "init.dat", and the rest as "prices.tmp". Flags: bit 0 "init.dat" exists, bit 1
// "prices.tmp" exists, bit 2 "init.dat" is a folder (opens, cannot be read), bit 3
// "prices.tmp" is a folder.
//
// After LoadConfig the layout must survive SaveConfig and a second LoadConfig unchanged.
// Then a protocol server is built from it as the emulator builds one, the simulator
// model applies the layout, every configured point runs a fuelling (plain, volume
// preset, money preset and prepay in turn) that books a sale, and a POS asks for grade
// names and prices, totals, fuelling data and the stored sales, changes prices (which
// the model reads back from "prices.tmp") and logs on.
#include <QCoreApplication>
#include <memory>
#include <vector>

#include "common/errors.h"
#include "config/config_model.h"
#include "forecourt/forecourt_tables.h"
#include "fuzz_support.h"
#include "wire/frame_codec.h"
#include "protocol/protocol_server.h"
#include "emulator/emulator.h"
#include "simulator/simulator_model.h"

using namespace vantor;

namespace {

std::filesystem::path* Dir = nullptr;

bool SameLayout(const config::ConfigModel& a, const config::ConfigModel& b) {
  return a.MuxLines == b.MuxLines && a.Grades == b.Grades && a.dpPrice == b.dpPrice && a.dpLittres == b.dpLittres &&
         a.dpMoney == b.dpMoney && a.NLines == b.NLines && a.LittresFormat == b.LittresFormat &&
         a.PriceFormat == b.PriceFormat && a.MoneyFormat == b.MoneyFormat && a.LittresFactor == b.LittresFactor;
}

void Ask(protocol::TProtocolServer& server, wire::Peer& pos, const TData& body) {
  const TData frame = fuzz::Frame(body);
  server.APC1ClientRead(pos, frame);
}

void UseLayout(config::ConfigModel& config) {
  // What the display and the money arithmetic use.
  (void)config.MoneyFactor();
  (void)config.MoneyPower();
  (void)config.LittresPower();
  for (int k = 1; k <= config::kGradeCount; ++k) {
    (void)config.PriceCur(k);
    (void)config::FormatWith(config.PriceFormat, config.PriceCur(k));
    (void)config::FormatWith(config.MoneyFormat, -config.PriceCur(k));
    (void)config::FormatWith(config.LittresFormat, config.Grades[static_cast<std::size_t>(k)].price);
  }

  // The server as the emulator creates it.
  const std::vector<forecourt::TGradeDef> grades = emulator::ServerGrades(config);
  forecourt::ForecourtTables tables;
  protocol::ServerEnvironment env;
  env.tables = &tables;
  env.dataDir = config.DataDir;
  env.basePort = 0;
  env.heartbeatIntervalMs = 3600 * 1000;
  env.lineNozzles = emulator::LineNozzles(config);

  simulator::SimulatorModel sim(config);
  protocol::TProtocolServer server(env, config.NLines, sim.Callbacks(), grades);
  sim.SetForecourt(&server.forecourt());
  for (int fp = 1; fp <= simulator::kPoints; ++fp) sim.ShowFpState(fp);
  sim.ApplyLayout();

  for (int fp = 1; fp <= config.NLines; ++fp) {
    int nozzle = 0;
    for (int n = config::kNozzleCount; n >= 1; --n)
      if (config.MuxLines[static_cast<std::size_t>(fp)].nozzle[static_cast<std::size_t>(n)] != 0) nozzle = n;
    if (nozzle == 0) continue;
    const auto line = static_cast<std::uint8_t>(fp);
    const std::uint8_t grade = config.MuxLines[static_cast<std::size_t>(fp)].nozzle[static_cast<std::size_t>(nozzle)];
    switch (fp % 4) {
      case 0: sim.DoAuthorize(line, 0, 0, 0); break;
      case 1: sim.DoAuthorize(line, 1, 1250, 0); break;
      case 2: sim.DoAuthorize(line, 2, 700, 0); break;
      default: sim.DoAuthorize(line, 3, 999, grade); break;
    }
    sim.LiftNozzle(fp, nozzle);
    sim.SetFlowRate(fp, simulator::kMaxFlowRate);
    for (int k = 0; k < 12; ++k) sim.Timer1Timer();
    std::int32_t volume = 0, money = 0;
    sim.DoFuellingData(line, volume, money);
    sim.HangUp(fp);
  }

  fuzz::LoosePos pos(1);
  Ask(server, pos, {0x01, 0x0B, 0x00});
  Ask(server, pos, {0x01, 0x0D, 0x00});
  for (int fp = 1; fp <= config.NLines; ++fp) {
    const std::uint8_t id = wire::ToBcd(fp);
    Ask(server, pos, {0x01, 0x11, 0x00, id});
    Ask(server, pos, {0x01, 0x12, 0x00, id});
    Ask(server, pos, {0x01, 0x19, 0x00, id});
    Ask(server, pos, {0x01, 0x16, 0x00, id});
    const forecourt::TFpRecord* rec = server.forecourt().Find(fp);
    const std::uint8_t hi = wire::ToBcd(rec->transSeqNo / 100), lo = wire::ToBcd(rec->transSeqNo % 100);
    Ask(server, pos,
        {0x01, 0x2E, 0x00, id, hi, lo, 0x05, 0x00, 0x51, 0x52, 0x53, 0x54, 0x56, 0x61, 0x62, 0x63, 0x73, 0x74});
    Ask(server, pos, {0x01, 0x31, 0x00, id, 0x05, hi, lo});
  }
  // Two grades get new prices; the model reads them back from "prices.tmp".
  Ask(server, pos, {0x01, 0x0C, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02, 0x15, 0x09, 0x14, 0x49});
  Ask(server, pos, {0x02, 0x01, 0x00, 0x0C, 'U', 'N', 'S', 'O', '_', 'F', 'P', 'S', 'T', 'A', '_', '1'});
  sim.SetForecourt(nullptr);
  server.CloseAll();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitProcess();
  Dir = new std::filesystem::path(fuzz::ScratchFolder("config"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return -1;
  fuzz::InputReader in({data, size});
  const std::uint8_t flags = in.Byte();
  const auto init = in.Take(in.Byte());
  const auto prices = in.Rest();

  // A fresh data folder but for the large transaction file, which the server keeps.
  for (const char* name : {"init.dat.bad", "fp.states", "trans", "grades"}) fuzz::PutFile(*Dir / name, {}, false);
  if (flags & 4)
    fuzz::PutFolder(*Dir / "init.dat");
  else
    fuzz::PutFile(*Dir / "init.dat", init, flags & 1);
  if (flags & 8)
    fuzz::PutFolder(*Dir / "prices.tmp");
  else
    fuzz::PutFile(*Dir / "prices.tmp", prices, flags & 2);

  config::ConfigModel config;
  config.DataDir = Dir->string() + "/";
  std::string reported;
  config.OnError = [&reported](const std::string& text) { reported = text; };
  bool loaded = false;
  try {
    loaded = config.LoadConfig();
  } catch (const EInOutError&) {
    return 0;  // a file that exists but cannot be read: reported to the caller
  }

  if (loaded) {
    // What was read is written back and read again unchanged.
    config.SaveConfig();
    config::ConfigModel again;
    again.DataDir = config.DataDir;
    if (!again.LoadConfig() || !SameLayout(config, again)) __builtin_trap();
  }
  UseLayout(config);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
