// Fuzz target: the forecourt state files "fp.states", "grades", "trans" and "9999.trans"
// of any length and content, loaded by the protocol server's constructor
// (Forecourt::LoadStateFiles) and then used.
//
// Input: a flags byte, the length of "fp.states" (two bytes, little-endian), of "grades"
// (one byte) and of "trans" (one byte), then the bytes of those three files, and the rest
// as "9999.trans". Flags: bits 0..3 say whether "fp.states", "grades", "trans" and
// "9999.trans" exist; bit 4 pads "9999.trans" with zeros to its full 9999 records; bit 5
// makes "fp.states" a folder.
//
// What is loaded is then used: for every point of the table a POS asks for its status in
// one of the three layouts, its totals, its buffered sale and every data item of its
// three transaction numbers; a logon on APC2 announces every buffered sale; every record
// the input wrote to "9999.trans" goes through the transaction message and the date and
// time fields; every point takes an emergency stop and its release, a close and an open;
// new sales are stored on four points and cleared; the table is saved and must load
// again as it was saved.
#include <QCoreApplication>
#include <memory>
#include <vector>

#include "common/errors.h"
#include "common/file_io.h"
#include "forecourt/forecourt.h"
#include "forecourt/forecourt_tables.h"
#include "forecourt/messages.h"
#include "forecourt/transaction_store.h"
#include "fuzz_support.h"
#include "wire/frame_codec.h"
#include "protocol/protocol_server.h"

using namespace vantor;

namespace {

std::filesystem::path* Dir = nullptr;

// A message sink for the second forecourt that reloads the saved table.
struct NoSink : forecourt::MessageSink {
  void BroadCastAdd(const TData&, bool) override {}
  void SendToClient(wire::Peer&, const TData&) override {}
};

void Ask(protocol::TProtocolServer& server, wire::Peer& pos, const TData& body) {
  server.APC1ClientRead(pos, fuzz::Frame(body));
}

TData TransNumber(int n) { return {wire::ToBcd(n / 100), wire::ToBcd(n % 100)}; }

// Every data item a transaction read can ask for, known or not.
const TData& AllItems() {
  static const TData items = [] {
    TData t;
    for (int id = 40; id <= 75; ++id) t.push_back(wire::ToBcd(id));
    return t;
  }();
  return items;
}

void UseRecord(const forecourt::TTransRecord& t, int n) {
  TData dates(7, 0);
  wire::PutBcdDate(dates, 1, t.startdatetime);
  wire::PutBcdTime(dates, 5, t.startdatetime);
  wire::PutBcdDate(dates, 1, t.enddatetime);
  wire::PutBcdTime(dates, 5, t.enddatetime);
  try {
    (void)forecourt::TransactionBody(n % 33, n, n % 256, t.Volume, t.money);
  } catch (const EConvertError&) {
    // A negative figure cannot go into the message; the caller reports it.
  }
}

void Use(protocol::TProtocolServer& server, forecourt::ForecourtTables& tables, std::size_t transRecords) {
  fuzz::LoosePos pos(2);
  auto& fc = server.forecourt();
  for (int fp = 1; fp <= forecourt::kFpCount; ++fp) {
    const std::uint8_t id = wire::ToBcd(fp);
    Ask(server, pos, {0x01, 0x15, static_cast<std::uint8_t>(fp % 3), id});
    Ask(server, pos, {0x01, 0x11, 0x00, id});
    Ask(server, pos, {0x01, 0x12, 0x00, id});
    Ask(server, pos, {0x01, 0x16, 0x00, id});
    const forecourt::TFpRecord rec = *fc.Find(fp);
    for (int t : {int(rec.transSeqNo), int(rec.prevTransSeqNo), int(rec.olderTransSeqNo)}) {
      if (t == 0 && fp > 1) continue;  // the empty number is read once
      TData body{0x01, 0x2E, 0x00, id};
      const TData number = TransNumber(t);
      body.insert(body.end(), number.begin(), number.end());
      body.push_back(0x00);  // POS 0: read without a lock
      body.push_back(0x00);
      body.insert(body.end(), AllItems().begin(), AllItems().end());
      Ask(server, pos, body);
    }
    for (int mode = 0; mode <= 2; ++mode) (void)forecourt::FpStatusBody(0x02, fp, rec, mode);
    (void)fc.GetNozzleCount(fp);
    (void)fc.GetFpVolumeTotal(fp);
  }
  Ask(server, pos, {0x02, 0x01, 0x00, 0x0C, 'U', 'N', 'S', 'O', '_', 'F', 'P', 'S', 'T', 'A', '_', '2'});

  // Every record the input wrote, as the transaction messages read it.
  const std::size_t records = std::min<std::size_t>(transRecords, forecourt::kMaxTransactions);
  for (std::size_t n = 1; n <= records; ++n) {
    forecourt::TTransRecord t;
    fc.ReadTransaction(static_cast<int>(n), t);
    UseRecord(t, static_cast<int>(n));
  }

  for (int fp = 0; fp <= forecourt::kFpCount; ++fp) {
    fc.EmergencyStop(fp, 1, true);
    fc.EmergencyStop(fp, 1, false);
    fc.CloseFP(fp);
    fc.OpenFP(fp);
  }
  // New sales add to the loaded totals and counter; a POS clears them.
  for (int fp : {1, 7, 20, 32}) {
    const std::uint8_t nozzle = static_cast<std::uint8_t>(1 + fp % 5);
    fc.AddTransaction(fp, static_cast<std::uint8_t>(fp % 9), 1010, 2525, nozzle, Now(), 250);
    Ask(server, pos, {0x01, 0x31, 0x00, wire::ToBcd(fp), 0x00, 0x00, 0x00});
  }

  // What is saved loads again as it was.
  fc.SaveFpStates();
  forecourt::ForecourtTables reloaded;
  NoSink sink;
  forecourt::Forecourt again(reloaded, *Dir, sink);
  again.LoadStateFiles();
  for (int fp = 1; fp <= forecourt::kFpCount; ++fp) {
    forecourt::TFpRecord expected = *fc.Find(fp);
    expected.lockId = 0;
    if (!(*again.Find(fp) == expected)) __builtin_trap();
  }
  if (reloaded.transCounter != tables.transCounter) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitProcess();
  Dir = new std::filesystem::path(fuzz::ScratchFolder("state"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return -1;
  fuzz::InputReader in({data, size});
  const std::uint8_t flags = in.Byte();
  const std::uint16_t fpLength = in.Word();
  const std::uint8_t gradesLength = in.Byte();
  const std::uint8_t transLength = in.Byte();
  const auto fpStates = in.Take(fpLength);
  const auto grades = in.Take(gradesLength);
  const auto trans = in.Take(transLength);
  const auto rest = in.Rest();
  std::vector<std::uint8_t> store(rest.begin(), rest.end());
  if (flags & 16) store.resize(std::max(store.size(), forecourt::kTransRecordSize * forecourt::kMaxTransactions), 0);

  if (flags & 32)
    fuzz::PutFolder(*Dir / "fp.states");
  else
    fuzz::PutFile(*Dir / "fp.states", fpStates, flags & 1);
  fuzz::PutFile(*Dir / "grades", grades, flags & 2);
  fuzz::PutFile(*Dir / "trans", trans, flags & 4);
  fuzz::PutFile(*Dir / "9999.trans", store, flags & 8);
  fuzz::PutFile(*Dir / "prices.tmp", {}, false);

  forecourt::ForecourtTables tables;
  protocol::ServerEnvironment env;
  env.tables = &tables;
  env.dataDir = Dir->string() + "/";
  env.basePort = 0;
  env.heartbeatIntervalMs = 3600 * 1000;
  for (std::size_t line = 0; line < 20; ++line)
    env.lineNozzles[line] = {static_cast<std::uint8_t>(1 + line % 8), 0, static_cast<std::uint8_t>(line % 3), 0, 0};
  forecourt::ServerCallbacks cb;
  cb.logfunc = [](const std::string&, const std::string&) {};
  cb.fuellingdata = [](std::uint8_t, std::int32_t& v, std::int32_t& m) { v = m = 0; };
  std::unique_ptr<protocol::TProtocolServer> server;
  try {
    server = std::make_unique<protocol::TProtocolServer>(env, 20, cb, std::vector<forecourt::TGradeDef>{});
  } catch (const EInOutError&) {
    return 0;  // a state file that cannot be read stops the construction, as it should
  }
  try {
    Use(*server, tables, (rest.size() + forecourt::kTransRecordSize - 1) / forecourt::kTransRecordSize);
  } catch (const EInOutError&) {
    // "fp.states" as a folder cannot be saved over.
    if (!(flags & 32)) __builtin_trap();
  }
  server.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
