/*
 * Builds a fresh emulator for each test, connects POS clients to it and drives its fuelling model
 * by hand. The helpers reach the server and the model through emu_, so they work only between
 * SetUp and TearDown. LogOn builds on Connect and takes the frames a logon brings, which lets Ask
 * treat the next frame as its reply. Results are read back from stored transactions or by parsing
 * the log file.
 */
#include "support/fuelling_fixture.h"

#include <fstream>

#include "common/uncaught.h"
#include "faults/fault.h"
#include "inspector/traffic_log.h"
#include "wire/frame_codec.h"
#include "support/event_loop.h"
#include "support/test_emulator.h"

namespace vantor::test {

void FuellingFixture::SetUp() {
  SetUncaughtExceptionHandler([this](const std::string& text) { uncaught.push_back(text); });
  emulator::EmulatorOptions options = TestEmulatorOptions(dir.dir(), dir.dir());
  options.journalSize = journalSize;
  emu_ = std::make_unique<emulator::Emulator>(options);
  emu_->Start();
  sim().StopTimer();
  // srv() dereferences this pointer unchecked; a fatal failure here keeps the test body from
  // running.
  ASSERT_NE(emu_->server(), nullptr);
}

void FuellingFixture::TearDown() {
  // The emulator goes first, while the handler is still set, so errors during its shutdown are
  // recorded too. The handler captures this and must be cleared before the fixture dies.
  emu_.reset();
  SetUncaughtExceptionHandler({});
  EXPECT_TRUE(uncaught.empty()) << uncaught.front();
}

std::unique_ptr<PosClient> FuellingFixture::Connect(int channel) {
  const auto* server = srv().APCSRV(channel);
  // Counted before the client is made: with one POS already connected, the wait ends at two.
  const auto before = server->Connections().Count();
  auto pos = std::make_unique<PosClient>(srv().ChannelPort(channel));
  EXPECT_TRUE(PumpUntil([&] { return server->Connections().Count() > before; }));
  return pos;
}

std::unique_ptr<PosClient> FuellingFixture::LogOn(const std::string& text) {
  auto pos = Connect(2);
  pos->SendBody(LogonBody(2, text));
  TData reply = pos->NextBody();
  EXPECT_EQ(reply.size(), 28u);
  EXPECT_EQ(Hex(TData(reply.begin(), reply.begin() + 3)), "02 81 00");
  EXPECT_EQ(Hex(pos->NextBody()), "02 87 00 01 10 05 01 02 03 04 05");
  // A status left untaken here would be mistaken for the reply to the next Ask.
  for (int fp = 1; fp <= 5; ++fp) EXPECT_EQ(pos->NextBody()[3], fp);
  return pos;
}

TData FuellingFixture::Ask(PosClient& pos, const TData& body) {
  pos.SendBody(body);
  return pos.NextBody();
}

void FuellingFixture::ExpectNothingMore(PosClient& pos) {
  EXPECT_EQ(Hex(Ask(pos, Bytes({0x09, 0x0A, 0x00}))), "09 8A 00");
}

void FuellingFixture::Steps(int count) {
  for (int i = 0; i < count; ++i) sim().Timer1Timer();
}

// Returns 0 if the point is already hung up. A result of maxSteps does not tell whether the nozzle
// was hung up at the last step.
int FuellingFixture::StepsUntilHungUp(int fp, int maxSteps) {
  int steps = 0;
  while (sim().View(fp).stopVisible && steps < maxSteps) {
    sim().Timer1Timer();
    ++steps;
  }
  return steps;
}

forecourt::TTransRecord FuellingFixture::Transaction(int n) {
  forecourt::TTransRecord t;
  srv().forecourt().ReadTransaction(n, t);
  return t;
}

int FuellingFixture::AddFault(const std::string& json) {
  const faults::FaultParse p = faults::ParseFaultJson(QByteArray::fromStdString(json));
  EXPECT_TRUE(p.fault) << p.error;
  return p.fault ? emu().faults().Add(*p.fault) : 0;
}

std::size_t FuellingFixture::FaultLines(const std::string& containing) const {
  std::size_t n = 0;
  for (const auto& [caption, line] : Log())
    if (caption == "FAULT" && line.find(containing) != std::string::npos) ++n;
  return n;
}

std::vector<std::pair<std::string, std::string>> FuellingFixture::Log() const {
  // What waits for the turn's write is written first.
  emu_->SendWhatWaits();
  std::vector<std::pair<std::string, std::string>> out;
  inspector::TrafficLogReader reader;
  const auto take = [&](const std::vector<inspector::LogEntry>& entries) {
    for (const inspector::LogEntry& e : entries)
      if (e.kind != inspector::LogEntry::Kind::Unparsed) out.emplace_back(e.caption, e.text);
  };
  std::ifstream in(emu_->LogFilePath());
  for (std::string line; std::getline(in, line);) take(reader.Feed(line));
  // Collects what the reader gives only once the input has ended.
  take(reader.Finish());
  return out;
}

std::vector<std::pair<std::string, std::string>> FuellingFixture::Lines(const std::string& caption) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& l : Log())
    if (l.first == caption) out.push_back(l);
  return out;
}

// State and substates go in as plain bytes, the other arguments as BCD: Status1(1, 3, 1) gives "02
// 95 01 01 11 03 01 00 00".
std::string Status1(int fp, int state, int substates, int lockId, int gradeid) {
  return Hex(TData{0x02, 0x95, 0x01, wire::ToBcd(fp), 0x11, static_cast<std::uint8_t>(state),
                   static_cast<std::uint8_t>(substates), wire::ToBcd(lockId), wire::ToBcd(gradeid)});
}

}  // namespace vantor::test
