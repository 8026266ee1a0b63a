// Fuel never lost: what a point dispenses is saved in "fuellings" while it flows, and a
// start that finds a point there books the sale of the volume last saved before the
// point comes up; a point marked as being booked whose sale is already stored is not
// booked twice.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/datetime.h"
#include "common/file_io.h"
#include "simulator/fuelling_file.h"
#include "support/event_loop.h"
#include "support/fuelling_fixture.h"
#include "support/test_emulator.h"

namespace vantor::test {
namespace {

using simulator::SavedFuelling;
using simulator::SavedFuellings;

SavedFuellings ReadSaved(const std::filesystem::path& dir) {
  const auto bytes = ReadWholeFile(dir / simulator::kFuellingsFileName);
  return bytes ? simulator::DecodeFuellings(*bytes) : SavedFuellings{};
}

TEST(FuellingsFile, RecordsComeBackAsWrittenAndNonsenseIsNoFuelling) {
  SavedFuellings points{};
  points[0] = {SavedFuelling::State::Fuelling, 2, 3, 0, 501000, 10100, 0};
  points[19] = {SavedFuelling::State::Booking, 1, 1, 9999, 123, 6520, 45000.5};
  const std::vector<std::uint8_t> bytes = simulator::EncodeFuellings(points);
  ASSERT_EQ(bytes.size(), simulator::kFuellingsFileSize);
  EXPECT_EQ(simulator::DecodeFuellings(bytes), points);

  struct Case {
    const char* name;
    std::size_t at;  // a byte of record 1 set to
    std::uint8_t value;
  };
  const Case cases[] = {
      {"AStateThatDoesNotExist", 0, 3},
      {"NozzleZero", 1, 0},
      {"NozzleSix", 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bad = bytes;
    bad[c.at] = c.value;
    EXPECT_EQ(simulator::DecodeFuellings(bad)[0].state, SavedFuelling::State::None);
    EXPECT_EQ(simulator::DecodeFuellings(bad)[19], points[19]);
  }
  std::vector<std::uint8_t> shorter(bytes.begin(), bytes.end() - 1);
  EXPECT_EQ(simulator::DecodeFuellings(shorter)[0].state, SavedFuelling::State::None);
  SavedFuellings booking = points;
  booking[19].bookingAs = 0;
  EXPECT_EQ(simulator::DecodeFuellings(simulator::EncodeFuellings(booking))[19].state, SavedFuelling::State::None);
}

class FuelNeverLost : public FuellingFixture {
 protected:
  // Point 1 authorised and fuelling until `steps` flow steps have run.
  void FuelPointOne(int steps) {
    ASSERT_TRUE(emu().Lift(1, 1).ok());
    sim().DoAuthorize(1, 0, 0, 0);
    ASSERT_TRUE(emu().Flow(1, 10).ok());
    Steps(steps);
  }
  // The program ends without closing (a crash); a new one starts on the same folder.
  void CrashAndStart() {
    emu_.reset();
    emu_ = std::make_unique<emulator::Emulator>(TestEmulatorOptions(dir.dir(), dir.dir()));
    emu_->Start();
    sim().StopTimer();
  }
};

TEST_F(FuelNeverLost, AStartBooksWhatAPointWasDispensingWhenTheProgramStopped) {
  FuelPointOne(20);  // 20 steps at rate 10: 2.00 units
  const std::int64_t dispensed = Pump(1).volume;
  ASSERT_GT(dispensed, 0);
  ASSERT_TRUE(PumpUntil([&] { return ReadSaved(dir.path())[0].volume4 == dispensed; }, 5000))
      << "the volume was not saved";
  EXPECT_EQ(ReadSaved(dir.path())[0].state, SavedFuelling::State::Fuelling);

  CrashAndStart();
  const auto sales = emu().RecentSales(1, 5);
  ASSERT_EQ(sales.size(), 1u);
  EXPECT_EQ(sales[0].record.Volume, 200);
  EXPECT_EQ(sales[0].record.money, 202);
  EXPECT_STREQ(sales[0].state, "buffered");
  EXPECT_EQ(Fp(1).transSeqNo, sales[0].trans);
  EXPECT_EQ(Fp(1).state, forecourt::fpsUnavailable);
  const auto lines = Lines("FUELLING");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second,
            "FP 1 was fuelling when the program stopped: a sale of the volume last saved, 2.00, is booked as "
            "transaction 1");
  EXPECT_EQ(ReadSaved(dir.path())[0].state, SavedFuelling::State::None);

  // Once booked, a later start books nothing more.
  CrashAndStart();
  EXPECT_EQ(emu().RecentSales(1, 5).size(), 1u);
}

TEST_F(FuelNeverLost, ABookedFuellingLeavesNothingToBookAgain) {
  FuelPointOne(5);
  ASSERT_TRUE(emu().HangUp(1).ok());
  EXPECT_EQ(ReadSaved(dir.path())[0].state, SavedFuelling::State::None) << "cleared as the sale was stored";
  CrashAndStart();
  EXPECT_EQ(emu().RecentSales(0, 5).size(), 1u);
  EXPECT_TRUE(Lines("FUELLING").empty());
}

// Killed between the mark and the end of the booking: the sale the mark names is
// already stored, so it is not booked again; had it not been stored, it would be.
TEST_F(FuelNeverLost, APointMarkedAsBeingBookedIsBookedOnlyWhenItsSaleIsNotStored) {
  FuelPointOne(5);
  ASSERT_TRUE(emu().HangUp(1).ok());  // sale 1 stored
  struct Case {
    const char* name;
    int afterStored;  // the number the mark names: the stored sale's, or one after it
    std::int64_t volume4;
    bool booked;  // at the next start
  };
  const Case cases[] = {
      {"ItsSaleIsStored", 0, 5000, false},  // 5 steps at rate 10: 0.50 units
      {"AnotherVolumeUnderThatNumber", 0, 6000, true},
      {"ANumberNotUsedYet", 1, 5000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu().ClearForecourt();
    FuelPointOne(5);
    ASSERT_TRUE(emu().HangUp(1).ok());
    // The numbering goes on across a clear: the sale just stored has the newest number.
    const auto stored = static_cast<std::uint16_t>(emu().RecentSales(1, 1).at(0).trans + c.afterStored);
    SavedFuellings marked{};
    marked[0] = {SavedFuelling::State::Booking, 1, 1, stored, c.volume4, 10100, Now() - 1.0 / 86400};
    emu().SendWhatWaits();  // the program's own writes of the file are done
    WriteFileAtomically(dir.path() / simulator::kFuellingsFileName, simulator::EncodeFuellings(marked));
    const std::size_t before = emu().RecentSales(0, 10).size();
    CrashAndStart();
    EXPECT_EQ(emu().RecentSales(0, 10).size(), before + (c.booked ? 1 : 0));
  }
}
// Closing while a sale waits in memory for the data folder: one more attempt, and what
// still cannot be written is said in the traffic log.
TEST_F(FuelNeverLost, ClosingWithASaleThatCannotBeWrittenSaysSo) {
  std::filesystem::remove(dir.path() / "trans");
  std::filesystem::create_directory(dir.path() / "trans");
  FuelPointOne(5);
  ASSERT_TRUE(emu().HangUp(1).ok());
  emu().SendWhatWaits();  // the writer has tried
  EXPECT_EQ(srv().forecourt().SalesWaiting(), 1u);
  emu().Close();
  bool said = false;
  for (const auto& [caption, text] : Lines("ERROR"))
    said |= text.find("closing while the data folder cannot take the state files") != std::string::npos &&
            text.find("1 sale waits in memory") != std::string::npos;
  EXPECT_TRUE(said);
}

}  // namespace
}  // namespace vantor::test
