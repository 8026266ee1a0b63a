// Fuelling-point faults seen by a POS on APC2: offline and error set their substate bit
// and broadcast it, stuck stops the flow of a fuelling; removing each restores the point.
// Faults are never saved, and a set given at start is switched on.
#include <gtest/gtest.h>

#include "faults/fault.h"
#include "support/fuelling_fixture.h"
#include "support/event_loop.h"
#include "support/test_emulator.h"

namespace vantor::test {
namespace {

using namespace forecourt;

class PointFaultsTest : public FuellingFixture {
 protected:
  void SetUp() override {
    FuellingFixture::SetUp();
    pos = LogOn();
  }
  std::unique_ptr<PosClient> pos;
};

struct BitCase {
  const char* name;
  const char* kind;
  int bit;
};

class SubstateFault : public PointFaultsTest, public ::testing::WithParamInterface<BitCase> {};

TEST_P(SubstateFault, IsBroadcastHeldAndClearedOnRemoval) {
  const std::uint8_t before = Fp(3).substates;
  const int id = AddFault(std::string(R"({"kind": ")") + GetParam().kind + R"(", "fp": 3})");
  EXPECT_EQ(Status1(3, fpsIdle, before | (1 << GetParam().bit)), Hex(pos->NextBody()));
  // The model's own steps keep the bit while the fault is on: an authorisation would
  // clear it otherwise.
  sim().DoAuthorize(3, 0, 0, 0);
  const TData status = pos->NextBody();
  EXPECT_EQ(status[5], fpsPreAuthorized);
  EXPECT_TRUE(status[6] & (1 << GetParam().bit));
  sim().DoDeauthorize(3);
  pos->NextBody();

  emu().faults().Remove(id);
  const TData restored = pos->NextBody();
  EXPECT_EQ(restored[3], 3);
  EXPECT_FALSE(restored[6] & (1 << GetParam().bit));
  ExpectNothingMore(*pos);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SubstateFault,
                         ::testing::Values(BitCase{"offline", "offline", offLine},
                                           BitCase{"error", "error", isInErrorState}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(PointFaultsTest, StuckStopsTheFlowWhileFuellingUntilRemoved) {
  ASSERT_TRUE(sim().LiftNozzle(1, 1));
  sim().DoAuthorize(1, 0, 0, 0);
  sim().SetFlowRate(1, 10);
  Steps(6);
  ASSERT_EQ(Fp(1).state, fpsFuelling);
  const int id = AddFault(R"({"kind": "stuck", "fp": 1})");
  const std::int64_t volume = Pump(1).volume;
  Steps(20);
  EXPECT_EQ(Pump(1).volume, volume);
  EXPECT_EQ(Fp(1).state, fpsFuelling) << "the point stays Fuelling";
  emu().faults().Remove(id);
  Steps(1);
  EXPECT_GT(Pump(1).volume, volume);
}

TEST_F(PointFaultsTest, AreNeverSaved) {
  AddFault(R"({"kind": "offline", "fp": 2})");
  AddFault(R"({"kind": "error", "fp": 2})");
  ASSERT_TRUE(Fp(2).substates & (1 << offLine));
  pos.reset();
  emu().Close();
  emu_.reset();

  emu_ = std::make_unique<emulator::Emulator>(TestEmulatorOptions(dir.dir(), dir.dir()));
  emu_->Start();
  sim().StopTimer();
  EXPECT_TRUE(emu().faults().empty());
  EXPECT_FALSE(Fp(2).substates & ((1 << offLine) | (1 << isInErrorState)));
}

TEST_F(PointFaultsTest, ASetGivenAtStartIsSwitchedOn) {
  pos.reset();
  emu_.reset();
  emulator::EmulatorOptions options = TestEmulatorOptions(dir.dir(), dir.dir());
  const faults::FaultSetParse set =
      faults::ParseFaultSet(R"([{"kind": "offline", "fp": 4}, {"kind": "silent", "channel": 5}])");
  ASSERT_TRUE(set.ok());
  options.faults = set.faults;
  emu_ = std::make_unique<emulator::Emulator>(options);
  emu_->Start();
  sim().StopTimer();
  EXPECT_EQ(emu().faults().faults().size(), 2u);
  EXPECT_TRUE(Fp(4).substates & (1 << offLine));
  auto five = Connect(5);
  five->SendBody(Bytes({0x01, 0x04, 0x00}));
  EXPECT_TRUE(five->Silent(200));
}

}  // namespace
}  // namespace vantor::test
