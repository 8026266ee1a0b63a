/*
 * Runs an emulator inside the test and talks to it through client connections, with simulated time
 * moved by hand. SetUp starts the emulator and then stops the simulator's timer, so time advances
 * when Steps or StepsUntilHungUp calls the timer routine directly. LogOn builds on Connect and
 * reads away the logon traffic, so the next body a test reads is its own. Log lines and uncaught
 * exceptions gather in two shared lists, which Lines and TearDown examine.
 */
#include "fuelling_fixture.h"

#include "common/uncaught.h"
#include "wire/frame_codec.h"
#include "support/event_loop.h"
#include "support/test_emulator.h"

namespace vantor::test {

void FuellingFixture::SetUp() {
  SetUncaughtExceptionHandler([this](const std::string& text) { uncaught.push_back(text); });
  emu_ = std::make_unique<emulator::Emulator>(TestEmulatorOptions(dir.dir(), dir.dir()));
  emu_->Start();
  sim().StopTimer();
  ASSERT_NE(emu_->server(), nullptr);
  // Record every log line, and still write the traffic log.
  auto writer = sim().logWriter;
  sim().logWriter = [this, writer](const std::string& caption, const std::string& s) {
    // The caption starts with the time of day "hh:nn:ss:zzz" and a blank.
    log.emplace_back(caption.size() > 13 ? caption.substr(13) : caption, s);
    if (writer) writer(caption, s);
  };
}

void FuellingFixture::TearDown() {
  // The emulator goes first, while the handler is still set, so an exception during its shutdown
  // is recorded too.
  emu_.reset();
  SetUncaughtExceptionHandler({});
  // The streamed message is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(uncaught.empty()) << uncaught.front();
}

std::unique_ptr<PosClient> FuellingFixture::Connect(int channel) {
  const auto* server = srv().APCSRV(channel);
  // Counted before connecting, so the wait below ends on the new connection even when others are
  // already open.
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
  for (int fp = 1; fp <= 5; ++fp) EXPECT_EQ(pos->NextBody()[3], fp);
  return pos;
}

TData FuellingFixture::Ask(PosClient& pos, const TData& body) {
  pos.SendBody(body);
  return pos.NextBody();
}

void FuellingFixture::ExpectNothingMore(PosClient& pos) {
  // Bodies are read in order of arrival, so an unread one would turn up here instead of 09 8A 00.
  EXPECT_EQ(Hex(Ask(pos, Bytes({0x09, 0x0A, 0x00}))), "09 8A 00");
}

void FuellingFixture::Steps(int count) {
  for (int i = 0; i < count; ++i) sim().Timer1Timer();
}

int FuellingFixture::StepsUntilHungUp(int fp, int maxSteps) {
  int steps = 0;
  while (sim().View(fp).stopVisible && steps < maxSteps) {
    sim().Timer1Timer();
    ++steps;
  }
  // A result equal to maxSteps can mean that the point is still fuelling.
  return steps;
}

forecourt::TTransRecord FuellingFixture::Transaction(int n) {
  forecourt::TTransRecord t;
  srv().forecourt().ReadTransaction(n, t);
  return t;
}

std::vector<std::pair<std::string, std::string>> FuellingFixture::Lines(const std::string& caption) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& l : log)
    if (l.first == caption) out.push_back(l);
  return out;
}

std::string Status1(int fp, int state, int substates, int lockId, int gradeid) {
  return Hex(TData{0x02, 0x95, 0x01, wire::ToBcd(fp), 0x11, static_cast<std::uint8_t>(state),
                   static_cast<std::uint8_t>(substates), wire::ToBcd(lockId), wire::ToBcd(gradeid)});
}

}  // namespace vantor::test
