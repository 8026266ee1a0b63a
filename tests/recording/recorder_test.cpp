// Recording by doing: known sequences of gestures by hand and of what the test POS did in
// answer, and the steps each becomes (a table). The recorder's clock is the test's, so
// the waits and the time limits are exact.
#include <gtest/gtest.h>

#include <QJsonObject>

#include <functional>
#include <memory>
#include <string>

#include "faults/fault.h"
#include "recording/recorder.h"
#include "scenario/scenario.h"
#include "support/event_loop.h"
#include "support/fuelling_fixture.h"
#include "support/test_pos.h"

namespace vantor::test {
namespace {

using forecourt::fpsIdle;
using forecourt::fpsStarting;

class Recording : public FuellingFixture {
 public:
  using FuellingFixture::emu;
  using FuellingFixture::Fp;
  using FuellingFixture::Steps;
  static void PumpFor(int ms) { test::PumpFor(ms); }
  static void RunLater() { test::RunLater(); }

  void SetUp() override {
    FuellingFixture::SetUp();
    recorder = std::make_unique<recording::Recorder>(emu(), [this] { return now; });
  }
  void TearDown() override {
    recorder.reset();
    pos.reset();
    FuellingFixture::TearDown();
  }
  void Pos(Misstep misstep = Misstep::None) {
    pos = std::make_unique<TestPos>(srv().ChannelPort(2), "127.0.0.1", 1, misstep);
  }
  // The POS answers what has come, `ms` after the last thing done.
  void PosAnswers(std::int64_t ms, int fp, std::uint8_t state) {
    now += ms;
    ASSERT_TRUE(pos->ServeUntil([&] { return Fp(fp).state == state; })) << "state " << int(Fp(fp).state);
    PumpFor(10);  // the recorder looks once the POS's frame has been handled
  }
  // The steps of the YAML text: the lines after "steps:" and the clean start every
  // recording begins with.
  std::string RecordedSteps() {
    const std::string yaml = recorder->Stop();
    // What was recorded runs as a scenario unchanged: it loads without a fault.
    const scenario::Loaded loaded = scenario::LoadText(yaml, "recorded.yaml");
    EXPECT_TRUE(loaded.scenario.has_value()) << loaded.error << "\n" << yaml;
    const std::string head = "steps:\n  - reset: {}\n";
    const auto at = yaml.find(head);
    EXPECT_NE(at, std::string::npos) << yaml;
    return at == std::string::npos ? yaml : yaml.substr(at + head.size());
  }

  std::int64_t now = 1000000;
  std::unique_ptr<recording::Recorder> recorder;
  std::unique_ptr<TestPos> pos;
};

faults::Fault Stuck(int fp) {
  faults::Fault f;
  f.kind = faults::FaultKind::Stuck;
  f.fp = fp;
  return f;
}

struct Case {
  const char* name;
  std::function<void(Recording&)> act;
  const char* steps;
};

const Case kCases[] = {
    {"a postpay sale: the authorisation and the clearing are expectations",
     [](Recording& t) {
       t.Pos();
       ASSERT_TRUE(t.emu().Lift(1, 1).ok());
       t.RunLater();  // the recorder hears of it once it is over
       t.PosAnswers(1200, 1, fpsStarting);
       t.now += 2040;
       ASSERT_TRUE(t.emu().Dispense(1, {200000, 0}).outcome.ok());
       t.RunLater();
       t.PosAnswers(800, 1, fpsIdle);
     },
     "  - lift: {fp: 1, nozzle: 1}\n"
     "  - expect: {point: {fp: 1, state: Starting}, withinMs: 5000}\n"
     "  - wait: 2000\n"
     "  - dispense: {fp: 1, volume: \"20.00\"}\n"
     "  - expect: {sale: {fp: 1, volume: \"20.00\", amount: \"20.20\", state: cleared}, withinMs: 5000}\n"},
    {"a preset the pump stops at by itself: the sale with its volume and amount",
     [](Recording& t) {
       t.Pos();
       ASSERT_TRUE(t.pos->Follow(QJsonObject{{"do", "preset"}, {"fp", 2}, {"volume", "1.00"}}));
       t.PosAnswers(400, 2, forecourt::fpsPreAuthorized);
       t.now += 1000;
       ASSERT_TRUE(t.emu().Lift(2, 1).ok());
       t.RunLater();
       ASSERT_TRUE(t.emu().Flow(2, 10).ok());
       t.RunLater();
       t.Steps(12);  // the timer reaches the preset and hangs up
       t.PosAnswers(900, 2, fpsIdle);
     },
     "  - expect: {point: {fp: 2, state: PreAuthorized}, withinMs: 5000}\n"
     "  - wait: 1000\n"
     "  - lift: {fp: 2, nozzle: 1}\n"
     "  - flow: {fp: 2, rate: 10}\n"
     "  - expect: {sale: {fp: 2, volume: \"1.00\", amount: \"1.01\", state: cleared}, withinMs: 5000}\n"},
    {"a customer who walks off: the hang-up's Idle is the gesture's, not the POS's",
     [](Recording& t) {
       t.Pos(Misstep::LeavesCalling);
       ASSERT_TRUE(t.emu().Lift(2, 2).ok());
       t.RunLater();
       t.pos->ServeUntil([] { return false; }, 100);
       t.now += 4049;
       ASSERT_TRUE(t.emu().HangUp(2).ok());
       t.RunLater();
       t.pos->ServeUntil([] { return false; }, 100);
     },
     "  - lift: {fp: 2, nozzle: 2}\n"
     "  - wait: 4000\n"
     "  - hangup: {fp: 2}\n"},
    {"flow by hand, a slow clearing, a fault on and off",
     [](Recording& t) {
       t.Pos();
       ASSERT_TRUE(t.emu().Lift(3, 1).ok());
       t.RunLater();
       t.PosAnswers(300, 3, fpsStarting);
       t.now += 1530;
       ASSERT_TRUE(t.emu().Flow(3, 7).ok());
       t.RunLater();
       t.Steps(10);  // Fuelling: the pump's doing, not recorded
       t.now += 2000;
       ASSERT_TRUE(t.emu().HangUp(3).ok());
       t.RunLater();
       t.PosAnswers(11600, 3, fpsIdle);
       t.now += 1000;
       const auto added = t.emu().AddFault(Stuck(3));
       ASSERT_TRUE(added.outcome.ok());
       t.RunLater();
       t.now += 500;
       t.emu().faults().Remove(added.id);
     },
     "  - lift: {fp: 3, nozzle: 1}\n"
     "  - expect: {point: {fp: 3, state: Starting}, withinMs: 5000}\n"
     "  - wait: 1500\n"
     "  - flow: {fp: 3, rate: 7}\n"
     "  - wait: 2000\n"
     "  - hangup: {fp: 3}\n"
     "  - expect: {sale: {fp: 3, state: cleared}, withinMs: 24000}\n"
     "  - wait: 1000\n"
     "  - fault: {\"as\":\"fault1\",\"fp\":3,\"kind\":\"stuck\"}\n"
     "  - wait: 500\n"
     "  - removeFault: fault1\n"},
    {"a prepay: the POS authorises a point before anyone touched it",
     [](Recording& t) {
       t.Pos();
       t.now += 700;
       t.pos->client().SendBody(TData{0x02, 0x24, 0x00, 0x02, 0x01});  // authorise point 2
       t.PosAnswers(0, 2, forecourt::fpsPreAuthorized);
       t.now += 1480;
       ASSERT_TRUE(t.emu().Lift(2, 1).ok());  // Starting at once: the gesture's doing
       t.RunLater();
       t.PumpFor(10);
     },
     "  - expect: {point: {fp: 2, state: PreAuthorized}, withinMs: 5000}\n"
     "  - wait: 1500\n"
     "  - lift: {fp: 2, nozzle: 1}\n"},
    {"what a program does is not recorded, nor what the POS does at its point",
     [](Recording& t) {
       t.Pos();
       {
         emulator::Emulator::AutomaticGestures automatic(t.emu());
         ASSERT_TRUE(t.emu().Lift(4, 1).ok());
         t.RunLater();
       }
       t.PosAnswers(500, 4, fpsStarting);
       t.now += 300;
       ASSERT_TRUE(t.emu().Lift(5, 1).ok());
       t.RunLater();
       t.PosAnswers(700, 5, fpsStarting);
     },
     "  - lift: {fp: 5, nozzle: 1}\n"
     "  - expect: {point: {fp: 5, state: Starting}, withinMs: 5000}\n"},
};

TEST_F(Recording, EachKnownSequenceBecomesItsSteps) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(recorder->Start("case").ok());
    c.act(*this);
    EXPECT_EQ(RecordedSteps(), c.steps);
  }
}

TEST_F(Recording, AScenarioOfItsOwnWithAHeaderAndNothingOnceStopped) {
  EXPECT_EQ(recorder->Stop(), "") << "nothing recorded without a start";
  ASSERT_TRUE(recorder->Start("Postpay on \"1\"").ok());
  EXPECT_EQ(recorder->Start().kind(), emulator::Outcome::Kind::Conflict);
  const std::string empty = recorder->Stop();
  // It waits for a POS and starts from a clean forecourt.
  EXPECT_NE(empty.find("version: 1\nname: \"Postpay on \\\"1\\\"\"\nbefore:\n  - expect: {clients: {channel: 0, min: "
                       "1}, withinMs: 60000}\nsteps:\n  - reset: {}\n"),
            std::string::npos)
      << empty;
  // Stopped: a gesture is not recorded, and the next recording starts afresh. A fault
  // switched on before it is not there for a replay to remove.
  ASSERT_TRUE(emu().Lift(1, 1).ok());
  const auto before = emu().AddFault(Stuck(3));
  ASSERT_TRUE(before.outcome.ok());
  ASSERT_TRUE(recorder->Start().ok());
  emu().faults().Remove(before.id);
  ASSERT_TRUE(emu().HangUp(1).ok());
  RunLater();
  EXPECT_EQ(recorder->stepCount(), 1);
  const std::string yaml = recorder->Stop();
  EXPECT_NE(yaml.find("name: \"Recorded session "), std::string::npos);
  EXPECT_NE(yaml.find("steps:\n  - reset: {}\n  - hangup: {fp: 1}\n"), std::string::npos) << yaml;
}

}  // namespace
}  // namespace vantor::test
